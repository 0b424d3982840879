#pragma once

// Fixed texts of the encoder's window, menu bar and jobs, and the descriptors of its focus controls.
// Every source file that includes this header holds its own copy.

#include <vector>

#include "ui/constants/Palette.h"
#include "ui/parameters/ParameterInfo.h"

namespace EncoderTexts
{
struct MenuEntry
{
    int id;
    juce::String text;
};

struct Menu
{
    int topLevelId;
    juce::String name;
    std::vector<MenuEntry> entries;
};

// The main window's menu bar, in display order. Entry ids repeat across menus: the top-level id tells
// them apart.
const std::vector<Menu> menuBar{
    {0, "File", {{1001, "Show Log"}, {1002, "Convert .qln to .wav.."}}},
    {1, "Options", {{1001, "Preferences..."}, {1002, "Check For Updates..."}}},
    {2, "Help", {{1001, "Online Help"}}},
};

// Messages of the main window with their notification-card types (0 success, 2 error).
struct Message
{
    juce::String text;
    int type;
};
const Message spatialFileError{"Error loading spatial audio file!", 2};
const Message headLockedFileError{"Error loading head-locked audio file!", 2};
const Message encodingDone{"Done!", 0};

// Status line of every encoder job's progress window.
const juce::String encodingStatus("Encoding..");

// The encoder form.
const juce::String spatialAudioTitle("SPATIAL AUDIO");
const juce::String spatialAudioFileLabel("Spatial audio file");
const juce::String wavPlaceholder("Drop or load wav file");
const juce::String wavPattern("*.wav");
const juce::String selectFormatLabel("Select format");
const juce::String selectOutputFormatLabel("Select format");
const juce::String fromProToolsLabel("From Pro Tools");
const juce::String headLockedTitle("HEAD-LOCKED STEREO (optional)");
const juce::String stereoFileLabel("Stereo file");
const juce::String videoTitle("VIDEO");
const juce::String videoFileLabel("Video file");
const juce::String videoPlaceholder("Drop or load a video");
const juce::String videoLayoutLabel("Video Layout");
const juce::String outputFormatTitle("OUTPUT FORMAT");
const juce::String encodeButton("Encode");

// The form's focus controls.
const QLN::ParameterInfo focusToggle = QLN::makeToggleParameterInfo("FOCUS", false, false);
const QLN::ParameterInfo focusSize("Focus Size", degreeSign, 40.0, 120.0, 90.0, 1, false,
                                   QLN::continuousSteps, false);
const QLN::ParameterInfo offFocusLevel =
    QLN::makeDecibelParameterInfo("Off-focus Level", -24.0, 0.0, 0.0, false);
} // namespace EncoderTexts
