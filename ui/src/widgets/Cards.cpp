/*
 * Lays out and paints cards, panels with a title bar and an accent line on top. One kind gets its
 * width from outside and grows in height with its items; the other gets its height and grows in
 * width. In both, setComponents must come before the layout call, because the layout takes child 0
 * as the title and the rest as items in order. Painting is shared, and the accent helpers also
 * serve other widgets.
 */
#include "ui/widgets/Cards.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"
#include "ui/widgets/ToggleButton.h"

namespace QLN
{
juce::Colour accentColourOf(juce::Component& c, juce::Colour fallback)
{
    auto& lf = c.getLookAndFeel();
    return lf.isColourSpecified(accentColourId) ? lf.findColour(accentColourId) : fallback;
}

void paintAccentLine(juce::Graphics& g, int width, juce::Colour accent)
{
    g.setColour(accent.withMultipliedAlpha(0.78f));
    g.fillRect(0, 0, width, 1);
}

namespace
{
// The accent line is painted last, so it lies over the top row of the title bar.
void paintCard(juce::Graphics& g, juce::Component& card, bool titleHidden, bool accentLineHidden,
               juce::Colour accent)
{
    g.fillAll(Palette::cardBackground);
    if (!titleHidden)
    {
        g.setColour(Palette::cardHeaderGrey);
        g.fillRect(0, 0, card.getWidth(), HeightAdaptiveCard::titleBarHeight);
    }
    if (!accentLineHidden)
        paintAccentLine(g, card.getWidth(), accent);
}
} // namespace

HeightAdaptiveCard::HeightAdaptiveCard() : accent(Palette::accentBlue) {}

juce::Font HeightAdaptiveCard::titleFont()
{
    juce::Font font(arialFamily, 13.0f, juce::Font::bold);
    font.setHorizontalScale(1.01f);
    return font;
}

// The title has to be the first child added, since the layout finds it by its index. Labels and
// toggle buttons get the title font; other components keep their own.
void HeightAdaptiveCard::setComponents(juce::Component* title, std::vector<juce::Component*> items)
{
    title->setComponentID(titleId);
    if (auto* label = dynamic_cast<juce::Label*>(title))
        label->setFont(titleFont());
    else if (auto* toggle = dynamic_cast<ToggleButton*>(title))
        toggle->setLabelFont(titleFont());
    addAndMakeVisible(title);
    for (auto* item : items)
        addAndMakeVisible(item);
}

// Items keep their height and are stretched to the card's width less 10 on each side, with gaps of
// 15 between them. The card's own height follows from the last item, so items need their heights
// before this call.
void HeightAdaptiveCard::layOutAt(int x, int y, int width)
{
    setTopLeftPosition(x, y);
    const int d = width - 20;
    const juce::Rectangle<int> bar(0, 0, d, titleBarHeight);
    int next = 15;
    const int n = getNumChildComponents();
    if (n > 0 && !titleHidden)
    {
        auto* title = getChildComponent(0);
        title->setSize(d, title->getHeight());
        // Centring is done for the vertical position; the next call keeps that y and sets x to 10.
        title->setCentrePosition(bar.getCentre());
        title->setBounds(10, title->getY(), d, title->getHeight());
        next = titleBarHeight + 15;
    }
    // Child 0 is skipped even when the title is hidden, so it is not laid out as an item.
    for (int i = 1; i < n; ++i)
    {
        auto* item = getChildComponent(i);
        item->setBounds(10, next, d, item->getHeight());
        next = item->getBottom() + 15;
    }
    setSize(width, next);
}

void HeightAdaptiveCard::setAccentLineHidden(bool hidden)
{
    accentLineHidden = hidden;
    repaint();
}

void HeightAdaptiveCard::setTitleHidden(bool hidden)
{
    // The flag changes the painting at once, but the items move only at the next layOutAt call.
    titleHidden = hidden;
    repaint();
}

void HeightAdaptiveCard::paintCardBase(juce::Graphics& g)
{
    paintCard(g, *this, titleHidden, accentLineHidden, accent);
}

void HeightAdaptiveCard::paint(juce::Graphics& g)
{
    paintCardBase(g);
}

void HeightAdaptiveCard::lookAndFeelChanged()
{
    accent = accentColourOf(*this, accent);
    repaint();
}

WidthAdaptiveCard::WidthAdaptiveCard() : accent(Palette::accentBlue) {}

void WidthAdaptiveCard::setComponents(juce::Component* title, std::vector<juce::Component*> items)
{
    title->setComponentID("title");
    addAndMakeVisible(title);
    for (auto* item : items)
        addAndMakeVisible(item);
}

// Items keep their width and share one height. With a title and a height of 200, items start at 53
// and are 127 high, and the card becomes 185 high. Two items 100 and 60 wide take x from 15 to 115
// and from 125 to 185, which makes the card 195 wide.
void WidthAdaptiveCard::layOut(int x, int y, int height)
{
    setTopLeftPosition(x, y);
    int nextX = 15;
    int top = 15;
    const int n = getNumChildComponents();
    juce::Component* title = n > 0 ? getChildComponent(0) : nullptr;
    if (title != nullptr && !titleHidden)
    {
        // Only the vertical centre lasts; x and width are set at the end.
        title->setCentrePosition(50, 19);
        top = 53;
    }
    for (int i = 1; i < n; ++i)
    {
        auto* item = getChildComponent(i);
        item->setBounds(nextX, top, item->getWidth(), height - top - 20);
        nextX = item->getRight() + 10;
    }
    setSize(nextX, height - 15);
    // The title waits until now because the card's width is known only after the items are placed.
    if (title != nullptr)
        title->setBounds(10, title->getY(), nextX, title->getHeight());
}

void WidthAdaptiveCard::setAccentLineHidden(bool hidden)
{
    accentLineHidden = hidden;
    repaint();
}

void WidthAdaptiveCard::setTitleHidden(bool hidden)
{
    titleHidden = hidden;
    repaint();
}

void WidthAdaptiveCard::paint(juce::Graphics& g)
{
    paintCard(g, *this, titleHidden, accentLineHidden, accent);
}

void WidthAdaptiveCard::lookAndFeelChanged()
{
    accent = accentColourOf(*this, accent);
    repaint();
}
} // namespace QLN
