/*
 * Checks who destroys a stream given to a decoder with its ownership flag set, and what the
 * decoder registry holds. A stream that counts its destructions goes to three decoders, first over
 * junk bytes that make construction throw, then, where valid bytes are given, over a small file
 * built in memory. The counter lives outside the stream, so it can be read after the stream is
 * gone.
 */
#include "TestFiles.h"
#include "decoders/DecoderPcm.h"
#include "decoders/DecoderQln.h"
#include "decoders/DecoderRegistry.h"
#include "decoders/DecoderWav.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <functional>

using namespace QLN;
using namespace QLN::test;

namespace
{

/** A memory stream that counts its destructions. */
class CountedStream : public MemStream
{
  public:
    CountedStream(const std::vector<std::uint8_t>& bytes, int& destroyed)
        : MemStream(bytes.data(), 0, bytes.size()), destroyedCount(destroyed)
    {
    }
    ~CountedStream() override { ++destroyedCount; }

  private:
    int& destroyedCount;
};

// A 32-byte header and 4 zero bytes: one channel, two silent int16 frames.
std::vector<std::uint8_t> pcmBlob()
{
    std::vector<std::uint8_t> b;
    putText(b, "pcm");
    b.push_back(0);
    put32(b, 4);
    put64(b, 1);
    put64(b, 2);
    put32(b, 27);
    put32(b, 0x473B8000u); // 48000.0f
    put32(b, 0);
    return b;
}

std::vector<std::uint8_t> wavFile()
{
    std::vector<std::uint8_t> b;
    putText(b, "RIFF");
    // 36 header bytes after this field plus 4 data bytes, two mono 16-bit frames.
    put32(b, 40);
    putText(b, "WAVEfmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, 48000);
    put32(b, 96000);
    put16(b, 2);
    put16(b, 16);
    putText(b, "data");
    put32(b, 4);
    put32(b, 0);
    return b;
}

} // namespace

TEST(StreamOwnership, ADecoderDestroysAStreamHandedOverOnlyWhenItWasBuilt)
{
    using Make = std::function<AudioFormatDecoder*(IOStream*)>;
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> good, bad;
        Make make;
    } cases[] = {
        {"wave", wavFile(), std::vector<std::uint8_t>(44, 'x'),
         [](IOStream* s) { return new DecoderWav(s, true, 64, 48000.0f); }},
        {"pcm", pcmBlob(), std::vector<std::uint8_t>(32, 'x'),
         [](IOStream* s) { return new DecoderPcm(s, true, 64, 44100.0f); }},
        {"qln",
         {},
         std::vector<std::uint8_t>(60, 'x'),
         [](IOStream* s) { return new DecoderQln(s, true, 64, 0.0f); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        auto* bad = new CountedStream(c.bad, destroyed);
        // The constructor throws, so the delete is not reached and the test still has to free the
        // stream.
        EXPECT_ANY_THROW(delete c.make(bad));
        EXPECT_EQ(destroyed, 0); // left to the caller
        delete bad;
        EXPECT_EQ(destroyed, 1);
        // The qln case has no valid bytes, so only its failing half runs.
        if (c.good.empty())
            continue;
        destroyed = 0;
        AudioFormatDecoder* d = c.make(new CountedStream(c.good, destroyed));
        EXPECT_EQ(destroyed, 0);
        delete d;
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(StreamOwnership, TheRegistryHoldsTheFourFormats)
{
    EXPECT_EQ(DecoderRegistry::count(), 4u);
    for (const char* name : {"opus", "wave", "qln", "pcm"})
    {
        DecoderEntry e;
        e.name = name;
        EXPECT_TRUE(DecoderRegistry::findByName(e)) << name;
        // Only opus may have createFromHeader set; for the others it must be empty.
        EXPECT_EQ(static_cast<bool>(e.createFromHeader), std::string(name) == "opus") << name;
    }
}
