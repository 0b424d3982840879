/*
 * Compares the decoder's output with PCM that sox derived from the same source files, so expected
 * values do not come from the engine. The WavPack files are made once and shared by the fixture's
 * tests, which put a 42-byte header in front of them in memory. The tests then cover exact
 * decoding, seeking, a window inside a larger file, resampling, refused depths and channel counts,
 * and truncated input. Command-line sox and wavpack must be present, or the fixture fails in its
 * setup.
 */
#include "decoders/DecoderQln.h"
#include "DecoderTestSupport.h"
#include "TestFiles.h"
#include "decoders/DecoderRegistry.h"
#include "engine/EngineExceptions.h"
#include "streams/FileStream.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

using namespace QLN;
using namespace QLN::test;

namespace
{

/** WavPack files made without this code: sox writes the PCM (and its float reference), wavpack -f compresses
    it; a constant 0.5 mix is written here as a plain WAV first. */
bool makeWavpackFiles(const std::string& folder)
{
    const std::string tones =
        "sine 440 sine 550 sine 660 sine 770 sine 880 sine 990 sine 1100 sine 1210 sine 1320 sine 1430";
    const std::string eight = "sine 440 sine 550 sine 660 sine 770 sine 880 sine 990 sine 1100 sine 1210";
    std::vector<std::uint8_t> w;
    putText(w, "RIFF");
    // The RIFF size is 36 header bytes plus the data: 4800 frames of 10 channels at 2 bytes, 20
    // bytes a frame, 96000 in all. The loop below writes the matching 48000 samples.
    put32(w, 36 + 4800 * 20);
    putText(w, "WAVEfmt ");
    put32(w, 16);
    put16(w, 1);
    put16(w, 10);
    put32(w, 48000);
    put32(w, 48000 * 20);
    put16(w, 20);
    put16(w, 16);
    putText(w, "data");
    put32(w, 4800 * 20);
    // 16384 / 32768 is exactly 0.5, so the decoded value can be compared without a tolerance.
    for (int i = 0; i < 48000; ++i)
        put16(w, 16384);
    writeFile(folder + "/half.wav", w);
    bool ok = run("wavpack -q -f -y '" + folder + "/half.wav' -o '" + folder + "/half.wv'");
    for (const auto& [name, channels, bits, synth] :
         {std::tuple<std::string, int, int, std::string>{"ten", 10, 16, tones},
          {"ten24", 10, 24, tones},
          {"ten8", 10, 8, tones},
          {"ten32", 10, 32, tones},
          {"eight", 8, 16, eight}})
    {
        const std::string wav = "'" + folder + "/" + name + ".wav'";
        // WAV keeps 8-bit samples unsigned.
        const std::string encoding = bits == 8 ? "unsigned-integer" : "signed-integer";
        // The chain stops at the first command that fails, and ok stays false for the remaining
        // files. The float reference is made from the WAV, not from the compressed file, so it
        // does not depend on WavPack decoding.
        ok = ok &&
             run("sox -D -n -r 48000 -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
                 " -e " + encoding + " -t wavpcm " + wav + " synth 1.0 " + synth + " vol 0.5") &&
             run("wavpack -q -f -y " + wav + " -o '" + folder + "/" + name + ".wv'") &&
             run("sox " + wav + " -t f32 '" + folder + "/" + name + ".f32'");
    }
    return ok;
}

class QlnFiles : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp skips the test body, so no test runs on files that could not be
    // made.
    void SetUp() override { ASSERT_FALSE(folder().empty()); }

    static const std::string& folder()
    {
        // The static local runs the making step once per process, however many tests ask for the
        // folder.
        static const std::string made = sharedFiles("wavpack-2", &makeWavpackFiles);
        return made;
    }
    static std::string path(const std::string& name) { return folder() + "/" + name; }

    /** The header with the given channel count, then the WavPack file. */
    static std::vector<std::uint8_t> qln(const std::string& wvName, unsigned channels = 10)
    {
        std::vector<std::uint8_t> b;
        putText(b, "qlwp");
        put16(b, channels);
        put16(b, 8);
        put16(b, 2);
        // Tag and three 16-bit fields take 10 bytes; zeros pad the header to 42, where the WavPack
        // data starts. The channel count in the header is independent of the file's own, so tests
        // can make them disagree.
        b.resize(42, 0);
        const auto wv = readFile(path(wvName));
        b.insert(b.end(), wv.begin(), wv.end());
        return b;
    }

    ScratchFolder scratch;
};

} // namespace

TEST_F(QlnFiles, DecodesToTheSourcePcm)
{
    writeFile(scratch.path("ten.qln"), qln("ten.wv"));
    auto made = createDecoder(scratch.path("ten.qln"), 2048, 0.0f);
    ASSERT_EQ(made.code, EngineError::Success);
    AudioFormatDecoder& d = *made.decoder;
    EXPECT_STREQ(d.getName(), "qln");
    EXPECT_EQ(d.getNumChannels(), 10);
    EXPECT_EQ(d.getChannelLayout(), 0);
    EXPECT_EQ(d.getNumFrames(), 48000u);
    EXPECT_EQ(d.getBitDepth(), 16);
    EXPECT_EQ(d.getOutputSampleRate(), 48000.0f); // output rate 0: the file's own
    EXPECT_DOUBLE_EQ(d.getDurationMs(), 1000.0);
    const auto reference = readFloats(path("ten.f32"));
    EXPECT_EQ(decodeAll(d, 2048 * 10), reference);

    // Seeking happens after the stream was read to its end, so it also shows that the decoder can
    // go back and deliver again.
    ASSERT_EQ(d.seekToFrame(24000), EngineError::Success);
    std::vector<float> out(100);
    ASSERT_EQ(d.decode(out.data(), 100), 100u);
    // Frame 24000 of 10 channels starts at sample 240000 of the interleaved reference; the 100
    // samples read are 10 frames.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + 240000));
}

