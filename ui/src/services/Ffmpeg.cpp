/*
 * Finds an ffmpeg program for the application and, when there is none, offers to download and
 * install one. The lookup walks the folders of PATH first and then falls back to the bin folder
 * under the shared data folder. The installing function starts with that same lookup; if it comes
 * up empty, it passes the address and checksum from the settings to a modal download job and reads
 * the outcome from the job's result text.
 */
#include "ui/services/Ffmpeg.h"

#include <cstdlib>
#include <unistd.h>

#include "ui/services/FfmpegDownload.h"
#include "ui/services/Settings.h"

juce::String Ffmpeg::downloadUrl(const juce::String& baseAddress)
{
    return baseAddress + archiveName;
}

std::string getFfmpegFolder()
{
    return getSharedDataFolder() + "/" + Ffmpeg::folderName.toStdString();
}

std::string getFfmpegBinFolder()
{
    return getFfmpegFolder() + "/bin";
}

std::string getDefaultFfmpegFolder()
{
    return getFfmpegBinFolder();
}

// The fallback path is returned without a test, so the file may not exist; callers have to check
// existsAsFile() themselves.
juce::File findFfmpegProgram()
{
    if (const char* path = std::getenv("PATH"))
    {
        for (const auto& folder : juce::StringArray::fromTokens(juce::String::fromUTF8(path), ":", {}))
        {
            // Relative and empty entries would depend on the current working directory, so they
            // are skipped.
            if (!juce::File::isAbsolutePath(folder))
                continue;
            const juce::File candidate = juce::File(folder).getChildFile(Ffmpeg::exeName);
            if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }
    }
    return juce::File(juce::String::fromUTF8(getDefaultFfmpegFolder().c_str())).getChildFile(Ffmpeg::exeName);
}

void ensureFfmpegInstalled(juce::Component* parent, bool reportWhenInstalled,
                           const juce::String& applicationName, juce::PropertySet& settings)
{
    if (findFfmpegProgram().existsAsFile())
    {
        if (reportWhenInstalled)
            juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, "All is good!",
                                              "FFmpeg is installed and setup correctly.");
        return;
    }

    QLN::FfmpegDownload job(juce::String::fromUTF8(getSharedDataFolder().c_str()));
    if (parent != nullptr)
        job.setLookAndFeel(&parent->getLookAndFeel());
    job.downloadUrl = Ffmpeg::downloadUrl(settings.getValue(SettingsKeys::ffmpegDownloadBase));
    job.expectedSha256 = settings.getValue(SettingsKeys::ffmpegArchiveSha256).trim();
    job.askAndRun(
        applicationName,
        "The " + applicationName +
            " requires you to install an external library to be fully functional. Click 'Install' to "
            "download and install FFmpeg directly from an external website.",
        "Cancel", "Install", true);
    // The look and feel is borrowed from the parent, so the job lets go of it before being
    // destroyed.
    job.setLookAndFeel(nullptr);

    const juce::String result = job.getResult();
    // An empty result means success and a cancelled one was the user's choice; neither needs a
    // message.
    if (result != Ffmpeg::resultCancelled && result.isNotEmpty())
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, "Failed!",
                                          "Failed to download and install FFmpeg.");
}

void ensureFfmpegInstalled(juce::Component* parent, bool reportWhenInstalled)
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    const juce::String name = app != nullptr ? app->getApplicationName() : juce::String("Ombra");
    juce::PropertiesFile settings(makeSettingsOptions(name));
    ensureFfmpegInstalled(parent, reportWhenInstalled, name, settings);
}
