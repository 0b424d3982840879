/*
 * Builds the encoder's form, lays it out and turns widget events into stored choices and listener
 * calls. The lists are filled from outside, and each fill posts an asynchronous selection that
 * comes back through comboBoxChanged, where the choice is stored. File and format changes go to
 * the listener, which may answer with showMessage; setWarning then marks the loader according to
 * the message card. Showing a message or an update answer ends in resized(), because the card and
 * the overlay get their bounds only while visible.
 */
#include "EncoderView.h"

#include "EncoderLog.h"
#include "FormRules.h"
#include "UpdateCheck.h"
#include "ui/constants/EncoderTexts.h"
#include "ui/constants/FormatNames.h"
#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace QLN::EncoderApp
{

// spatialFormat starts with the first entry of the name table, so getSpatialFormat() has a valid
// answer before any selection arrives.
EncoderView::EncoderView()
    : outputTitle("title", EncoderTexts::outputFormatTitle),
      spatialTitle("title", EncoderTexts::spatialAudioTitle),
      spatialLoader(EncoderTexts::spatialAudioFileLabel, EncoderTexts::wavPattern,
                    EncoderTexts::wavPlaceholder, false),
      headlockedTitle("title", EncoderTexts::headLockedTitle),
      headlockedLoader(EncoderTexts::stereoFileLabel, EncoderTexts::wavPattern, EncoderTexts::wavPlaceholder,
                       false),
      videoTitle("title", EncoderTexts::videoTitle),
      videoLoader(EncoderTexts::videoFileLabel, "*.mp4;*.mkv;*.mov", EncoderTexts::videoPlaceholder, false),
      encodeButton(EncoderTexts::encodeButton, {}), spatialFormat(SpatialFormatNames.front().first)
{
    addAndMakeVisible(logo);
    // The message card and the overlay are added hidden and appear only when there is something to
    // show.
    addChildComponent(messageCard);
    addChildComponent(overlay);

    outputFormatBox.setLabelText(EncoderTexts::selectOutputFormatLabel);
    spatialFormatBox.setLabelText(EncoderTexts::selectFormatLabel);
    layoutBox.setLabelText(EncoderTexts::videoLayoutLabel);
    for (auto* box : {&outputFormatBox, &spatialFormatBox, &layoutBox})
    {
        box->setBackgroundColour(Palette::fieldBackground);
        box->setSize(300, 25);
        box->addListener(this);
    }
    fromProToolsToggle.setLabelText(EncoderTexts::fromProToolsLabel);
    fromProToolsToggle.setSize(300, 20);
    // Stays disabled until comboBoxChanged sees spatial format 1.
    fromProToolsToggle.setEnabled(false);
    for (auto* loader : {&spatialLoader, &headlockedLoader, &videoLoader})
        loader->addListener(this);

    focusToggle.setParameterInfo(EncoderTexts::focusToggle);
    focusToggle.setSize(300, 20);
    for (auto* slider : {&focusSizeSlider, &offFocusSlider})
        slider->setSize(300, 25);
    focusSizeSlider.setParameterInfo(EncoderTexts::focusSize);
    offFocusSlider.setParameterInfo(EncoderTexts::offFocusLevel);

    outputCard.setComponents(&outputTitle, {&outputFormatBox});
    spatialCard.setComponents(&spatialTitle, {&spatialFormatBox, &fromProToolsToggle, &spatialLoader});
    headlockedCard.setComponents(&headlockedTitle, {&headlockedLoader});
    videoCard.setComponents(&videoTitle, {&layoutBox, &videoLoader});
    focusCard.setComponents(&focusToggle, {&focusSizeSlider, &offFocusSlider});
    for (auto* card : {&outputCard, &spatialCard, &headlockedCard, &videoCard, &focusCard})
        content.addAndMakeVisible(card);

    // The false keeps ownership here: content is a member, so the viewport must not delete it.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
    encodeButton.addListener(this);
    addAndMakeVisible(encodeButton);
    // Setting the size triggers resized(), so it comes after the cards have received their parts.
    setSize(360, 565);

    juce::PropertiesFile settings(makeSettingsOptions(applicationName));
    // With both reports off, only an available update is shown at start. The constructor waits for
    // the fetch to return.
    if (SettingsDefaults::shouldCheckForUpdates(settings))
        checkForUpdates(false, false);
}

EncoderView::~EncoderView()
{
    encodeButton.removeListener(this);
    for (auto* loader : {&spatialLoader, &headlockedLoader, &videoLoader})
        loader->removeListener(this);
    for (auto* box : {&outputFormatBox, &spatialFormatBox, &layoutBox})
        box->removeListener(this);
    // Detaches the content, which the viewport does not own, before the members are destroyed.
    viewport.setViewedComponent(nullptr, false);
}

// Item ids are the index plus one, because id 0 stands for "nothing selected". Only the texts are
// used here; comboBoxChanged finds the number again by looking the text up in SpatialFormatNames,
// so the names must match that table.
void EncoderView::setSpatialFormatNames(const NameList& names)
{
    for (size_t i = 0; i < names.size(); ++i)
        spatialFormatBox.addItem(names[i].second, static_cast<int>(i) + 1);
    // Id 4 is the fourth name, so the default needs at least four. The notification is
    // asynchronous: spatialFormat keeps its old value until the message loop delivers it.
    spatialFormatBox.setSelectedId(4, juce::sendNotificationAsync);
}

void EncoderView::setVideoLayoutNames(const NameList& names)
{
    for (size_t i = 0; i < names.size(); ++i)
        layoutBox.addItem(names[i].second, static_cast<int>(i) + 1);
    layoutBox.setSelectedId(1, juce::sendNotificationAsync);
}

// Appends a headed group of formats and selects id 1 again, so after several calls the first item
// of the first group is the default.
void EncoderView::addOutputFormatSection(const juce::StringArray& names, const juce::String& heading,
                                         bool clearFirst)
{
    // Silent, so that comboBoxChanged does not run for a list that is about to be refilled.
    if (clearFirst)
        outputFormatBox.clear(juce::dontSendNotification);
    outputFormatBox.addSectionHeading(heading);
    int next = 1;
    // Continues after the highest id in use to keep ids unique across groups: with ids 1 to 3
    // present, the next name gets 4; in an empty list it gets 1.
    for (int i = 0; i < outputFormatBox.getNumItems(); ++i)
        next = std::max(next, outputFormatBox.getInternalCombo().getItemId(i) + 1);
    for (const auto& name : names)
        outputFormatBox.addItem(name, next++);
    outputFormatBox.setSelectedId(1, juce::sendNotificationAsync);
}

void EncoderView::setSaveWildcard(const juce::String& wildcard)
{
    encodeButton.setWildcard(wildcard);
}

void EncoderView::setVideoWildcard(const juce::String& wildcard)
{
    videoLoader.getLoader().setWildcard(wildcard);
}

void EncoderView::showMessage(const juce::String& text, int type)
{
    if (text.isEmpty())
        messageCard.hideMessage();
    else
        messageCard.setMessage(text, type);
    resized();
}

// Switches everything off first, then back on as the rules allow: the toggle needs a suitable
// output format, and the sliders also need the toggle on. Both are read at the time of the call,
// so call it again after either changes.
void EncoderView::updateFocusControls()
{
    focusToggle.setEnabled(false);
    focusSizeSlider.setEnabled(false);
    offFocusSlider.setEnabled(false);
    const int index = outputFormatBox.getSelectedItemIndex();
    const juce::String selected = index >= 0 ? outputFormatBox.getItemText(index) : juce::String();
    if (FormRules::focusToggleEnabled(selected))
    {
        focusToggle.setEnabled(true);
        const bool on = focusToggle.getNormalisedValue() != 0.0;
        focusSizeSlider.setEnabled(on);
        offFocusSlider.setEnabled(on);
    }
}

void EncoderView::checkForUpdates(bool showIfUpToDate, bool showIfFailed)
{
    juce::PropertiesFile settings(makeSettingsOptions(applicationName));
    const auto fetched =
        UpdateCheck::fetch(settings.getValue(UpdateCheck::urlKey), settings.getValue(UpdateCheck::caFileKey),
                           UpdateCheck::timeoutMs);
    // A failure is logged when the caller asked to hear of it or an address is configured; a quiet
    // check without an address leaves no log entry.
    if (!fetched.ok && (showIfFailed || settings.getValue(UpdateCheck::urlKey).isNotEmpty()))
        juce::Logger::writeToLog("Update check: " + fetched.error);
    const auto answer = UpdateCheck::evaluate(fetched, applicationVersion, showIfUpToDate, showIfFailed);
    if (answer.text.isEmpty())
        return;
    overlay.showInfo(answer.text, answer.buttonText, juce::URL(answer.link));
    resized();
}

// Runs the layout first, because the content's height results from stacking the cards.
int EncoderView::getContentHeight()
{
    resized();
    return content.getHeight();
}

void EncoderView::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

// At 360 by 565 the viewport covers y 60 to 505 and the button 520 to 550. The message card, 45
// high, starts at 565 - 105 = 460 and so ends level with the viewport.
void EncoderView::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    logo.setBounds(15, 20, w - 30, 20);
    // Card positions are relative to the scrolled content, not the window. Each card's height is
    // known only after layOutAt, so the next one starts 15 below its bottom.
    int y = 0;
    for (auto* card : {&outputCard, &spatialCard, &headlockedCard, &videoCard, &focusCard})
    {
        card->layOutAt(15, y, w - 30);
        y = card->getBottom() + 15;
    }
    content.setSize(w, focusCard.getBottom());
    if (overlay.isVisible())
        overlay.setBounds(getLocalBounds());
    else if (messageCard.isVisible())
        messageCard.setBounds(15, h - 105, w - 30, 45);
    viewport.setBounds(0, 60, w, h - 120);
    encodeButton.setBounds(w / 2 - 30, h - 45, 60, 30);
    // The order of these calls sets the stacking: the last one brought forward, the overlay,
    // covers the rest.
    encodeButton.toFront(false);
    // The message card lies over the bottom of the scrolling area.
    if (messageCard.isVisible())
        messageCard.toFront(false);
    if (overlay.isVisible())
        overlay.toFront(false);
}

