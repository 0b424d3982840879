#pragma once

// The encoder window's decisions, kept apart from its components: which cards an output format enables,
// when the focus controls are live, how a loaded input is judged, and whether an Encode request may open
// the save dialog.

#include <juce_core/juce_core.h>

#include <optional>

namespace QLN::EncoderApp::FormRules
{
// Message types of the form's notification card.
enum MessageType
{
    success = 0,
    warning = 1,
    error = 2
};

struct Message
{
    juce::String text; // empty: no message (the card is cleared)
    int type = success;
};

// What choosing an output format does to the head-locked and video cards; empty: left as they are.
struct CardStates
{
    std::optional<bool> headlocked;
    std::optional<bool> video;
};
CardStates cardStatesFor(const juce::String& outputFormatName);

// True for the output formats whose focus toggle is live.
bool focusToggleEnabled(const juce::String& outputFormatName);

// The judgement of a loaded input file: channels < 0 means the file could not be read.
struct InputCheck
{
    bool keep = false;
    Message message;
};
InputCheck checkSpatialInput(int channels, int requiredChannels);
InputCheck checkHeadlockedInput(int channels);

// Everything the Encode button's check looks at.
struct EncodeRequest
{
    juce::String formatName;
    juce::String formatExtension; // of the selected format; empty when the format is unknown
    bool spatialLoaded = false;
    bool headlockedLoaded = false;
    bool ffmpegFound = false;
    juce::String ffmpegCandidate; // where ffmpeg was looked for
    bool pythonExists = false;
    bool mp4boxExists = false;
    bool videoExists = false;
};

struct EncodeDecision
{
    bool proceed = false;
    juce::String wildcard;
    Message message;         // shown on the form when not empty
    juce::String dialogText; // "Dependencies Missing" box when not empty
    juce::String logLine;    // written to the log when not empty
};
EncodeDecision validateEncodeRequest(const EncodeRequest& request);

// The 8-channel map of an encode and the log line that goes with it (empty for none).
struct ChannelMapChoice
{
    int map[8];
    juce::String logLine;
};
ChannelMapChoice channelMapFor(bool fromProTools, int spatialFormat);

// Title of the box that names missing tools.
extern const char* const dependenciesMissingTitle;
// What the window says when no ffmpeg program is on this system.
juce::String ffmpegInstallAdvice();
} // namespace QLN::EncoderApp::FormRules
