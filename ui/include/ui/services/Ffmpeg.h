#pragma once

// Where FFmpeg is expected, and the check that offers to download it when it is missing. Every source
// file that includes this header holds its own copy of the constants (FfmpegConstants.h).
//
// The system's ffmpeg (on PATH) is used first. Otherwise the program is expected in the common product
// folder, in <folderName>/bin. The download fetches <base address setting><archiveName> over HTTPS and
// installs it only when its SHA-256 equals the "ffmpeg_archive_sha256" setting.

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/services/FfmpegConstants.h"

namespace Ffmpeg
{
// The address fetched: the base address setting followed directly by the archive name.
juce::String downloadUrl(const juce::String& baseAddress);
} // namespace Ffmpeg

// <common product folder>/<Ffmpeg::folderName>
std::string getFfmpegFolder();
// getFfmpegFolder() + "/bin"
std::string getFfmpegBinFolder();
// The folder in which the downloaded ffmpeg is expected: the bin folder.
std::string getDefaultFfmpegFolder();

// The ffmpeg program to run: the first "ffmpeg" on PATH, else the one in the default folder. A file that
// does not exist when neither is there.
juce::File findFfmpegProgram();

// The check with the install offer, run on the message thread; blocks until the prompt and any download
// have finished. Reads the download settings from the application's settings file.
void ensureFfmpegInstalled(juce::Component* parent, bool reportWhenInstalled);
// The same with the application's name and its settings given.
void ensureFfmpegInstalled(juce::Component* parent, bool reportWhenInstalled,
                           const juce::String& applicationName, juce::PropertySet& settings);
