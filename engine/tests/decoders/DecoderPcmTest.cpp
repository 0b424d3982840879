/*
 * Feeds the PCM decoder blobs assembled in memory and checks sample conversion, seeking, header
 * validation and opening by file name. A blob is a 32-byte header followed by raw samples, and
 * each test varies the header fields or the data. Most tests construct the decoder directly on a
 * memory stream it does not own; the last goes through the engine's creation path, where
 * resampling joins in.
 */
#include "decoders/DecoderPcm.h"
#include "DecoderTestSupport.h"
#include "TestFiles.h"
#include "engine/EngineExceptions.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace QLN;
using namespace QLN::test;

namespace
{

// The header is 4 bytes of tag with its zero, 4 of format, 8 of channels, 8 of frames, 4 of layout
// and 4 of rate, 32 in all. The counts are not compared with the samples given, so a header can
// promise data that is absent.
std::vector<std::uint8_t> blob(std::int32_t format, std::uint64_t channels, std::uint64_t frames, float rate,
                               const std::vector<std::uint8_t>& samples, std::int32_t layout = 28)
{
    std::vector<std::uint8_t> b;
    putText(b, "pcm");
    b.push_back(0);
    put32(b, static_cast<std::uint32_t>(format));
    put64(b, channels);
    put64(b, frames);
    put32(b, static_cast<std::uint32_t>(layout));
    std::uint32_t r;
    std::memcpy(&r, &rate, 4);
    put32(b, r);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// Turns the constructor's exception into a code that can be compared, with Success when nothing is
// thrown. Exceptions of other types pass through and fail the calling test.
EngineError constructionError(const std::vector<std::uint8_t>& bytes)
{
    MemStream m(bytes.data(), 0, bytes.size());
    try
    {
        DecoderPcm d(&m, false, 64, 0.0f);
        return EngineError::Success;
    }
    catch (const EngineErrorException& e)
    {
        return e.getError();
    }
}

} // namespace

TEST(DecoderPcm, EverySampleFormatConverts)
{
    // Slightly more than 1/8388608. The largest 24-bit value, 8388607, therefore rounds to exactly
    // 1.0f, while -8388608 lands just beyond -1.0, which is why the table writes that one as a
    // product.
    const float scale24 = 1.19209304e-07f;
    std::vector<std::uint8_t> f32, i32, i24in32, packed, i16;
    const float floats[2] = {0.25f, -0.75f};
    f32.resize(8);
    std::memcpy(f32.data(), floats, 8);
    put32(i32, 0x40000000u);
    put32(i32, 0x80000000u);
    put32(i24in32, 0x007FFFFFu);
    put32(i24in32, 0xFF800000u);
    // Two little-endian 3-byte samples: FF FF 7F is 8388607, and 00 00 80 is -8388608 once the
    // sign is extended.
    packed = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    put16(i16, 0x8000u);
    put16(i16, 0x4000u);
    struct Case
    {
        std::int32_t format;
        std::vector<std::uint8_t> bytes;
        int bits;
        float first, second;
    } cases[] = {
        {0, f32, 32, 0.25f, -0.75f},
        {1, i32, 32, 0.5f, -1.0f},
        {2, i24in32, 24, 1.0f, -8388608.0f * scale24},
        {3, packed, 24, 1.0f, -8388608.0f * scale24},
        {4, i16, 16, -1.0f, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        const auto b = blob(c.format, 2, 1, 48000.0f, c.bytes);
        MemStream m(b.data(), 0, b.size());
        DecoderPcm d(&m, false, 64, 0.0f);
        EXPECT_EQ(d.getBitDepth(), c.bits);
        EXPECT_EQ(d.getChannelLayout(), 28);
        EXPECT_EQ(d.getNumTotalSamples(), 2u);
        float out[4] = {};
        // Four samples are asked for, but the blob holds one stereo frame, so 2 come back and the
        // end of the stream is reached.
        ASSERT_EQ(d.decode(out, 4), 2u);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[1], c.second);
        EXPECT_TRUE(d.isEndOfStream());
    }
}

TEST(DecoderPcm, UnknownFormatConstructsAndDecodesNothing)
{
    const auto b = blob(7, 1, 100, 48000.0f, std::vector<std::uint8_t>(400, 1));
    MemStream m(b.data(), 0, b.size());
    DecoderPcm d(&m, false, 64, 0.0f);
    EXPECT_EQ(d.getBitDepth(), 0);
    float out[64];
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d.decode(out, 64), 0u);
    // After three decodes without output the decoder must report the end, or a reader waiting for
    // it would go on asking. The 400 bytes of data show that the format, not a lack of input, is
    // the cause.
    EXPECT_TRUE(d.isEndOfDecode());
}

