#pragma once

#include "Encoder.h"
#include "EncoderTypes.h"
#include "SpatialAudioFormats.h"

#include <functional>
#include <vector>

namespace QLN::EncoderApp
{

/** One output format: its display name (the key the window finds it by), its file extension without the
    dot, and the factory of its job (empty while the format's encoder is not part of the program). */
struct OutputFormat
{
    juce::String name;
    juce::String fileExtension;
    std::function<Encoder*(Encoder::InitParams)> create;
};

/** The entry of an output format type (1 to 14), built on each call. 0, 6 and every other value throw
    std::logic_error "unrecognized output format". */
OutputFormat makeOutputFormat(OutputFormatType type);

/** The names of the entries, in order. */
juce::StringArray getOutputFormatNames(const std::vector<OutputFormat>& formats);

/** Copies the first entry named exactly name into result and returns true; otherwise result becomes an empty
    entry and the result is false. */
bool findOutputFormat(const std::vector<OutputFormat>& formats, const juce::String& name,
                      OutputFormat& result);

/** The window's video chooser wildcard: "*.mp4;*.mkv;*.mov" for types 10 and 12 and before a choice (0),
    "*.mp4" for every other type. */
juce::String getVideoWildcard(OutputFormatType type);

/** The encoders' factories, filled in as each format's encoder joins the program: the table's entry then
    carries it. */
void registerEncoderFactory(OutputFormatType type, std::function<Encoder*(Encoder::InitParams)> factory);

} // namespace QLN::EncoderApp
