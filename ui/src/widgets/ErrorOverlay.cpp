#include "ui/widgets/ErrorOverlay.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"
#include "ui/services/SystemOpen.h"

namespace QLN
{
const juce::String ErrorOverlay::OverlayCard::titleText("VERSION UPDATE");

ErrorOverlay::OverlayCard::OverlayCard()
{
    downloadButton.setButtonText("Download");
    downloadButton.addListener(this);
    addAndMakeVisible(downloadButton);
}

ErrorOverlay::OverlayCard::~OverlayCard()
{
    downloadButton.removeListener(this);
}

void ErrorOverlay::OverlayCard::setDownloadButton(bool visible, const juce::String& buttonText,
                                                  const juce::URL& url)
{
    downloadButton.setButtonText(buttonText);
    downloadButton.setVisible(visible);
    downloadUrl = url;
    resized();
}

void ErrorOverlay::OverlayCard::buttonClicked(juce::Button* button)
{
    NotificationCard::buttonClicked(button);
    if (button == &downloadButton && downloadUrl.isWellFormed() && !downloadUrl.isEmpty())
        openWebLink(downloadUrl);
}

void ErrorOverlay::OverlayCard::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    paintCardBase(g);
    g.setColour(Palette::buttonLightGrey);
    g.setFont(makeArialFont());
    g.drawText(titleText, 10, 15, w - 20, 15, juce::Justification::centredLeft, true);
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    g.drawFittedText(message, 10, 50, w - 20, h - 120, juce::Justification::left, 2, 1.0f);
}

void ErrorOverlay::OverlayCard::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds(w - 30, 5, 30, 30);
    link.setBounds(35, h / 2, w - 65, h / 2);
    if (downloadButton.isVisible())
        downloadButton.setBounds(w / 2 - 45, h - 45, 90, 30);
}

ErrorOverlay::ErrorOverlay()
{
    addAndMakeVisible(card);
    card.setTitleHidden(false);
    card.setAccentLineHidden(false);
    card.addChangeListener(this);
    setVisible(false);
}

ErrorOverlay::~ErrorOverlay()
{
    card.removeChangeListener(this);
}

void ErrorOverlay::showInfo(juce::String newText, juce::String linkText, juce::URL link)
{
    text = newText;
    if (linkText.isNotEmpty())
        card.setDownloadButton(true, linkText, link);
    card.setMessage(newText, NotificationCard::success);
    setVisible(true);
}

void ErrorOverlay::showError(const juce::String& newText)
{
    text = newText;
    card.setMessage(newText, NotificationCard::error);
    setVisible(true);
}

void ErrorOverlay::changeListenerCallback(juce::ChangeBroadcaster*)
{
    setVisible(card.isVisible());
    resized();
    repaint();
}

int ErrorOverlay::cardLinesFor(const juce::String& t)
{
    int lines = 1;
    for (auto p = t.getCharPointer(); !p.isEmpty(); ++p)
        if (*p == '\n' || *p == '\r')
            ++lines;
    return juce::jlimit(2, 10, lines);
}

void ErrorOverlay::resized()
{
    if (auto* parent = getParentComponent())
        setSize(parent->getWidth(), parent->getHeight());
    const int n = cardLinesFor(text);
    card.setSize(240, 15 * n + 165);
    card.setCentrePosition(getLocalBounds().getCentre());
}

void ErrorOverlay::paint(juce::Graphics& g)
{
    if (card.isVisible())
        g.fillAll(juce::Colours::black.withAlpha(0.55f));
}
} // namespace QLN
