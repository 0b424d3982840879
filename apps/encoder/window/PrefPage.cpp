/*
 * Shows and stores the paths of Python and MP4Box and the choice of automatic update checks. A
 * changed path goes into the settings at once through fileChanged, whereas the toggle is filled by
 * loadDefaults and written back only by the destructor. loadDefaults must therefore run before the
 * page is destroyed, or the toggle's initial state would be stored. The page itself is the
 * dialog's content and is reused each time the dialog opens.
 */
#include "PrefPage.h"

#include "EncoderLog.h"
#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace QLN::EncoderApp
{

PrefPage::PrefPage(juce::Component* ownerIn)
    : owner(ownerIn), dependenciesTitle("title", "DEPENDENCIES"),
      pythonLoader("Python", {}, "Path to python executable", true),
      mp4boxLoader("MP4Box", {}, "Path to MP4Box executable", true), updatesTitle("title", "UPDATES")
{
    const auto options = makeSettingsOptions(applicationName);
    settings.setStorageParameters(options);
    if (!settings.getUserSettings()->isValidFile())
    {
        // An unreadable file would be overwritten by the next save: keep it for the user, start afresh.
        const juce::File file = options.getDefaultFile();
        // The suffix follows the whole file name, extension included. An earlier kept copy is
        // replaced, so only the latest unreadable file remains.
        const juce::File kept = file.getSiblingFile(file.getFileName() + ".broken");
        kept.deleteFile();
        file.moveFileTo(kept);
        // Drops the object that failed to load, so that the next access opens the settings anew,
        // now that the unreadable file has been moved aside.
        settings.closeFiles();
        settings.setStorageParameters(options);
        settingsNotice = "The settings could not be read and were reset; the old file is kept as " +
                         kept.getFileName() + ".";
        juce::Logger::writeToLog("! " + settingsNotice + " (" + kept.getFullPathName() + ")");
    }

    updatesToggle.setLabelText("Check for updates automatically");
    updatesToggle.setLabelWidthProportion(0.93f);
    updatesToggle.setSize(300, 20);
    dependenciesCard.setComponents(&dependenciesTitle, {&pythonLoader, &mp4boxLoader});
    updatesCard.setComponents(&updatesTitle, {&updatesToggle});
    addAndMakeVisible(dependenciesCard);
    addAndMakeVisible(updatesCard);
    pythonLoader.addListener(this);
    mp4boxLoader.addListener(this);
    // Triggers resized(), so the cards must have been given their components by now.
    setSize(360, 190);
}

PrefPage::~PrefPage()
{
    getSettings().setValue(SettingsKeys::checkUpdates, updatesToggle.getToggleState());
    getSettings().saveIfNeeded();
    pythonLoader.removeListener(this);
    mp4boxLoader.removeListener(this);
    // The dialog shows this page as its content, so it has to go while the page is still whole.
    dialog.reset();
}

juce::String PrefPage::getPythonPath()
{
    return getSettings().getValue(SettingsKeys::pythonPath);
}

juce::String PrefPage::getMp4boxPath()
{
    return getSettings().getValue(SettingsKeys::mp4boxPath);
}

void PrefPage::setPythonPath(const juce::String& path)
{
    getSettings().setValue(SettingsKeys::pythonPath, path);
}

void PrefPage::setMp4boxPath(const juce::String& path)
{
    getSettings().setValue(SettingsKeys::mp4boxPath, path);
}

void PrefPage::loadDefaults()
{
    // MP4Box: the one installed beside the encoder, else the system's.
    const juce::File besideProgram =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("MP4Box");
    // The defaults are applied before the toggle below is read from the same settings.
    SettingsDefaults::applyPreferenceDefaults(getSettings(), SettingsDefaults::pythonPath(), besideProgram,
                                              SettingsDefaults::mp4boxFallbackPath());
    updatesToggle.setToggleState(SettingsDefaults::shouldCheckForUpdates(getSettings()),
                                 juce::dontSendNotification);
}

void PrefPage::showPreferences()
{
    // The loaders are refilled from the settings at each opening, and the layout is redone before
    // the dialog takes its size from the page.
    pythonLoader.setFile(juce::File(getPythonPath()), false);
    mp4boxLoader.setFile(juce::File(getMp4boxPath()), false);
    resized();
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Preferences";
    // The page belongs to the component that created it, so the dialog must not delete it.
    options.content.setNonOwned(this);
    options.componentToCentreAround = owner;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.dialogBackgroundColour = Palette::pageBackground;
    dialog.reset(options.create());
    dialog->setVisible(true);
}

void PrefPage::fileChanged(QLN::FileLoaderWithLabel* loader)
{
    // One listener serves both loaders; the pointer tells which path changed.
    if (loader == &pythonLoader)
        setPythonPath(loader->getFile().getFullPathName());
    else if (loader == &mp4boxLoader)
        setMp4boxPath(loader->getFile().getFullPathName());
}

void PrefPage::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

void PrefPage::resized()
{
    dependenciesCard.layOutAt(15, 15, getWidth() - 30);
    updatesCard.layOutAt(15, dependenciesCard.getBottom() + 10, getWidth() - 30);
    // A new height calls resized() again, but the widths handed to the cards stay the same, so the
    // second pass repeats the same layout.
    setSize(getWidth(), updatesCard.getBottom() + 15);
}

} // namespace QLN::EncoderApp
