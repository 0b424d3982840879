/*
 * Styles JUCE's tabbed component with a card-coloured band behind the tabs and an accent line on
 * top. resized() works out barArea, which paint() then fills.
 */
#include "ui/widgets/TabbedComponent.h"

#include "ui/constants/Palette.h"
#include "ui/widgets/Cards.h"

namespace QLN
{
TabbedComponent::TabbedComponent()
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), accent(Palette::accentBlue)
{
    setOutline(0);
    setColour(juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack);
    setTabBarDepth(40);
}

void TabbedComponent::resized()
{
    const int depth = getTabBarDepth();
    // With the depth of 40 the band is 60 high and the tabs sit centred in it, 10 from its top and
    // bottom. Content starts at 75.
    barArea = getLocalBounds().withHeight(depth + 20);
    getTabbedButtonBar().setBounds(
        barArea.withSizeKeepingCentre(barArea.getWidth(), depth).withTrimmedLeft(10));
    const auto content = getLocalBounds().withTrimmedTop(barArea.getHeight() + 15);
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* c = getTabContentComponent(i))
            c->setBounds(content);
}

void TabbedComponent::paint(juce::Graphics& g)
{
    g.setColour(Palette::cardBackground);
    g.fillRect(barArea);
    g.setColour(accent);
    g.fillRect(0, 0, getWidth(), 1);
}

void TabbedComponent::lookAndFeelChanged()
{
    juce::TabbedComponent::lookAndFeelChanged();
    accent = accentColourOf(*this, accent);
    repaint();
}
} // namespace QLN