bool EncoderView::hasWarningHighlight(QLN::FileLoaderWithLabel& loader) const
{
    return highlighted.contains(&loader);
}

// Takes the highlight from the message card, so it must run after the listener has had its chance
// to show a message.
void EncoderView::setWarning(QLN::FileLoaderWithLabel& loader)
{
    const bool on = messageCard.getMessage().isNotEmpty() && messageCard.isVisible();
    loader.setWarningHighlight(on);
    if (on)
        highlighted.addIfNotAlreadyThere(&loader);
    else
        highlighted.removeFirstMatchingValue(&loader);
}

void EncoderView::fileChanged(QLN::FileLoaderWithLabel* loader)
{
    // The old message goes first; otherwise setWarning below would take it for a complaint about
    // the new file.
    messageCard.hideMessage();
    if (listener != nullptr)
    {
        if (loader == &spatialLoader)
            listener->spatialFileChanged(this, loader->getFile());
        else if (loader == &headlockedLoader)
            listener->headlockedFileChanged(this, loader->getFile());
        else if (loader == &videoLoader)
            listener->videoFileChanged(this, loader->getFile());
    }
    setWarning(*loader);
}

void EncoderView::fileLoaderButtonClicked(QLN::FileLoaderWithLabel* loader)
{
    if (loader == &videoLoader && listener != nullptr)
        listener->videoChooserOpening(this);
}

