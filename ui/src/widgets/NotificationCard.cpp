#include "ui/widgets/NotificationCard.h"

#include "NotificationIcons.h"
#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"
#include "ui/services/SystemOpen.h"

namespace QLN
{
juce::Image NotificationCard::iconFor(int type)
{
    using namespace NotificationIcons;
    switch (type)
    {
    case success:
        return juce::ImageCache::getFromMemory(successPng, successPngSize);
    case warning:
        return juce::ImageCache::getFromMemory(warningPng, warningPngSize);
    case error:
        return juce::ImageCache::getFromMemory(errorPng, errorPngSize);
    default:
        return {};
    }
}

juce::Colour NotificationCard::colourFor(int type)
{
    switch (type)
    {
    case success:
        return Palette::accentBlue;
    case warning:
        return Palette::buttonLightGrey;
    case error:
        return Palette::errorRed;
    default:
        return juce::Colours::transparentBlack;
    }
}

void NotificationCard::Link::clicked()
{
    openWebLink(getURL());
}

NotificationCard::NotificationCard()
{
    setAccentLineHidden(false);
    setTitleHidden(true);

    closeButton.addListener(this);
    closeButton.setConnectedEdges(0);
    addAndMakeVisible(closeButton);

    link.setFont(juce::Font(arialFamily, 13.0f, juce::Font::underlined), false,
                 juce::Justification::centredLeft);
    addChildComponent(link);

    icon = iconFor(warning);
    setSize(300, 200);
    setVisible(false);
}

NotificationCard::~NotificationCard()
{
    closeButton.removeListener(this);
}

void NotificationCard::applyType(int type)
{
    if (type >= success && type <= error)
    {
        typeColour = colourFor(type);
        icon = iconFor(type);
    }
    link.setColour(juce::HyperlinkButton::textColourId, typeColour);
}

void NotificationCard::setMessage(const juce::String& text, int type)
{
    message = text;
    applyType(type);
    setVisible(true);
    repaint();
    sendChangeMessage();
}

void NotificationCard::hideMessage()
{
    message = {};
    link.setVisible(false);
    setVisible(false);
    sendChangeMessage();
}

void NotificationCard::setLink(const juce::String& text, const juce::URL& url)
{
    link.setButtonText(text);
    link.setURL(url);
    link.setVisible(true);
    resized();
}

void NotificationCard::setTitle(const juce::String& text)
{
    title = text;
    repaint();
}

void NotificationCard::buttonClicked(juce::Button*)
{
    if (isCurrentlyModal())
        exitModalState(0);
    message = {};
    link.setVisible(false);
    setVisible(false);
    sendChangeMessage();
}

void NotificationCard::paintCardIconAndTitle(juce::Graphics& g)
{
    paintCardBase(g);
    // Images are drawn with the current colour's opacity: the accent line's is not the icon's.
    g.setOpacity(1.0f);
    if (icon.isValid())
        g.drawImage(icon, juce::Rectangle<float>(10.0f, 15.0f, 15.0f, 15.0f),
                    juce::RectanglePlacement::stretchToFit);

    g.setColour(Palette::buttonLightGrey);
    if (title.isNotEmpty())
    {
        g.setFont(makeArialFont());
        g.drawText(title.toUpperCase(), 35, 15, getWidth() - 20, 15, juce::Justification::centredLeft, true);
    }
}

void NotificationCard::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    paintCardIconAndTitle(g);
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    g.drawFittedText(message, 35, 0, w - 35, h, juce::Justification::centredLeft, 4, 1.0f);
}

void NotificationCard::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds(w - 30, 5, 30, 30);
    link.changeWidthToFitText();
    const int lw = link.getWidth();
    link.setBounds((int)(w / 2 - lw / 2), h / 2, lw, h / 2);
}
} // namespace QLN
