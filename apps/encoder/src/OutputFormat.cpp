/*
 * Joins two tables by format type: a fixed one of display names and extensions, and one of encoder
 * factories that is filled at run time. makeOutputFormat copies from both on each call, so an
 * entry built before its factory is registered keeps an empty create. The searches by name work on
 * the vector the caller passes, not on these tables.
 */
#include "OutputFormat.h"

#include <map>
#include <stdexcept>

namespace QLN::EncoderApp
{
namespace
{
// The table is built on first use, so a registration made during another file's static
// initialisation still finds it constructed.
std::map<OutputFormatType, std::function<Encoder*(Encoder::InitParams)>>& factories()
{
    static std::map<OutputFormatType, std::function<Encoder*(Encoder::InitParams)>> table;
    return table;
}

struct Entry
{
    const char* name;
    const char* extension;
};

const std::map<OutputFormatType, Entry> entries{
    {1, {"Corvana 360 Video", "mp4"}},
    {2, {"YouTube Video (with 1st order ambiX)", "mp4"}},
    {3, {"Glaive: Vitrea Video", "mkv"}},
    {4, {"B-format (1st order ambiX)", "wav"}},
    {5, {"B-format (1st order FuMa)", "wav"}},
    {7, {".qln (44.1kHz)", "qln"}},
    {8, {".qln (48kHz)", "qln"}},
    {9, {"Quad-binaural", "wav"}},
    {10, {"Ombra Matroska (Sonodesk 8 channel)", "mkv"}},
    {11, {"Ombra Matroska (2nd order ambiX)", "mkv"}},
    {12, {"Semibra Matroska (Sonodesk 8 channel)", "mkv"}},
    {13, {"Semibra Matroska (2nd order ambiX)", "mkv"}},
    {14, {"Corvana 180 Video", "mp4"}},
};
} // namespace

OutputFormat makeOutputFormat(OutputFormatType type)
{
    const auto found = entries.find(type);
    if (found == entries.end())
        throw std::logic_error("unrecognized output format");
    OutputFormat format{found->second.name, found->second.extension, {}};
    // A find, unlike operator[], adds no empty factory for a type that has none.
    const auto factory = factories().find(type);
    if (factory != factories().end())
        format.create = factory->second;
    return format;
}

juce::StringArray getOutputFormatNames(const std::vector<OutputFormat>& formats)
{
    juce::StringArray names;
    for (const auto& format : formats)
        names.add(format.name);
    return names;
}

bool findOutputFormat(const std::vector<OutputFormat>& formats, const juce::String& name,
                      OutputFormat& result)
{
    for (const auto& format : formats)
        if (format.name == name)
        {
            result = format;
            return true;
        }
    result = OutputFormat{};
    return false;
}

juce::String getVideoWildcard(OutputFormatType type)
{
    return type == 0 || type == 10 || type == 12 ? "*.mp4;*.mkv;*.mov" : "*.mp4";
}

void registerEncoderFactory(OutputFormatType type, std::function<Encoder*(Encoder::InitParams)> factory)
{
    // A later registration for the same type replaces the earlier one. The type is not checked
    // here: one without an entry is stored, but makeOutputFormat still throws for it.
    factories()[type] = std::move(factory);
}

} // namespace QLN::EncoderApp
