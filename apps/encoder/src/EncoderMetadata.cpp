/*
 * Produces the descriptive data that accompanies an encode: XML texts for channel layout,
 * spherical video and the encoder's own settings, and a box appended to an MP4 on disk.
 * EncoderMetadata gathers its state first; setInputs copies the reader properties,
 * buildEncoderMetadata turns the state into an XML tree, and toText serialises that tree. The
 * other functions work from their arguments alone. appendPlaybackMetadata changes an existing file
 * in place, so it must run once that file is completely written.
 */
#include "EncoderMetadata.h"

#include "EncoderLog.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef OMBRA_TAG_AUTHORITY
// The build can define these three macros itself; the fallbacks apply when it doesn't. The
// authority and revision must be string literals, the date a number that fits an int.
#define OMBRA_TAG_AUTHORITY "ombrasono.example"
#endif
#ifndef OMBRA_SOURCE_DATE
#define OMBRA_SOURCE_DATE 0
#endif
#ifndef OMBRA_SOURCE_REVISION
#define OMBRA_SOURCE_REVISION "000000000000+"
#endif

namespace QLN::EncoderApp
{
namespace
{
// Indexed directly by the spatial format number, with slot 0 as filler because formats start at 1.
// A new entry also needs the 1 to 6 range check in buildEncoderMetadata widened.
const char* const spatialFormatIds[] = {"", "qln_8", "ambix_4", "fuma_4", "ambix_9", "fuma_9", "ambix_16"};
}

std::string channelLayoutSchemeUri()
{
    return std::string("tag:") + OMBRA_TAG_AUTHORITY + ",2016-08-16:ombra:audio:channel_layout";
}

std::string focusSchemeUri()
{
    return std::string("tag:") + OMBRA_TAG_AUTHORITY + ",2016-10-25:ombra:audio:focus";
}

// The value is inserted without escaping, so it must already be legal inside a quoted XML
// attribute.
std::string channelLayoutDocument(const std::string& value)
{
    return "<ombra>\n"
           " <audio>\n"
           "  <AudioChannelConfiguration schemeIdUri=\"" +
           channelLayoutSchemeUri() + "\" value=\"" + value +
           "\" />\n"
           " </audio>\n"
           "</ombra>\n";
}

// Carries the same element as channelLayoutDocument, but with different indentation, attributes on
// separate lines and no final newline, so the two texts are not byte-identical.
std::string channelLayoutTag(const std::string& value)
{
    return "<ombra>\n"
           "  <audio>\n"
           "    <AudioChannelConfiguration\n"
           "      schemeIdUri=\"" +
           channelLayoutSchemeUri() +
           "\"\n"
           "      value=\"" +
           value +
           "\" />\n"
           "  </audio>\n"
           "</ombra>";
}

// %g keeps six significant digits and drops trailing zeros: 48000 gives "48000", 0.75 gives
// "0.75", but 1234567 gives "1.23457e+06".
juce::String formatNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Copies plain values, so the readers need not outlive this object. A null reader leaves the
// corresponding input as it was rather than clearing it.
void EncoderMetadata::setInputs(SpatialAudioFormat format, const int map[8],
                                const juce::AudioFormatReader* spatialReader,
                                const juce::AudioFormatReader* headlockedReader)
{
    spatialFormat = format;
    std::copy(map, map + 8, channelMap);
    if (spatialReader != nullptr)
        spatial = Input{spatialReader->sampleRate, static_cast<int>(spatialReader->bitsPerSample)};
    if (headlockedReader != nullptr)
        headlocked = Input{headlockedReader->sampleRate, static_cast<int>(headlockedReader->bitsPerSample)};
}

std::unique_ptr<juce::XmlElement> EncoderMetadata::buildEncoderMetadata() const
{
    auto root = std::make_unique<juce::XmlElement>("ombra");
    auto* audio = root->createNewChildElement("audio");
    auto* encoder = audio->createNewChildElement("encoder_metadata");
    encoder->setAttribute("name", applicationName);
    encoder->setAttribute("version", applicationVersion);
    encoder->setAttribute("osName", juce::SystemStats::getOperatingSystemName());
    encoder->setAttribute("is64bit", juce::SystemStats::isOperatingSystem64Bit() ? "yes" : "no");
    encoder->setAttribute("git_commit_date", static_cast<int>(OMBRA_SOURCE_DATE));
    encoder->setAttribute("git_hash", OMBRA_SOURCE_REVISION);
    // Each configured tool is started and its output awaited, so building the tree can take
    // noticeable time. An empty path omits the element; a tool that can't be started leaves an
    // element with empty text.
    const std::pair<const char*, std::pair<const std::string*, const char*>> tools[] = {
        {"ffmpeg_version", {&ffmpegPath, "-version"}},
        {"mp4box_version", {&mp4boxPath, "-version"}},
        {"python_version", {&pythonPath, "--version"}}};
    for (const auto& [element, probe] : tools)
        if (!probe.first->empty())
            encoder->createNewChildElement(element)->addTextElement(
                juce::String::fromUTF8(getProcessOutput(*probe.first, probe.second).c_str()));
    if (spatial)
    {
        auto* element = encoder->createNewChildElement("spatial");
        // The inner cast drops any fraction of the rate, so 44100.5 is written as "44100".
        element->setAttribute("sample_rate",
                              formatNumber(static_cast<double>(static_cast<long long>(spatial->sampleRate))));
        element->setAttribute("bit_depth", spatial->bitsPerSample);
        element->setAttribute(
            "format", spatialFormat >= 1 && spatialFormat <= 6 ? spatialFormatIds[spatialFormat] : "");
        if (spatialFormat == 1)
        {
            juce::StringArray entries;
            for (int entry : channelMap)
                entries.add(juce::String(entry));
            element->setAttribute("channel_map", entries.joinIntoString(" "));
        }
    }
    if (headlocked)
    {
        auto* element = encoder->createNewChildElement("headlocked");
        element->setAttribute(
            "sample_rate", formatNumber(static_cast<double>(static_cast<long long>(headlocked->sampleRate))));
        element->setAttribute("bit_depth", headlocked->bitsPerSample);
    }
    if (focusEnabled)
    {
        auto* focus = audio->createNewChildElement("focus");
        focus->setAttribute("schemeIdUri", juce::String(focusSchemeUri()));
        focus->setAttribute("enabled", "true");
        // Maps -24..0 dB linearly onto 0..1: -6 dB gives 1 - 0.25 = 0.75, and -40 dB is clamped to
        // -24 and gives 0. The offFocusLevelDB attribute below keeps the unclamped value.
        const float level = 1.0f - std::clamp(static_cast<float>(offFocusLevelDb), -24.0f, 0.0f) / -24.0f;
        focus->setAttribute("offFocusLevel", formatNumber(level));
        focus->setAttribute("offFocusLevelDB", formatNumber(offFocusLevelDb));
        focus->setAttribute("focusWidthDegrees", formatNumber(focusWidthDegrees));
    }
    if (playbackMetadata)
        audio->createNewChildElement("playback_metadata");
    return root;
}

juce::String EncoderMetadata::toText() const
{
    // Tested before the tree is built, so a job with only a head-locked input gets empty text and
    // starts no version probes.
    if (!spatial)
        return {};
    juce::XmlElement::TextFormat format;
    format.addDefaultHeader = false;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    return buildEncoderMetadata()->toString(format);
}

std::string buildSphericalVideoXml(VideoLayout videoLayout, bool fullProjection)
{
    // Every layout other than 2 and 3 is described as mono.
    const char* stereo = videoLayout == 2 ? "top-bottom" : videoLayout == 3 ? "left-right" : "mono";
    return std::string(
               "<?xml version=\"1.0\"?>\n"
               "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
               "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
               "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
               "  <GSpherical:StitchingSoftware>Corvana 360 Sonodesk</GSpherical:StitchingSoftware>\n") +
           (fullProjection
                ? "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"
                : "  <GSpherical:ProjectionType>half_equirectangular</GSpherical:ProjectionType>\n") +
           "  <GSpherical:StereoMode>" + stereo + "</GSpherical:StereoMode>\n</rdf:SphericalVideo>";
}

// Appends one "uuid" box: size, type, 16-byte extended type, then the metadata file's bytes
// unchanged. Failures are thrown as std::runtime_error, and once writing has begun the file is
// first cut back to its original length.
void appendPlaybackMetadata(const std::string& outputPath, const std::string& metadataPath)
{
    struct stat info
    {
    };
    // Checked before fopen because mode "ab" would create a missing file. The size found here is
    // also the length that restore returns to.
    if (::stat(outputPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("Failed to open mp4 file");
    std::FILE* output = std::fopen(outputPath.c_str(), "ab");
    if (output == nullptr)
        throw std::runtime_error("Failed to open mp4 file");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outputCloser(output, std::fclose);
    const off_t originalSize = info.st_size;

    struct stat metaInfo
    {
    };
    std::FILE* metadata = nullptr;
    if (::stat(metadataPath.c_str(), &metaInfo) == 0 && S_ISREG(metaInfo.st_mode))
        metadata = std::fopen(metadataPath.c_str(), "rb");
    // Both files are open before the first byte is written, so a missing metadata file leaves the
    // MP4 untouched.
    if (metadata == nullptr)
        throw std::runtime_error("Failed to open metadata file");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> metadataCloser(metadata, std::fclose);

    // 64-bit sizes throughout: the compact header holds boxes up to 4 GiB - 1, the large form the rest.
    const auto n = static_cast<unsigned long long>(metaInfo.st_size);
    std::vector<unsigned char> header;
    // Emits the low 32 bits in big-endian order, as MP4 box headers require.
    auto put32 = [&](unsigned long long v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
    };
    static const unsigned char extendedType[16] = {0xdd, 0x52, 0xee, 0xf4, 0x3f, 0xb1, 0x4c, 0x9f,
                                                   0xa7, 0xb8, 0xb8, 0xbf, 0xf7, 0x5f, 0x68, 0xef};
    // The compact header takes 4 + 4 + 16 = 24 bytes, so 100 metadata bytes give a size field of
    // 124. Above 4,294,967,271 bytes the size field holds 1 and an 8-byte size follows the type,
    // making the header 32 bytes.
    if (n + 24 <= 0xFFFFFFFFull)
    {
        put32(n + 24);
        header.insert(header.end(), {'u', 'u', 'i', 'd'});
    }
    else
    {
        put32(1);
        header.insert(header.end(), {'u', 'u', 'i', 'd'});
        put32((n + 32) >> 32);
        put32((n + 32) & 0xFFFFFFFFull);
    }
    header.insert(header.end(), std::begin(extendedType), std::end(extendedType));

    // Flushes before truncating, since buffered bytes written afterwards would lengthen the file
    // again. The truncation result is dropped because the caller throws its own error either way.
    auto restore = [&]
    {
        std::fflush(output);
        if (::ftruncate(::fileno(output), originalSize) != 0)
        {
        }
    };
    if (std::fwrite(header.data(), 1, header.size(), output) != header.size())
    {
        restore();
        throw std::runtime_error("Failed to write metadata to file");
    }
    std::vector<unsigned char> buffer(1 << 20);
    unsigned long long copied = 0;
    while (copied < n)
    {
        // Never asks for more than the size already declared in the header: 2,500,000 bytes are
        // read as 1,048,576 twice, then 402,848. Growth of the metadata file is therefore ignored,
        // while a short read means it shrank or failed. An empty file skips the loop and leaves a
        // header-only box.
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), n - copied));
        const size_t got = std::fread(buffer.data(), 1, want, metadata);
        if (got != want)
        {
            restore();
            throw std::runtime_error("Failed to read metadata file");
        }
        if (std::fwrite(buffer.data(), 1, got, output) != got)
        {
            restore();
            throw std::runtime_error("Failed to write metadata to file");
        }
        copied += got;
    }
    // Flushed explicitly because the closer discards fclose's result, which would hide a late
    // write error such as a full disk.
    if (std::fflush(output) != 0)
    {
        restore();
        throw std::runtime_error("Failed to write metadata to file");
    }
}

} // namespace QLN::EncoderApp
