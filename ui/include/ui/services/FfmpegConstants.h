#pragma once

// FFmpeg's names and the download's dialog colour and result texts, which the locating service and the
// download job share. Every source file that includes this header holds its own copy of the constants.

#include <juce_graphics/juce_graphics.h>

namespace Ffmpeg
{
const juce::Colour dialogBackground(46, 48, 48);
const juce::String exeName("ffmpeg");
// The archive's top folder, which holds bin/ffmpeg and the libraries.
const juce::String folderName("ffmpeg-5.1-linux64-shared");
const juce::String archiveName("ffmpeg-5.1-linux64-shared.zip");
const juce::String statusDownloading("Downloading....");
const juce::String resultCancelled("User Cancelled");
const juce::String resultFailed("Download Failed");
const juce::String resultNotFound("File not found");
const juce::String resultBadArchive("Bad archive");
const juce::String resultNoStream("Could not create download stream");
} // namespace Ffmpeg