// The file lies between 1000 bytes of 'j' and 500 of 'k', and the stream is limited to its range.
// Offsets in the decoder must be relative to that window, or filler bytes would be read as data.
TEST_F(QlnFiles, ReadsInsideAFileWindow)
{
    auto pack = std::vector<std::uint8_t>(1000, 'j');
    const auto file = qln("ten.wv");
    pack.insert(pack.end(), file.begin(), file.end());
    pack.insert(pack.end(), 500, 'k');
    writeFile(scratch.path("pack.bin"), pack);
    FileStream window(scratch.path("pack.bin"), IOStream::Read, 1000, file.size());
    DecoderQln d(&window, false, 1024, 0.0f);
    EXPECT_EQ(decodeAll(d, 10240), readFloats(path("ten.f32")));
}

TEST_F(QlnFiles, ResamplesTo44100)
{
    writeFile(scratch.path("ten.qln"), qln("ten.wv"));
    auto made = createDecoder(scratch.path("ten.qln"), 1024, 44100.0f);
    ASSERT_EQ(made.code, EngineError::Success);
    const auto out = decodeAll(*made.decoder, 10240);
    // The linear converter's last output may fall one frame short of the truncated length; decoding then
    // ends by the end-of-decode rule.
    EXPECT_NEAR(static_cast<double>(out.size()), 441000.0, 10.0);
    // Output comes in whole frames of 10 samples even where the length is one frame short.
    EXPECT_EQ(out.size() % 10, 0u);
    // The last channel carries the 1430 Hz tone at volume 0.5. Finding that amplitude there shows
    // that resampling kept both the level and the channel order.
    EXPECT_NEAR(toneAmplitude(out, 10, 9, 1430.0, 44100.0), 0.5, 0.01);
}

TEST_F(QlnFiles, DepthsAndChannelCounts)
{
    // Only 10 channels in both the header and the file are accepted: eight channels are refused
    // even when both agree, and so is a 10-channel file whose header says 8. At 32 bits the file
    // is refused for its depth.
    struct Case
    {
        const char* wv;
        unsigned headerChannels;
        int bits; // 0: refused
        const char* reference;
    } cases[] = {
        // Other depths than the suite's 16 bits decode at their own full scale, as sox reads them.
        {"ten24.wv", 10, 24, "ten24.f32"}, {"ten8.wv", 10, 8, "ten8.f32"}, {"ten32.wv", 10, 0, nullptr},
        {"eight.wv", 10, 0, nullptr},      {"eight.wv", 8, 0, nullptr},    {"ten.wv", 8, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.wv) + " " + std::to_string(c.headerChannels));
        const auto bytes = qln(c.wv, c.headerChannels);
        MemStream m(bytes.data(), 0, bytes.size());
        if (c.bits == 0)
        {
            EXPECT_THROW(DecoderQln(&m, false, 1024, 0.0f), FileException);
            continue;
        }
        DecoderQln d(&m, false, 1024, 0.0f);
        EXPECT_EQ(d.getBitDepth(), c.bits);
        const auto reference = readFloats(path(c.reference));
        const auto out = decodeAll(d, 10240);
        ASSERT_EQ(out.size(), reference.size());
        EXPECT_EQ(out, reference);
    }
}

TEST_F(QlnFiles, ConstantHalfDecodesExactly)
{
    const auto bytes = qln("half.wv");
    MemStream m(bytes.data(), 0, bytes.size());
    DecoderQln d(&m, false, 2048, 0.0f);
    const auto out = decodeAll(d, 20480);
    ASSERT_EQ(out.size(), 48000u);
    // The assert stops at the first wrong sample, where an expect could print up to 48000
    // failures.
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
}

TEST_F(QlnFiles, ProbeAndHostileStreams)
{
    const auto good = qln("ten.wv");
    auto badTag = good;
    badTag[0] = 'Q';
    MemStream g(good.data(), 0, good.size()), b(badTag.data(), 0, badTag.size());
    EXPECT_TRUE(DecoderQln::probe(g));
    EXPECT_FALSE(DecoderQln::probe(b));
    // The probe reads from the stream and moves its position, so it is put back to the start; the
    // constructor then fails on the tag itself and not on a wrong offset.
    b.setPosition(0);
    EXPECT_THROW(DecoderQln(&b, false, 1024, 0.0f), FileException);
    // The tag alone is enough for the probe; the decoder refuses it.
    const std::vector<std::uint8_t> tagOnly = {'q', 'l', 'w', 'p'};
    MemStream t(tagOnly.data(), 0, tagOnly.size());
    EXPECT_TRUE(DecoderQln::probe(t));
    t.setPosition(0);
    EXPECT_THROW(DecoderQln(&t, false, 1024, 0.0f), FileException);

    // Cut anywhere (in the header, in the first block, between and inside later blocks): refused, or
    // decodes no more than the file holds, and ends.
    for (std::size_t cut : {std::size_t{10}, std::size_t{41}, std::size_t{60}, std::size_t{200},
                            good.size() / 3, good.size() / 2, good.size() - 7})
    {
        SCOPED_TRACE(cut);
        MemStream m(good.data(), 0, cut);
        try
        {
            DecoderQln d(&m, false, 1024, 0.0f);
            // The full file is 48000 frames of 10 channels, 480000 samples, so a cut one may not
            // give more. Only FileException counts as a refusal; another exception fails the test.
            EXPECT_LE(decodeAll(d, 10240, 1000).size(), 480000u);
        }
        catch (const FileException&)
        {
        }
    }
}
