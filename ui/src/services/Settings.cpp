/*
 * Decides where the application keeps its data and settings and fills in defaults for the tools it
 * calls. Environment variables take precedence over the built-in locations, and the product folder
 * is appended to the data and settings bases. Callers build a PropertiesFile from the options made
 * here and can then let applyPreferenceDefaults repair missing or stale tool paths in it.
 */
#include "ui/services/Settings.h"

#include <cstdlib>

namespace
{
// An environment variable that names an absolute folder; relative values are ignored, as XDG asks.
juce::String absoluteFolderFromEnvironment(const char* name)
{
    // Unset, empty and relative values all come back as an empty string, so callers need one
    // isEmpty() test to move on to their next choice.
    const char* value = std::getenv(name);
    if (value == nullptr)
        return {};
    const juce::String text = juce::String::fromUTF8(value);
    return juce::File::isAbsolutePath(text) ? text : juce::String();
}
} // namespace

juce::PropertiesFile::Options makeSettingsOptions(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".properties";
    // An absolute folder: the common and the per-user file both resolve to the per-user product folder.
    options.folderName = getAppDataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Saving waits three seconds after a change, so a burst of changes ends in one write.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // No lock is shared between processes, so two running instances are not kept from writing the
    // same file.
    options.processLock = nullptr;
    return options;
}

std::string getSharedDataFolder()
{
    // The first usable base wins. With OMBRA_COMMON_DATA set to /srv/x the result is the product
    // folder inside /srv/x, and XDG_DATA_HOME is not looked at.
    juce::String base = absoluteFolderFromEnvironment("OMBRA_COMMON_DATA");
    if (base.isEmpty())
        base = absoluteFolderFromEnvironment("XDG_DATA_HOME");
    if (base.isEmpty())
        base = juce::File("~/.local/share").getFullPathName();
    // juce::File drops a trailing separator.
    return juce::File(base).getChildFile(SettingsKeys::productFolder).getFullPathName().toStdString();
}

juce::File getAppDataFolder()
{
    // JUCE 7 reads $XDG_CONFIG_HOME only from ~/.config/user-dirs.dirs, not from the environment.
    const juce::String configHome = absoluteFolderFromEnvironment("XDG_CONFIG_HOME");
    const auto userData = configHome.isNotEmpty()
                              ? juce::File(configHome)
                              : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return juce::File(userData.getFullPathName() + juce::File::getSeparatorString() +
                      SettingsKeys::productFolder);
}

juce::File getProgramFilesFolder()
{
    const juce::String folder = absoluteFolderFromEnvironment("OMBRA_PROGRAM_FILES");
    // Without the environment variable the prefix fixed at build time is used.
    return juce::File(folder.isNotEmpty() ? folder : juce::String(OMBRA_INSTALL_PREFIX));
}

juce::Font makeArialFont()
{
    return juce::Font(arialFamily, 13.0f, juce::Font::plain);
}

namespace SettingsDefaults
{
juce::String pythonPath()
{
    return "/usr/bin/python3";
}

juce::File mp4boxPath()
{
    return getProgramFilesFolder().getChildFile("GPAC").getChildFile("mp4box");
}

juce::File mp4boxFallbackPath()
{
    return juce::File("/usr/bin/MP4Box");
}

bool shouldCheckForUpdates(juce::PropertySet& settings)
{
    // A missing key counts as "1", so checking is on by default. Text without a leading number
    // reads as 0 and turns it off.
    return settings.getValue(SettingsKeys::checkUpdates, "1").getIntValue() != 0;
}

void applyPreferenceDefaults(juce::PropertySet& settings, const juce::String& python, const juce::File& first,
                             const juce::File& second)
{
    // A Python path set by the user is kept as it is, even if no such file exists.
    if (settings.getValue(SettingsKeys::pythonPath).isEmpty())
        settings.setValue(SettingsKeys::pythonPath, python);

    const juce::String mp4box = settings.getValue(SettingsKeys::mp4boxPath);
    // The order matters: juce::File expects an absolute path, so relative text is sorted out
    // before a File is made from it. Unlike the Python path, a stored path whose file has gone is
    // replaced.
    if (mp4box.isEmpty() || !juce::File::isAbsolutePath(mp4box) || !juce::File(mp4box).existsAsFile())
        settings.setValue(SettingsKeys::mp4boxPath,
                          (first.existsAsFile() ? first : second).getFullPathName());
}
} // namespace SettingsDefaults
