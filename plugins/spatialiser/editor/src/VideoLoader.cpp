/*
 * Lets the user choose a video file and its stereo format, then hands both to the shared GL
 * renderer. A click on Load passes a chain of checks, and the first that fails ends it: a format,
 * an existing file, the installed player, a recent enough media server. After the load a 100 ms
 * timer asks the renderer for the codec's description until one arrives or the allowed ticks run
 * out, and a card warns of codecs that are not recommended or not supported.
 */
#include "editor/PannerEquirect.h"

#include "MediaServerLibrary.h"
#include "ui/services/Settings.h"
#include "ui/services/SystemOpen.h"
#include "ui/widgets/NotificationCard.h"

namespace QLN
{
namespace
{
// The web pages the loader opens are settings of the spatialiser ("Ombra Spatialiser.properties" in the
// per-user product folder); without them nothing is opened.
const juce::String settingsName("Ombra Spatialiser");
const juce::String proToolsAddOnPageKey("protools_addon_page");
const juce::String downloadsPageKey("downloads_page");
const juce::String videoGuidelinesPageKey("video_guidelines_page");

// Reads the settings file anew on each call. A missing key gives an empty string, which the
// callers take as "no page".
juce::String pageSetting(const juce::String& key)
{
    juce::PropertiesFile settings(makeSettingsOptions(settingsName));
    return settings.getValue(key);
}

void openPage(const juce::String& key)
{
    const auto address = pageSetting(key);
    if (address.isNotEmpty())
        openWebLink(juce::URL(address));
}

const juce::Colour kBackground(38, 38, 38);
const juce::Colour kFrame(110, 109, 110);
const juce::Colour kText(239, 239, 239);
const juce::Colour kAction(44, 179, 236);
} // namespace

PannerEquirect::VideoLoader::VideoLoader() : fileLoader("*.mov;*.mkv;*.mp4", "Video File", false)
{
    fileLoader.setButtonText("Select");
    fileLoader.setButtonColours(kAction, kText);
    fileLoader.addListener(this);
    loadButton.setButtonText("Load");
    loadButton.addListener(this);
    loadButton.setEnabled(false);
    formatCombo.setTextWhenNothingSelected("Format");
    // The ids start at 1 because updateLoadButton() takes an id of 0 as no format chosen.
    formatCombo.addItem("Mono", 1);
    formatCombo.addItem("Over-under", 2);
    formatCombo.addItem("Side-by-side", 3);
    formatCombo.setBackgroundColour(juce::Colour(26, 25, 26));
    formatCombo.setLabelWidth(0.0f);
    formatCombo.addListener(this);
    // Sent asynchronously, so the listener is called later from the message loop and not in the
    // middle of construction.
    formatCombo.setSelectedId(1, juce::sendNotificationAsync);
    addAndMakeVisible(fileLoader);
    addAndMakeVisible(loadButton);
    addAndMakeVisible(formatCombo);
}

PannerEquirect::VideoLoader::~VideoLoader()
{
    stopTimer();
    fileLoader.removeListener(this);
    formatCombo.removeListener(this);
}

void PannerEquirect::VideoLoader::paint(juce::Graphics& g)
{
    g.fillAll(kBackground);
    g.setColour(kFrame);
    g.drawRect(0, 0, getWidth(), getHeight(), 1);
    g.setColour(kText);
    g.setFont(makeArialFont());
    g.drawText("Select a file and format to load a video", 0, 30, getWidth(), 20,
               juce::Justification::centredTop, true);
}

void PannerEquirect::VideoLoader::resized()
{
    fileLoader.setBounds(15, 60, getWidth() - 30, 22);
    formatCombo.setBounds(15, 92, 213, 22);
    loadButton.setBounds(formatCombo.getRight(), 92, getWidth() - 15 - formatCombo.getRight(), 22);
    // Keeps the width and fixes the height, so the resized() this may trigger settles at once. At
    // a width of 400 the button spans 228 to 385, and 385 + 15 is 400 again; the height is 92 + 22
    // + 30 = 144.
    setSize(loadButton.getRight() + 15, loadButton.getBottom() + 30);
}

void PannerEquirect::VideoLoader::updateLoadButton()
{
    loadButton.setEnabled(formatCombo.getSelectedId() > 0 && fileLoader.getFile().existsAsFile());
}

void PannerEquirect::VideoLoader::reset()
{
    fileLoader.setFile({}, false);
    formatCombo.setSelectedId(1, juce::sendNotificationAsync);
    // Switched off here directly, as the format's notification arrives only later.
    loadButton.setEnabled(false);
}

juce::File PannerEquirect::VideoLoader::getPlayerApplicationFile()
{
    return getProgramFilesFolder()
        .getChildFile(SettingsKeys::productFolder)
        .getChildFile("Ombra Player")
        .getChildFile("Ombra Player");
}

void PannerEquirect::VideoLoader::buttonClicked(juce::Button* button)
{
    if (button != &loadButton)
        return;
    // The index counts from 0, unlike the ids: Mono 0, Over-under 1, Side-by-side 2. The renderer
    // is given this number as the layout.
    const int layout = formatCombo.getSelectedItemIndex();
    if (layout == -1)
        return;
    const juce::File file = fileLoader.getFile();
    // The file may have been moved or deleted since it was chosen.
    if (!file.existsAsFile())
        return;
    if (!getPlayerApplicationFile().existsAsFile())
    {
        openPage(proToolsAddOnPageKey);
        return;
    }
    if (checkMediaPlayerMissing())
        return;
    if (auto renderer = getSharedGlRenderer())
        renderer->loadVideo(file, layout);
    // Set before the timer starts, so a new load gets the full number of ticks even if an earlier
    // check was still running.
    codecChecksLeft = codecCheckTicks;
    startTimer(100);
}

// Returns true when the load must stop, after opening the downloads page and showing a card. A
// library that cannot be loaded, one without getVersion and one that is too old are treated alike;
// the order of the tests keeps the call off a null pointer.
bool PannerEquirect::VideoLoader::checkMediaPlayerMissing()
{
    auto library = loadMediaServerLibrary();
    const bool recent = library != nullptr && library->getVersion != nullptr &&
                        library->getVersion() >= requiredMediaServerVersion;
    library.reset();
    if (recent)
        return false;
    // Hosts other than Pro Tools: the suite's VST downloads.
    openPage(downloadsPageKey);
    showWarningCard("Media Player",
                    "Our media player seems to be missing or is an incorrect version. Please "
                    "download and re-install Sonodesk (VST) from the page shown in your browser.");
    return true;
}

void PannerEquirect::VideoLoader::timerCallback()
{
    checkCodec();
}

// The counter goes down only while the text is empty. With 3 checks left, two empty ticks return
// early and the third goes on with an empty description, which ends the timer and shows no card.
void PannerEquirect::VideoLoader::checkCodec()
{
    std::string text;
    if (auto renderer = findSharedGlRenderer())
        text = renderer->getCodecDescription();
    // No codec described yet: the media server still opens the file (a slow disk, a busy machine), or it
    // has none. Asked once, a slow open would go without its warning.
    if (text.empty() && --codecChecksLeft > 0)
        return;
    stopTimer();
    const juce::String description(text);
    // These codecs need no warning. The match is case-sensitive and finds the name anywhere in the
    // text.
    if (description.contains("prores") || description.contains("dnxhd") || description.contains("cineform"))
        return;

    juce::StringArray tokens;
    tokens.addTokens(description, " \n\r\t", "\"");
    tokens.removeEmptyStrings();
    // From three words up, the second is taken as the codec's name and its first letter
    // capitalised, so h264 is shown as H264. One or two words lead to the "not supported" card
    // below.
    if (tokens.size() >= 3)
    {
        juce::String codec = tokens[1];
        codec = codec.substring(0, 1).toUpperCase() + codec.substring(1);
        auto* card = new NotificationCard();
        card->setTitle("Warning");
        const auto guidelines = pageSetting(videoGuidelinesPageKey);
        if (guidelines.isNotEmpty())
            card->setLink("Read the documentation", juce::URL(guidelines));
        card->setMessage("The video is encoded as " + codec + ". This codec is not recommended.",
                         NotificationCard::warning);
        card->setAlwaysOnTop(true);
        card->setSize(250, 150);
        card->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                           juce::ComponentPeer::windowIgnoresKeyPresses);
    }
    else if (description.isNotEmpty())
        showWarningCard("Error", "The video codec is not supported.");
}

void PannerEquirect::VideoLoader::showWarningCard(const juce::String& title, const juce::String& message)
{
    auto* card = new NotificationCard();
    card->setAccentLineHidden(false);
    card->setTitleHidden(false);
    card->setTitle(title);
    card->setMessage(message, NotificationCard::warning);
    card->setAlwaysOnTop(true);
    card->setSize(350, 200);
    // The card has no parent and becomes a desktop window of its own; ignoring key presses leaves
    // the host's shortcuts working.
    card->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    card->setVisible(true);
}
} // namespace QLN
