#pragma once

// Spatial-format and video-layout names and the encoder's log names. Included by the encoder's sources;
// every source file holds its own copy of each constant.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

// Spatial-format number -> identifier written into the encoder's metadata (digit = channel count).
const std::map<int, std::string> SpatialFormatIds{{1, "qln_8"},   {2, "ambix_4"}, {3, "fuma_4"},
                                                  {4, "ambix_9"}, {5, "fuma_9"},  {6, "ambix_16"}};

// Display names of the spatial formats, in the order the encoder's combo box lists them.
const std::vector<std::pair<int, juce::String>> SpatialFormatNames{
    {1, "Sonodesk 8 channel"},         {2, "B-format (1st order ambiX)"}, {3, "B-format (1st order FuMa)"},
    {4, "B-format (2nd order ambiX)"}, {5, "B-format (2nd order FuMa)"},  {6, "B-format (3rd order ambiX)"}};

const std::vector<std::pair<int, juce::String>> VideoLayoutNames{
    {1, "Monoscopic"}, {2, "Top-Bottom Stereoscopic"}, {3, "Left-Right Stereoscopic"}};

// The encoder's file log: file name, and its sub-folder of the user's application data.
const juce::String logFileName("Encoder.log");
const juce::String appFolderName("Ombra");

// Name of the first entry of SpatialFormatNames with this number; empty when there is none.
juce::String spatialFormatName(int format);
