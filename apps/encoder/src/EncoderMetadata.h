#pragma once

#include "EncoderTypes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <string>

namespace QLN::EncoderApp
{

/** "tag:" + the tag authority + ",2016-08-16:ombra:audio:channel_layout". */
std::string channelLayoutSchemeUri();
/** "tag:" + the tag authority + ",2016-10-25:ombra:audio:focus". */
std::string focusSchemeUri();

/** The channel-layout document as a file (five lines, each ended by a line feed) for a layout value
    ("qln_8a", "qln_8b", "headlocked", "ambiX_9.2", "qln_8.2"). */
std::string channelLayoutDocument(const std::string& value);
/** The same document in its Matroska tag form (seven lines, no line feed after the last). */
std::string channelLayoutTag(const std::string& value);

/** The encoder metadata document: which inputs, formats and tools made a file, and the focus settings. */
struct EncoderMetadata
{
    struct Input
    {
        double sampleRate = 0.0;
        int bitsPerSample = 0;
    };

    bool playbackMetadata = false;
    bool focusEnabled = false;
    double offFocusLevelDb = 0.0;
    double focusWidthDegrees = 90.0;
    std::optional<Input> spatial;
    SpatialAudioFormat spatialFormat = 1;
    int channelMap[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::optional<Input> headlocked;
    std::string ffmpegPath; // empty: not used by the format
    std::string mp4boxPath;
    std::string pythonPath;

    /** Records the description of each reader that is not null. */
    void setInputs(SpatialAudioFormat format, const int map[8], const juce::AudioFormatReader* spatialReader,
                   const juce::AudioFormatReader* headlockedReader);

    /** The element tree (runs the tools' version probes). */
    std::unique_ptr<juce::XmlElement> buildEncoderMetadata() const;

    /** The tree as an XML document without a declaration line; empty without a spatial input. */
    juce::String toText() const;
};

/** The Spherical Video V1 RDF/XML document (lines joined by line feeds, none after the last). */
std::string buildSphericalVideoXml(VideoLayout videoLayout, bool fullProjection);

/** Appends the metadata file to the output as one top-level ISO base media "uuid" box (extended type
    dd52eef4-3fb1-4c9f-a7b8-b8bff75f68ef), in its large form when the box passes 32 bits. Throws
    std::runtime_error "Failed to open mp4 file", "Failed to open metadata file", "Failed to read metadata
    file" or "Failed to write metadata to file"; a failed write leaves the output as it was. */
void appendPlaybackMetadata(const std::string& outputPath, const std::string& metadataPath);

/** A number in the shortest general notation with up to six significant digits (90, -6, 0.75, 48000). */
juce::String formatNumber(double value);

} // namespace QLN::EncoderApp
