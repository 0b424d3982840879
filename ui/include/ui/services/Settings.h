#pragma once

// Settings keys, the settings file's options, the product folders and the suite's interface font.
//
// On Linux the folders follow the environment:
// - common data:   $OMBRA_COMMON_DATA, else $XDG_DATA_HOME, else ~/.local/share; then "Ombra Sonodesk"
// - per-user data: $XDG_CONFIG_HOME, else JUCE's user application data folder (~/.config); then
//                  "Ombra Sonodesk". The settings file lives here too: settings name programs to run, so
//                  they are never shared between users.
// - programs:      $OMBRA_PROGRAM_FILES, else the install prefix.

#include <string>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

namespace SettingsKeys
{
const juce::String productFolder("Ombra Sonodesk");
const juce::String pythonPath("python_path");
const juce::String mp4boxPath("mp4box_path");
const juce::String checkUpdates("check_updates");
// The FFmpeg download: the base address the archive name is appended to (https:) and the archive's
// SHA-256 in hexadecimal. Without both nothing is downloaded.
const juce::String ffmpegDownloadBase("ffmpeg_download_base");
const juce::String ffmpegArchiveSha256("ffmpeg_archive_sha256");
// Crash reports: the event-logging service's address (scheme and host), the application id and the
// credentials. They are never logged.
const juce::String crashReportHost("crash_report_host");
const juce::String crashReportAppId("crash_report_app_id");
const juce::String crashReportApiKey("crash_report_api_key");
const juce::String crashReportClientToken("crash_report_client_token");
} // namespace SettingsKeys

// Options of the settings file of the named application ("Ombra Encoder", "Ombra Player").
juce::PropertiesFile::Options makeSettingsOptions(const juce::String& applicationName);

// The common product folder; absolute, without a trailing separator.
std::string getSharedDataFolder();
// The per-user product folder; neither created nor checked.
juce::File getAppDataFolder();
// The folder that stands for Program Files.
juce::File getProgramFilesFolder();

// The family that stands for "Arial": metric-compatible Liberation Sans.
const juce::String arialFamily("Liberation Sans");
// "Arial" 13 plain.
juce::Font makeArialFont();

// What the settings readers apply when a value is missing or unusable.
namespace SettingsDefaults
{
// The interpreter that runs the spatial-media injector when "python_path" is empty.
juce::String pythonPath();
// The first and second choice for "mp4box_path".
juce::File mp4boxPath();
juce::File mp4boxFallbackPath();

// "check_updates" read with the default "1": true when its integer value is not zero.
bool shouldCheckForUpdates(juce::PropertySet& settings);
// What the preferences page stores when it is built: an empty "python_path" becomes the given default; an
// "mp4box_path" that is empty or names no existing file becomes `first`, or `second` when `first` does
// not exist either.
void applyPreferenceDefaults(juce::PropertySet& settings, const juce::String& python, const juce::File& first,
                             const juce::File& second);
} // namespace SettingsDefaults
