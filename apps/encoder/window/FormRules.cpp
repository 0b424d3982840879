/*
 * Answers the encoder form's questions with plain functions that take values and return values,
 * reading no component, file or setting. Output formats are told apart by their displayed names,
 * compared letter for letter, so a renamed format drops into the default branches without any
 * error. The caller gathers the facts, such as channel counts and which programs exist, and then
 * acts on the verdict: it keeps or drops a reader, shows a message or dialog, writes a log line.
 */
#include "FormRules.h"

namespace QLN::EncoderApp::FormRules
{
namespace
{
const juce::String corvana360("Corvana 360 Video");
const juce::String corvana180("Corvana 180 Video");
const juce::String youTube("YouTube Video (with 1st order ambiX)");
const juce::String glaive("Glaive: Vitrea Video");
const juce::String quadBinaural("Quad-binaural");
const juce::String matroska360("Ombra Matroska (Sonodesk 8 channel)");
const juce::String matroska180("Semibra Matroska (Sonodesk 8 channel)");

bool isOneOf(const juce::String& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

const char* const toolsCheckPaths =
    "Check the paths in Preferences... and read the documentation for more information.";
} // namespace

const char* const dependenciesMissingTitle = "Dependencies Missing";

juce::String ffmpegInstallAdvice()
{
    return "Could not find FFmpeg. Please install it (Debian: sudo apt install ffmpeg).";
}

// An empty optional is not the same as false: {false, false} switches both cards off, while a name
// found in none of the lists returns {} and leaves both as they are. The order is head-locked,
// then video, so {true, false} for the .qln formats enables the first card and disables the
// second.
CardStates cardStatesFor(const juce::String& name)
{
    if (isOneOf(name, {"B-format (1st order ambiX)", "B-format (1st order FuMa)", "Quad-binaural"}))
        return {false, false};
    if (isOneOf(name, {".qln (44.1kHz)", ".qln (48kHz)"}))
        return {true, false};
    if (isOneOf(name, {"YouTube Video (with 1st order ambiX)", "Corvana 360 Video", "Corvana 180 Video",
                       "Ombra Matroska (Sonodesk 8 channel)", "Semibra Matroska (Sonodesk 8 channel)",
                       "Glaive: Vitrea Video", "Ombra Matroska (2nd order ambiX)",
                       "Semibra Matroska (2nd order ambiX)"}))
        return {true, true};
    return {};
}

bool focusToggleEnabled(const juce::String& name)
{
    return name == corvana360 || name == corvana180 || name == matroska360 || name == matroska180;
}

// The negative test comes first, or a file that could not be read would be described as having -1
// channels. A count that is too high is refused like one that is too low: 4 channels where 8 are
// required gives keep = false and a warning, while an unreadable file gives an error.
InputCheck checkSpatialInput(int channels, int requiredChannels)
{
    if (channels < 0)
        return {false, {"Error loading spatial audio file!", error}};
    if (channels == requiredChannels)
        return {true, {}};
    return {false,
            {"The spatial audio file has " + juce::String(channels) + " channels instead of " +
                 juce::String(requiredChannels) + " required by the format.",
             warning}};
}

InputCheck checkHeadlockedInput(int channels)
{
    if (channels < 0)
        return {false, {"Error loading head-locked audio file!", error}};
    if (channels == 2)
        return {true, {}};
    return {false,
            {"Head-locked audio file has " + juce::String(channels) + " channels instead of " + "2" + ".",
             warning}};
}

// The first obstacle ends the check, so the user is told of them one after another: no audio, then
// FFmpeg, then the other tools, then the video. proceed starts as false, which makes an early
// return a refusal unless it was set just before. Each format's branch sets its wildcard ahead of
// its checks, so refusals from there carry it too.
EncodeDecision validateEncodeRequest(const EncodeRequest& r)
{
    EncodeDecision d;
    if (!r.spatialLoaded && !r.headlockedLoaded)
    {
        d.message = {"Please select a valid audio file to continue", warning};
        return d;
    }
    // Both helpers write their message into d by reference, so after a false the caller only has
    // to return d.
    auto ffmpegOk = [&]
    {
        if (r.ffmpegFound)
            return true;
        d.logLine = "! Failed to find FFmpeg at " + r.ffmpegCandidate;
        d.message = {ffmpegInstallAdvice(), error};
        return false;
    };
    // A video format without its video would only fail once the audio is done: say so before the dialog.
    auto videoOk = [&]
    {
        if (r.videoExists)
            return true;
        d.message = {"Please select a video file to continue", warning};
        return false;
    };

    // Needs no tool and no video, and returns before the extension test below, so it is accepted
    // without an extension.
    if (r.formatName == quadBinaural)
    {
        d.wildcard = {};
        d.proceed = true;
        return d;
    }
    if (r.formatName == corvana360 || r.formatName == corvana180)
    {
        d.wildcard = "*.mp4";
        if (!ffmpegOk())
            return d;
        // Both tools are looked at before returning, so one dialog lists everything that is
        // missing.
        if (!r.pythonExists || !r.mp4boxExists)
        {
            d.dialogText = "Encoding for Corvana 360 requires the following applications to be installed on "
                           "your computer:\n";
            if (!r.pythonExists)
                d.dialogText << "\n- Python 3";
            if (!r.mp4boxExists)
                d.dialogText << "\n- GPAC MP4Box";
            d.dialogText << "\n\n" << toolsCheckPaths;
            return d;
        }
        d.proceed = videoOk();
        return d;
    }
    if (r.formatName == youTube)
    {
        d.wildcard = "*.mp4";
        if (r.spatialLoaded && r.headlockedLoaded)
        {
            d.message = {
                "Cannot encode both spatial and headlocked audio for YouTube. Please remove one audio "
                "source to continue.",
                warning};
            return d;
        }
        if (!ffmpegOk())
            return d;
        if (!r.pythonExists)
        {
            d.dialogText = juce::String("Encoding for YouTube requires Python 3 to be installed on your "
                                        "computer.\n") +
                           toolsCheckPaths;
            return d;
        }
        d.proceed = videoOk();
        return d;
    }
    // An unknown format has no extension to build a wildcard from: the request is refused with
    // both texts left empty.
    if (r.formatExtension.isEmpty())
        return d;
    d.wildcard = "*." + r.formatExtension;
    if (r.formatName == glaive || r.formatName == matroska360 || r.formatName == matroska180)
    {
        if (!ffmpegOk())
            return d;
        d.proceed = videoOk();
        return d;
    }
    d.proceed = true;
    return d;
}

// Starts from the identity map and replaces it only for a Pro Tools file in spatial format 1,
// where entry 1 becomes 2 and entry 3 becomes 6. The map has eight entries in either case, so the
// caller can copy it whole.
ChannelMapChoice channelMapFor(bool fromProTools, int spatialFormat)
{
    ChannelMapChoice c{{0, 1, 2, 3, 4, 5, 6, 7}, {}};
    if (!fromProTools)
        return c;
    if (spatialFormat == 1)
    {
        const int proTools[8] = {0, 2, 1, 6, 7, 4, 5, 3};
        std::copy(std::begin(proTools), std::end(proTools), c.map);
        c.logLine = "Using Pro Tools channel map on export";
        return c;
    }
    c.logLine = "Not remapping Pro Tools channels (not 8 channels)";
    return c;
}
} // namespace QLN::EncoderApp::FormRules
