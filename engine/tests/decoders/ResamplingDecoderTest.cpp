#include "DecoderTestSupport.h"
#include "TestFiles.h"
#include "decoders/DecoderWav.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <malloc.h>

using namespace QLN;
using namespace QLN::test;

namespace
{

/** A 16-bit mono WAV of a sine in memory: amplitude 0.5, 1 kHz. */
std::vector<std::uint8_t> toneWav(std::uint32_t rate, std::uint32_t frames, double frequency = 1000.0)
{
    std::vector<std::uint8_t> b;
    putText(b, "RIFF");
    put32(b, 36 + frames * 2);
    putText(b, "WAVEfmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, rate);
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    putText(b, "data");
    put32(b, frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        put16(b, static_cast<unsigned>(static_cast<std::int16_t>(
                     std::lround(16384.0 * std::sin(2.0 * M_PI * frequency * i / rate)))));
    return b;
}

} // namespace

TEST(ResamplingDecoder, ASecondAt44100GivesASecondAt48000WithTheToneKept)
{
    const auto bytes = toneWav(44100, 44100);
    MemStream stream(bytes.data(), 0, bytes.size());
    DecoderWav d(&stream, false, 1024, 48000.0f);
    EXPECT_EQ(d.getNativeBlockFrames(), 940); // 1024 x 44100 / 48000, truncated
    const auto out = decodeAll(d, 1024);
    EXPECT_EQ(out.size(), 48000u);
    EXPECT_TRUE(d.isEndOfStream());
    // The tone keeps its frequency and level: at 1 kHz the amplitude is 0.5 within 0.05 dB, and a
    // frequency shifted by the ratio (1088 Hz) is not there.
    const double level = toneAmplitude(out, 1, 0, 1000.0, 48000.0);
    EXPECT_NEAR(20.0 * std::log10(level / 0.5), 0.0, 0.05);
    EXPECT_LT(toneAmplitude(out, 1, 0, 1000.0 * 48000.0 / 44100.0, 48000.0), 0.01);
    EXPECT_LT(toneAmplitude(out, 1, 0, 1000.0 * 44100.0 / 48000.0, 48000.0), 0.01);

    ASSERT_EQ(d.seekToFrame(22050), EngineError::Success);
    EXPECT_EQ(d.getPosition(), 24000u);
    EXPECT_FALSE(d.isEndOfStream());
    EXPECT_EQ(decodeAll(d, 1024).size(), 24000u);
}

TEST(ResamplingDecoder, ConversionsKeepTheExactLengthAndSeekPositions)
{
    // frames x output / native, truncated: the closed form, in whole numbers.
    struct Case
    {
        std::uint32_t nativeRate, outputRate, frames, seekFrame;
    };
    for (const Case c :
         {Case{48000, 44100, 48000, 24000}, Case{96000, 44100, 96000, 48000}, Case{48000, 44100, 12345, 4321},
          Case{44100, 48000, 44100, 22050}, Case{48000, 22050, 48000, 37}})
    {
        SCOPED_TRACE(std::to_string(c.nativeRate) + " -> " + std::to_string(c.outputRate));
        const auto bytes = toneWav(c.nativeRate, c.frames);
        MemStream stream(bytes.data(), 0, bytes.size());
        DecoderWav d(&stream, false, 2048, static_cast<float>(c.outputRate));
        const std::uint64_t length = std::uint64_t{c.frames} * c.outputRate / c.nativeRate;
        EXPECT_EQ(decodeAll(d, 4096).size(), length);
        EXPECT_TRUE(d.isEndOfStream()) << "the whole length came out";
        ASSERT_EQ(d.seekToFrame(c.seekFrame), EngineError::Success);
        const std::uint64_t at = d.getPosition();
        EXPECT_EQ(at, std::uint64_t{c.seekFrame} * c.outputRate / c.nativeRate);
        EXPECT_EQ(decodeAll(d, 4096).size(), length - at);
    }
}

TEST(ResamplingDecoder, SameRatePassesSamplesThroughAndLargeCallsStayInsideTheBlock)
{
    const auto bytes = toneWav(48000, 5000);
    MemStream stream(bytes.data(), 0, bytes.size());
    DecoderWav d(&stream, false, 256, 48000.0f);
    EXPECT_EQ(d.getNativeBlockFrames(), 256);
    std::vector<float> out(4096, 7.0f);
    // A call larger than the block size reads one native block.
    ASSERT_EQ(d.decode(out.data(), 4096), 256u);
    EXPECT_EQ(out[256], 7.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)],
                  static_cast<float>(std::lround(16384.0 * std::sin(2.0 * M_PI * 1000.0 * i / 48000))) /
                      32768.0f);
}

TEST(ResamplingDecoder, ATruncatedFileEndsDecodingAfterThreeEmptyCalls)
{
    auto bytes = toneWav(44100, 4410);
    bytes.resize(bytes.size() - 2000); // the data chunk claims more than the stream holds
    // From a pipe, whose length cannot bound the claim (a regular file's would).
    PipeLikeStream stream(bytes.data(), 0, bytes.size());
    DecoderWav d(&stream, false, 512, 48000.0f);
    std::vector<float> out(512);
    std::uint64_t total = 0;
    int calls = 0;
    while (!d.isEndOfDecode() && calls < 100)
    {
        const auto n = d.decode(out.data(), 512);
        total += n;
        ++calls;
        if (n == 0)
        {
            EXPECT_FALSE(d.isEndOfStream());
        }
    }
    EXPECT_TRUE(d.isEndOfDecode());
    EXPECT_FALSE(d.isEndOfStream());
    // What the file holds, at the new rate, give or take the converter's edge.
    EXPECT_NEAR(static_cast<double>(total), (4410.0 - 1000.0) * 48000.0 / 44100.0, 2.0);
    // A seek brings it back to decoding.
    ASSERT_EQ(d.seekToFrame(0), EngineError::Success);
    EXPECT_FALSE(d.isEndOfDecode());
    EXPECT_GT(d.decode(out.data(), 512), 0u);
}

