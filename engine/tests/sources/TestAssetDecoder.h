#pragma once

// A small asset format for the file decoder's tests, registered beside the built-in ones: a header
// ("TRMP" or "TRM2", frames, channels, the layout to report, the rate, the content kind) and no
// samples. Its decoder computes every sample from its frame and channel, so that a test can tell
// exactly which frame of the asset an output sample came from. Decoder seeks are counted.

#include "decoders/DecoderRegistry.h"
#include "streams/MemStream.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sourcetest
{

/** What the asset's channels hold. */
enum class AssetContent : std::int32_t
{
    /** Channel 8 (the head-locked left of the 8+2 layout) rises by 2^-20 per frame from 2^-20 at
        frame 0; every other channel is silent. */
    HeadLockedRamp = 0,
    /** Reproducible noise on every channel. */
    Noise = 1,
};

struct AssetHeader
{
    char magic[4] = {'T', 'R', 'M', 'P'};
    std::uint32_t frames = 0;
    std::uint32_t channels = 10;
    std::int32_t layout = 0;
    float rate = 48000.0f;
    AssetContent content = AssetContent::HeadLockedRamp;
};

/** The value of the ramp at a frame. */
inline float rampValue(std::uint64_t frame)
{
    return static_cast<float>(frame + 1) / 1048576.0f;
}

/** The frame a ramp value came from. */
inline long rampFrame(float value)
{
    return std::lround(value * 1048576.0f) - 1;
}

inline float sampleOf(AssetContent content, std::uint64_t frame, int channel)
{
    if (content == AssetContent::HeadLockedRamp)
        return channel == 8 ? rampValue(frame) : 0.0f;
    std::uint32_t h =
        static_cast<std::uint32_t>(frame) * 2654435761u ^ static_cast<std::uint32_t>(channel + 1) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<float>(h & 0xffffu) / 65536.0f * 0.5f - 0.25f;
}

/** Decoders of this format made so far. */
inline std::atomic<int>& assetDecodersMade()
{
    static std::atomic<int> made{0};
    return made;
}

/** Seeks done by every decoder of this format since the last reset. */
inline std::atomic<int>& assetDecoderSeeks()
{
    static std::atomic<int> seeks{0};
    return seeks;
}

class TestAssetDecoder : public QLN::AudioFormatDecoder
{
  public:
    TestAssetDecoder(QLN::IOStream* stream, bool owns, const AssetHeader& h)
        : stream(stream), owns(owns), header(h)
    {
        ++assetDecodersMade();
    }
    ~TestAssetDecoder() override
    {
        if (owns)
            delete stream;
    }
    int getNumChannels() override { return static_cast<int>(header.channels); }
    std::uint64_t getNumTotalSamples() override { return std::uint64_t{header.frames} * header.channels; }
    std::uint64_t getNumFrames() override { return header.frames; }
    double getDurationMs() override { return header.frames / (header.rate * 0.001); }
    std::uint64_t getPosition() override { return position; }
    QLN::EngineError seekToFrame(std::uint64_t frame) override
    {
        ++assetDecoderSeeks();
        if (frame > header.frames)
            return QLN::EngineError::OtherFailure;
        position = frame;
        return QLN::EngineError::Success;
    }
    std::uint64_t decode(float* out, int numSamples) override
    {
        const std::uint64_t frames =
            std::min<std::uint64_t>(numSamples / header.channels, header.frames - position);
        for (std::uint64_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < header.channels; ++c)
                out[f * header.channels + c] = sampleOf(header.content, position + f, static_cast<int>(c));
        position += frames;
        return frames * header.channels;
    }
    std::int64_t decodePacket(const std::uint8_t*, std::uint64_t, float*, int) override { return 0; }
    float getNativeSampleRate() override { return header.rate; }
    float getOutputSampleRate() override { return header.rate; }
    int getBitDepth() override { return 32; }
    bool isEndOfStream() override { return position >= header.frames; }
    bool isEndOfDecode() override { return false; }
    int getNativeBlockFrames() override { return 2048; }
    const char* getName() override { return "test-asset"; }
    void reset(bool) override {}
    int getPreSkip(bool) override { return 0; }
    ChannelLayout getChannelLayout() override { return header.layout; }

  private:
    QLN::IOStream* stream;
    bool owns;
    AssetHeader header;
    std::uint64_t position = 0;
};

inline bool readHeader(QLN::IOStream& stream, AssetHeader& header, const char* magic)
{
    AssetHeader h;
    if (stream.read(&h, sizeof h) != sizeof h || std::memcmp(h.magic, magic, 4) != 0)
        return false;
    header = h;
    return true;
}

/** Registers the two test formats once ("TRMP" and its twin "TRM2", which another entry accepts). */
inline void registerTestAssetFormats()
{
    static const bool done = []
    {
        for (const char* magic : {"TRMP", "TRM2"})
        {
            QLN::DecoderEntry entry;
            entry.name = std::string("test-") + magic;
            const std::string m = magic;
            entry.probe = [m](QLN::IOStream& s)
            {
                AssetHeader h;
                return readHeader(s, h, m.c_str());
            };
            entry.createFromStream = [m](QLN::IOStream* s, bool owns, int, float) -> QLN::AudioFormatDecoder*
            {
                AssetHeader h;
                s->setPosition(0);
                if (!readHeader(*s, h, m.c_str()))
                    throw std::runtime_error("not a test asset");
                return new TestAssetDecoder(s, owns, h);
            };
            entry.readFormat = [m](QLN::IOStream& s, QLN::StreamFormat& format)
            {
                AssetHeader h;
                if (!readHeader(s, h, m.c_str()))
                    return false;
                format.channels = static_cast<int>(h.channels);
                format.layout = h.layout;
                return true;
            };
            QLN::DecoderRegistry::add(entry);
        }
        return true;
    }();
    (void)done;
}

/** The bytes of an asset. */
inline std::vector<char> assetBytes(const AssetHeader& header)
{
    std::vector<char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

/** A memory stream over asset bytes that counts its destructions. */
class CountedStream : public QLN::MemStream
{
  public:
    explicit CountedStream(const std::vector<char>& bytes) : MemStream(bytes.data(), 0, bytes.size()) {}
    ~CountedStream() override { ++destroyed(); }
    static std::atomic<int>& destroyed()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

} // namespace sourcetest