void EncoderView::saverButtonClicked(QLN::FileSaverButton*, bool& showChooser)
{
    // The chooser stays closed unless the listener allows it, and so also when there is no
    // listener.
    showChooser = false;
    if (listener != nullptr)
        listener->validateEncodeRequest(this, showChooser);
}

void EncoderView::fileToSaveChosen(QLN::FileSaverButton*, juce::File chosen)
{
    if (listener != nullptr)
        listener->startEncode(this, chosen);
}

void EncoderView::comboBoxChanged(QLN::ComboBox* box, int, juce::String text)
{
    if (box == &outputFormatBox)
    {
        outputFormatName = text;
        const auto states = FormRules::cardStatesFor(text);
        // A state without a value leaves its card as it is. When neither is given, the spatial
        // formats are not enabled again either.
        if (states.headlocked.has_value() || states.video.has_value())
        {
            headlockedCard.setEnabled(states.headlocked.value_or(headlockedCard.isEnabled()));
            videoCard.setEnabled(states.video.value_or(videoCard.isEnabled()));
            for (int i = 0; i < spatialFormatBox.getNumItems(); ++i)
                spatialFormatBox.setItemEnabled(spatialFormatBox.getInternalCombo().getItemId(i), true);
        }
        // When the selected format is disabled, moves to the lowest enabled id. Counting ids from
        // 1 relies on the numbering in setSpatialFormatNames.
        const int selected = spatialFormatBox.getSelectedId();
        if (selected != 0 && !spatialFormatBox.isItemEnabled(selected) && spatialFormatBox.getNumItems() > 1)
            for (int id = 1; id <= spatialFormatBox.getNumItems(); ++id)
                if (spatialFormatBox.isItemEnabled(id))
                {
                    spatialFormatBox.setSelectedId(id, juce::sendNotificationAsync);
                    break;
                }
        return;
    }
    if (box == &spatialFormatBox)
    {
        // Text that matches no entry leaves the former number in place.
        for (const auto& entry : SpatialFormatNames)
            if (entry.second == text)
                spatialFormat = entry.first;
        fromProToolsToggle.setEnabled(spatialFormat == 1);
        if (listener != nullptr)
        {
            // The file is unchanged but has to be judged again under the new format, and its
            // highlight follows from that.
            listener->spatialFileChanged(this, spatialLoader.getFile());
            setWarning(spatialLoader);
        }
        return;
    }
    if (box == &layoutBox)
    {
        for (const auto& entry : VideoLayoutNames)
            if (entry.second == text)
                videoLayout = entry.first;
        // Sends the current video file again, since its layout is now a different one.
        if (listener != nullptr)
            listener->videoFileChanged(this, videoLoader.getFile());
    }
}

} // namespace QLN::EncoderApp
