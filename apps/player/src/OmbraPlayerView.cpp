/*
 * Keeps the form's controls in line with the chosen mode and video. A mode change shows or hides
 * the focus card and gives the form a new height; a change in the options makes it check the
 * video, show the verdict on the card and load the file's focus settings. The focus sliders follow
 * the switch when it is clicked. The card belongs to the caller, may be null, and must outlive the
 * form, which unregisters from it on destruction.
 */
#include "OmbraPlayerView.h"

#include "VideoCheck.h"

#include "ui/constants/EncoderTexts.h"
#include "ui/constants/Palette.h"

#include <cstdlib>

namespace QLN
{

bool playbackErrorShown = false;

juce::URL videoGuidelinesUrl()
{
    // An empty variable counts as unset.
    if (const char* address = std::getenv("OMBRA_VIDEO_GUIDELINES_URL");
        address != nullptr && *address != '\0')
        return juce::URL(juce::String::fromUTF8(address));
    return juce::URL("https://ombrasono.example/docs/video-guidelines");
}

OmbraPlayerView::OmbraPlayerView(NotificationCard* card_) : card(card_)
{
    formatCard.setComponents(&formatTitle, {&modeButtons});
    focusCard.setComponents(&focusSwitch, {&focusSize, &offFocusLevel});
    addAndMakeVisible(formatCard);
    addAndMakeVisible(focusCard);
    focusSwitch.setParameterInfo(EncoderTexts::focusToggle);
    focusSize.setParameterInfo(EncoderTexts::focusSize);
    offFocusLevel.setParameterInfo(EncoderTexts::offFocusLevel);
    // Brings the sliders in line with the switch's initial state, as no click has happened yet.
    enableSlidersForSwitch();
    focusSwitch.getButton().addListener(this);
    modeButtons.addListener(this);
    options.addChangeListener(this);
    if (card != nullptr)
        card->addChangeListener(this);
    addAndMakeVisible(options);
    setSize(360, 505);
}

OmbraPlayerView::~OmbraPlayerView()
{
    focusSwitch.getButton().removeListener(this);
    options.removeChangeListener(this);
    if (card != nullptr)
        card->removeChangeListener(this);
}

void OmbraPlayerView::enableSlidersForSwitch()
{
    const bool on = focusSwitch.getToggleState();
    focusSize.setEnabled(on);
    offFocusLevel.setEnabled(on);
}

void OmbraPlayerView::modeChanged(int newMode)
{
    mode = newMode;
    enableSlidersForSwitch();
    options.setVisible(true);
    // Set before the layout, because resized reads isStandalone to decide whether the focus card
    // is shown.
    options.setStandalone(mode == ModeSelectionButtons::standaloneMode);
    options.resized();
    resized();
}

void OmbraPlayerView::buttonClicked(juce::Button* button)
{
    if (button == &focusSwitch.getButton())
        enableSlidersForSwitch();
}

void OmbraPlayerView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // The form also listens to the card, whose broadcasts end here.
    if (source != &options)
        return;
    const juce::File video = options.getVideoFile();
    if (video.existsAsFile())
    {
        checkVideoCodec();
        // The temporary string lives until the call returns, so the raw pointer is valid
        // throughout it.
        readFocusMetadata(video.getFullPathName().toRawUTF8());
    }
    else
    {
        focusSwitch.setToggleState(false, juce::dontSendNotification);
        focusSize.setEnabled(false);
        offFocusLevel.setEnabled(false);
    }
}

void OmbraPlayerView::checkVideoCodec()
{
    const std::string path = options.getVideoFile().getFullPathName().toStdString();
    // Lets the main component's timer raise the playback-error overlay again for the newly checked
    // video.
    playbackErrorShown = false;
    const Player::VideoCheckResult result = Player::checkVideo(Player::ffmpegFolder(), path);
    switch (result.kind)
    {
    case Player::VideoCheckResult::suiteMatroska:
        return; // accepted without comment, the card as it was
    case Player::VideoCheckResult::recommended:
        if (card != nullptr)
            card->hideMessage();
        break;
    case Player::VideoCheckResult::warning:
        if (card != nullptr)
        {
            if (result.withLink)
                card->setLink(Player::kDocumentationLinkText, videoGuidelinesUrl());
            card->setMessage(result.message, NotificationCard::warning);
        }
        break;
    case Player::VideoCheckResult::error:
        if (card != nullptr)
            card->setMessage(result.message, NotificationCard::error);
        break;
    }
    resized();
    repaint();
}

void OmbraPlayerView::readFocusMetadata(const char* path)
{
    const auto settings = Player::readFocusSettings(Player::ffmpegFolder().c_str(), path);
    // Without focus settings in the file, the controls keep their current values.
    if (!settings)
        return;
    focusSwitch.setToggleState(settings->enabled, juce::dontSendNotification);
    focusSize.setValue(static_cast<double>(settings->widthDegrees), juce::dontSendNotification);
    focusSize.setEnabled(true);
    offFocusLevel.setValue(static_cast<double>(settings->offFocusLevelDb), juce::dontSendNotification);
    offFocusLevel.setEnabled(true);
}

void OmbraPlayerView::resized()
{
    const int w = getWidth();
    formatCard.layOutAt(15, 0, w - 30);
    options.setBounds(0, formatCard.getHeight(), w, 300);
    // Called explicitly, because setBounds triggers it only when the size changes, and a mode
    // change can leave the size as it was.
    options.resized();
    if (options.isStandalone())
    {
        focusCard.setVisible(true);
        focusCard.layOutAt(15, formatCard.getHeight() + options.getHeight(), w - 30);
        // Runs resized again if the size changes; the second pass arrives at the same size, and
        // JUCE then makes no further call. With a format card of height 60, for example, the
        // options end at 360 and the focus card starts there.
        setSize(360, focusCard.getBottom());
    }
    else
    {
        focusCard.setVisible(false);
        setSize(360, options.getBottom());
    }
}

void OmbraPlayerView::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

} // namespace QLN