TEST(DecoderPcm, SeeksToTheLastFrameButNotTheFrameCount)
{
    std::vector<std::uint8_t> s;
    for (int i = 0; i < 10; ++i)
        put16(s, static_cast<unsigned>(i * 100));
    const auto b = blob(4, 1, 10, 44100.0f, s, 27);
    MemStream m(b.data(), 0, b.size());
    DecoderPcm d(&m, false, 4, 0.0f);
    // Ten frames are numbered 0 to 9, so 9 is the last valid target and 10 is refused. Decoding
    // from frame 9 then yields a single sample, 900 / 32768.
    EXPECT_TRUE(d.seekNative(9));
    EXPECT_FALSE(d.seekNative(10));
    ASSERT_EQ(d.seekToFrame(9), EngineError::Success);
    float out[4];
    ASSERT_EQ(d.decode(out, 4), 1u);
    EXPECT_EQ(out[0], 900.0f / 32768.0f);
}

TEST(DecoderPcm, ProbeAndHeaderChecks)
{
    auto good = blob(4, 2, 1, 48000.0f, {0, 0, 0, 0});
    auto badTag = good;
    // Replaces the zero after "pcm", which shows that this fourth byte is part of the tag.
    badTag[3] = '!';
    auto shortHeader = good;
    shortHeader.resize(31);
    for (const auto& [bytes, accepted] : {std::pair{good, true}, {badTag, false}, {shortHeader, false}})
    {
        MemStream m(bytes.data(), 0, bytes.size());
        EXPECT_EQ(DecoderPcm::probe(m), accepted);
    }
    EXPECT_EQ(constructionError(good), EngineError::Success);
    // Comparisons with NaN are false, so a plain test for a rate of 0 or less would let it
    // through; it needs its own case.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each header has one thing wrong, and all must end in the same code. The huge counts aim at
    // overflow: 2 channels times 2^62 frames of 2 bytes is 2^64, which wraps to 0 in 64 bits, and
    // 2^63 channels loses all its set bits when cut to 32.
    for (const auto& bytes :
         {badTag, shortHeader, blob(4, 0, 1, 48000.0f, {}), blob(4, 65535, 1, 48000.0f, {}),
          blob(4, std::uint64_t{1} << 63, 1, 48000.0f, {}), blob(4, 2, std::uint64_t{1} << 62, 48000.0f, {}),
          blob(4, 2, 1, 0.0f, {}), blob(4, 2, 1, -48000.0f, {}), blob(4, 2, 1, nan, {}),
          blob(4, 2, 1, inf, {})})
        EXPECT_EQ(constructionError(bytes), EngineError::DecoderNotCreated);
}

TEST(DecoderPcm, ABlobFileOpensThroughTheRegistryAtTheEngineRate)
{
    ScratchFolder folder;
    std::vector<std::uint8_t> s;
    for (int i = 0; i < 44100; ++i)
        put16(s, static_cast<unsigned>(static_cast<std::int16_t>(
                     std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100)))));
    writeFile(folder.path("tone.pcm"), blob(4, 1, 44100, 44100.0f, s, 27));
    auto made = createDecoder(folder.path("tone.pcm"), 1024, 48000.0f);
    ASSERT_EQ(made.code, EngineError::Success);
    EXPECT_STREQ(made.decoder->getName(), "pcm");
    // One second of mono at 44100 Hz becomes exactly 48000 samples at 48000 Hz, with no frame lost
    // or added at the end.
    EXPECT_EQ(decodeAll(*made.decoder, 1024).size(), 48000u);
}
