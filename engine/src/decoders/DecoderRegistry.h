#pragma once

#include "engine/AudioFormatDecoder.h"
#include "engine/ChannelLayout.h"
#include "engine/IOStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QLN
{

/** What a stream's header says about its channels, read before any decoder is made: the channel count
    and layout its decoder will report. */
struct StreamFormat
{
    int channels = 0;
    ChannelLayout layout = 29;
};

/** One registered format. */
struct DecoderEntry
{
    std::string name;
    /** Whether the stream holds this format; it may move the stream's position. */
    std::function<bool(IOStream&)> probe;
    /** A new decoder on the stream; reports every failure by throwing, never returns null for a stream
        its probe accepted. A decoder whose construction fails leaves the stream to the caller. */
    std::function<AudioFormatDecoder*(IOStream* stream, bool takeOwnership, int blockSize, float sampleRate)>
        createFromStream;
    /** A packet decoder from a codec header; may be empty. */
    std::function<AudioFormatDecoder*(const char* data, std::uint64_t size)> createFromHeader;
    /** Reads the stream's channel count and layout from its header without sizing any decode buffer, so
        that a source can refuse an asset before it makes the decoder; false when the header cannot tell
        (the decoder's construction then fails or answers itself). It may move the stream's position. May
        be empty. */
    std::function<bool(IOStream&, StreamFormat&)> readFormat;
};

/** The process-wide ordered list of formats. It is created on first use with the built-in formats, in the
    order "opus", "wave", "qln", "pcm", and only read afterwards; add and removeByName must not run while
    another thread probes. */
class DecoderRegistry
{
  public:
    /** Appends the entry when its name is not empty, probe and createFromStream are set and no entry of
        that name is registered yet: the first registration of a name wins. */
    static void add(DecoderEntry entry);
    static std::uint64_t count();
    /** Copies into entry the registered entry whose name equals entry.name. */
    static bool findByName(DecoderEntry& entry);
    /** Removes every entry of that name. */
    static void removeByName(const std::string& name);

    /** Calls each entry's probe in order, restoring the stream's position after every probe; the first
        entry that accepts is copied into found. */
    static bool findDecoderFor(IOStream& stream, DecoderEntry& found);

    /** The entry's readFormat on the stream, whose position is restored afterwards; false when the entry
        has none or it fails (an exception counts as a failure). */
    static bool readFormat(const DecoderEntry& entry, IOStream& stream, StreamFormat& format);

    /** Asks each entry's createFromHeader in order; exceptions count as no result. Null when none builds
        a decoder. */
    static AudioFormatDecoder* createFromHeader(const char* data, std::uint64_t size);
};

/** Free-function form of DecoderRegistry::findDecoderFor. */
inline bool findDecoderFor(IOStream& stream, DecoderEntry& found)
{
    return DecoderRegistry::findDecoderFor(stream, found);
}

/** The built-in formats in registration order: "opus", "wave", "qln", "pcm" (read once, by the
    registry's first use). */
std::vector<DecoderEntry> builtinDecoders();

} // namespace QLN