TEST(ResamplingDecoder, FarSeeksKeepTheOutputPositionExact)
{
    // A blob that declares 2^40 frames (only its header is there): a seek far beyond 2^24 frames lands on
    // frame x 48000 / 44100, truncated, as integer arithmetic gives it.
    ScratchFolder folder;
    std::vector<std::uint8_t> b;
    putText(b, "pcm");
    b.push_back(0);
    put32(b, 4);
    put64(b, 2);
    put64(b, std::uint64_t{1} << 40);
    put32(b, 28);
    put32(b, 0x472C4400u); // 44100.0f
    writeFile(folder.path("far.pcm"), b);
    auto made = createDecoder(folder.path("far.pcm"), 1024, 48000.0f);
    ASSERT_EQ(made.code, EngineError::Success);
    for (std::uint64_t frame : {std::uint64_t{22050}, (std::uint64_t{1} << 30) + 1, std::uint64_t{987654321}})
    {
        ASSERT_EQ(made.decoder->seekToFrame(frame), EngineError::Success);
        EXPECT_EQ(made.decoder->getPosition(), frame * 160 / 147) << frame;
    }
}

TEST(ResamplingDecoder, LinearConversionOfARampIsARampForEveryBlockSizeAndChannelCount)
{
    // Channel c holds the ramp x[n] = (n + 1) * s_c. libsamplerate's linear converter starts from the first
    // frame as its history and is one input frame late, so from 16 kHz to 48 kHz output frame k is
    // s_c * max(1, k / 3). Blocks of one native frame are where the converter reads the frame in front of
    // its input; a wrong sample there breaks the line.
    struct Case
    {
        std::uint16_t channels;
        int blockSize;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{183, 1}, Case{183, 4096}, Case{2, 4096}})
    {
        const std::uint32_t frames = 12;
        const auto step = [](int channel) { return 100.0 + 10.0 * channel; };
        std::vector<std::uint8_t> b;
        putText(b, "RIFF");
        put32(b, 36 + frames * 2u * c.channels);
        putText(b, "WAVEfmt ");
        put32(b, 16);
        put16(b, 1);
        put16(b, c.channels);
        put32(b, 16000);
        put32(b, 16000u * 2u * c.channels);
        put16(b, static_cast<std::uint16_t>(2 * c.channels));
        put16(b, 16);
        putText(b, "data");
        put32(b, frames * 2u * c.channels);
        for (std::uint32_t n = 0; n < frames; ++n)
            for (int ch = 0; ch < c.channels; ++ch)
                put16(b, static_cast<std::uint16_t>((n + 1) * step(ch)));
        MemStream stream(b.data(), 0, b.size());
        DecoderWav d(&stream, false, c.blockSize, 48000.0f, 1);
        std::vector<float> out;
        std::vector<float> block(static_cast<std::size_t>(c.channels) * 64);
        for (int calls = 0; calls < 200 && out.size() < std::size_t{30} * c.channels; ++calls)
        {
            const auto n = d.decode(block.data(), static_cast<int>(block.size()));
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        ASSERT_GE(out.size(), std::size_t{30} * c.channels)
            << c.channels << " channels, block " << c.blockSize;
        // The first 30 output frames lie inside the ramp's 12 input frames.
        for (int ch = 0; ch < c.channels; ++ch)
            for (std::size_t k = 0; k < 30; ++k)
                ASSERT_NEAR(out[k * c.channels + ch] * 32768.0, step(ch) * std::max(1.0, k / 3.0), 0.01)
                    << c.channels << " channels, block " << c.blockSize << ", channel " << ch << ", frame "
                    << k;
    }
}

TEST(ResamplingDecoder, ManyChannelsAtAFarHigherRateKeepTheDecodeBuffersSmall)
{
    // 256 channels at 256 times the output rate: a block of 2048 output frames would take 524,288 native
    // frames of 256 channels (half a gigabyte of floats) if the native block were not bounded. A WAV made
    // by sox and a "pcm" blob of 2 KB.
    ScratchFolder folder;
    const std::string wav = folder.path("wide.wav"), blob = folder.path("wide.pcm");
    ASSERT_TRUE(run("sox -D -n -r 12288000 -c 256 -b 16 -e signed-integer -t wavpcm '" + wav +
                    "' synth 1 sine 440 trim 0 4s"));
    std::vector<std::uint8_t> b;
    putText(b, "pcm");
    b.push_back(0);
    put32(b, 4); // int16
    put64(b, 256);
    put64(b, 4);
    put32(b, 29);
    put32(b, 0x4B3B8000u); // 12288000.0f
    b.resize(32 + 4 * 256 * 2, 0);
    writeFile(blob, b);

    const auto heapInUse = []
    {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
    };
    for (const std::string& path : {wav, blob})
    {
        SCOPED_TRACE(path);
        const std::int64_t before = heapInUse();
        auto made = createDecoder(path, 2048, 48000.0f);
        ASSERT_EQ(made.code, EngineError::Success);
        EXPECT_EQ(made.decoder->getNumChannels(), 256);
        EXPECT_LT(heapInUse() - before, std::int64_t{16} << 20);
        // What it holds still decodes: one output frame per 256 native ones.
        const auto out = decodeAll(*made.decoder, 4096);
        EXPECT_EQ(out.size() % 256, 0u);
        EXPECT_LE(out.size(), 256u * (made.decoder->getNumFrames() / 256 + 1));
    }
}
