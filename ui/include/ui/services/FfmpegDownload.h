#pragma once

// The FFmpeg download job: fetches the archive with a progress window, checks its SHA-256, unpacks it in a
// staging folder and moves the FFmpeg folder into place.

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
class FfmpegDownload : public juce::Component, public juce::ThreadWithProgressWindow
{
  public:
    // The archive is installed into targetFolder.
    explicit FfmpegDownload(const juce::String& targetFolder);

    // Shows the install prompt; on consent (and with runNow) runs the job modally. True when the user
    // chose to install.
    bool askAndRun(const juce::String& title, const juce::String& message, const juce::String& cancelText,
                   const juce::String& installText, bool runNow);
    // Empty after a successful run; otherwise one of the Ffmpeg::result texts.
    juce::String getResult() const;

    // The job body, on the job's thread.
    void run() override;

    juce::String downloadUrl;
    // Lower-case hexadecimal SHA-256 that the archive must have; nothing is installed without it.
    juce::String expectedSha256;

    // Lower-case hexadecimal SHA-256 of a file, read in blocks.
    static juce::String sha256Of(const juce::File& file);

  private:
    juce::String fetchToTemporaryFile(juce::File& temporary);
    juce::String unpack(const juce::File& archive);

    juce::String result;
    juce::String targetFolder;
};
} // namespace QLN
