/*
 * Writes, recognises and decodes a minimal raw-float audio format, giving tests known samples and
 * lengths that may be untrue. Registration hands the registry two callbacks: a probe that reads
 * the header, and a factory whose decoder reads the header again and then streams samples. The
 * writer and the decoder share one 20-byte header layout, so a change to one needs the same change
 * in the other.
 */
#include "TestFormat.h"

#include "decoders/DecoderRegistry.h"
#include "decoders/TestFiles.h"

#include <cstring>
#include <stdexcept>

namespace QLN::test
{

namespace
{

struct Header
{
    std::uint32_t channels = 0;
    float rate = 0;
    std::uint64_t declared = 0;
};

bool readHeader(IOStream& stream, Header& header)
{
    std::uint8_t bytes[20];
    // The 20 bytes are 4 of tag, 4 of channels, 4 of rate and 8 of frame count. A short read fails
    // before the compare, so memcmp never sees unset bytes.
    if (stream.read(bytes, sizeof bytes) != sizeof bytes || std::memcmp(bytes, "TST0", 4) != 0)
        return false;
    std::memcpy(&header.channels, bytes + 4, 4);
    std::memcpy(&header.rate, bytes + 8, 4);
    std::memcpy(&header.declared, bytes + 12, 8);
    return true;
}

class TestDecoder final : public AudioFormatDecoder
{
  public:
    TestDecoder(IOStream* s, bool owns, float outputRate) : stream(s), ownsStream(owns), output(outputRate)
    {
        // decode divides by the channel count, so a header with 0 channels is refused here
        // although the probe accepts it.
        if (!readHeader(*stream, header) || header.channels == 0)
            throw std::runtime_error("not a tst stream");
    }
    ~TestDecoder() override
    {
        if (ownsStream)
            delete stream;
    }
    int getNumChannels() override { return static_cast<int>(header.channels); }
    std::uint64_t getNumTotalSamples() override { return header.declared * header.channels; }
    std::uint64_t getNumFrames() override { return header.declared; }
    double getDurationMs() override { return header.declared / (header.rate * 0.001); }
    std::uint64_t getPosition() override { return position; }
    EngineError seekToFrame(std::uint64_t) override { return EngineError::NotSupported; }
    std::uint64_t decode(float* out, int numSamples) override
    {
        std::uint64_t frames = static_cast<std::uint64_t>(numSamples) / header.channels;
        // With 1000 frames declared and position 900, at most 100 more are read. The inner min
        // keeps the unsigned subtraction from wrapping.
        if (header.declared != 0)
            frames = std::min(frames, header.declared - std::min(position, header.declared));
        const std::uint64_t bytes = stream->read(out, frames * header.channels * sizeof(float));
        // Only whole frames count: 20 bytes of stereo are 5 floats, so 2 frames are counted and 4
        // samples returned.
        const std::uint64_t got = bytes / sizeof(float) / header.channels;
        position += got;
        return got * header.channels;
    }
    std::int64_t decodePacket(const std::uint8_t*, std::uint64_t, float*, int) override { return 0; }
    float getNativeSampleRate() override { return header.rate; }
    float getOutputSampleRate() override { return output; }
    int getBitDepth() override { return 32; }
    // position grows only by frames really read, so a stream declaring 1000 frames but holding 600
    // stays at 600 and this stays false.
    bool isEndOfStream() override { return header.declared != 0 && position >= header.declared; }
    bool isEndOfDecode() override { return false; }
    int getNativeBlockFrames() override { return 1024; }
    const char* getName() override { return "tst"; }
    void reset(bool) override {}
    int getPreSkip(bool) override { return 0; }
    ChannelLayout getChannelLayout() override { return header.channels == 2 ? 28 : 29; }

  private:
    IOStream* stream;
    bool ownsStream;
    float output;
    Header header;
    std::uint64_t position = 0;
};

} // namespace

void registerTestFormat()
{
    DecoderEntry entry;
    entry.name = "tst";
    entry.probe = [](IOStream& stream)
    {
        Header header;
        return readHeader(stream, header);
    };
    entry.createFromStream = [](IOStream* stream, bool owns, int, float rate) -> AudioFormatDecoder*
    { return new TestDecoder(stream, owns, rate); };
    DecoderRegistry::add(entry);
}

float sampleValue(std::uint64_t index)
{
    // A ramp that repeats every 2000 samples: index 0 gives -1.0, 1500 gives 0.5, 1999 gives 0.999
    // and 2000 gives -1.0 again.
    return static_cast<float>(static_cast<double>(index % 2000) / 1000.0 - 1.0);
}

std::vector<std::uint8_t> makeTestFormat(int channels, float rate, std::uint64_t frames,
                                         std::uint64_t declaredFrames)
{
    std::vector<std::uint8_t> bytes;
    putText(bytes, "TST0");
    put32(bytes, static_cast<std::uint32_t>(channels));
    std::uint32_t rateBits;
    std::memcpy(&rateBits, &rate, 4);
    put32(bytes, rateBits);
    // The declared count is written as given, not checked against frames, so a test can make the
    // header disagree with the data.
    put64(bytes, declaredFrames);
    for (std::uint64_t i = 0; i < frames * static_cast<std::uint64_t>(channels); ++i)
    {
        const float v = sampleValue(i);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(bytes, bits);
    }
    return bytes;
}

} // namespace QLN::test
