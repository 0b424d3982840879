/*
 * Checks the WAV decoder in two ways: on files made by ffmpeg and sox, compared with a reference
 * decode, and on byte vectors built in memory with chosen header fields. The fixture supplies the
 * tool-made files, which are opened by path through the registry's factory, so a refusal arrives
 * there as a result code. The in-memory tests construct the decoder on a stream that the test
 * keeps alive, so a refusal arrives as an exception. Both then drain the decoder and check
 * samples, counts, positions and end flags.
 */
#include "decoders/DecoderWav.h"
#include "DecoderTestSupport.h"
#include "TestFiles.h"
#include "engine/EngineExceptions.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace QLN;
using namespace QLN::test;

namespace
{

/** Files written by ffmpeg (one run writes them all) and sox, with sox's own float decode of each as the
    reference (sox and ffmpeg agree to the bit on 16- and 24-bit integers). */
bool makeWavFiles(const std::string& folder)
{
    // The single quotes keep the shell from splitting a folder name that contains spaces.
    const auto p = [&](const char* name) { return "'" + folder + "/" + name + "'"; };
    const std::string sine = "-f lavfi -i sine=frequency=997:sample_rate=44100:duration=0.2 ";
    // Input 0 is 0.1 s at 48 kHz, so 4,800 frames; input 1 is 0.2 s at 44.1 kHz, so 8,820 frames.
    // The tests expect these counts.
    bool ok = run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 " + sine +
                  "-map 0 -ac 2 -c:a pcm_s16le " + p("s16.wav") + " -map 1 -ac 2 -c:a pcm_s24le " +
                  p("s24.wav") + " -map 0 -c:a pcm_s32le " + p("s32.wav") + " -map 0 -c:a pcm_f32le " +
                  p("extensible-float.wav") + " -map 0 -c:a pcm_u8 " + p("u8.wav")) &&
              run("sox -D -n -r 48000 -c 2 -b 32 -e floating-point -t wavpcm " + p("f32.wav") +
                  " synth 0.1 sine 440 vol 0.5") &&
              run("sox -D -n -r 48000 -c 10 -b 16 " + p("ten.wav") + " synth 0.5 sine 440 vol 0.5");
    // The 8-bit and extensible float files get no reference because the decoder is expected to
    // refuse them.
    for (const char* name : {"s16.wav", "s24.wav", "s32.wav", "f32.wav", "ten.wav"})
        ok = ok && run("sox " + p(name) + " -t f32 '" + folder + "/" + name + ".f32'");
    return ok;
}

class WavFiles : public ::testing::Test
{
  protected:
    // A fatal failure here keeps the test body from running without its input files.
    void SetUp() override { ASSERT_FALSE(folder().empty()); }

    static const std::string& folder()
    {
        // The static is set on first use, so the tests in one process share one folder and the
        // tools are not asked for the files again.
        static const std::string made = sharedFiles("wav-1", &makeWavFiles);
        return made;
    }
    static std::string path(const std::string& name) { return folder() + "/" + name; }
    static std::vector<float> reference(const std::string& name) { return readFloats(path(name + ".f32")); }

    // Holds the files a test alters or writes itself, which keeps the shared folder unchanged for
    // the others.
    ScratchFolder scratch;
};

/** A minimal WAV: "fmt " with the given fields (16 bytes, tag 1 unless said), then extra chunks, then
    "data" with the given declared size and bytes. */
std::vector<std::uint8_t> wav(int channels, std::uint32_t rate, int bits, std::uint32_t dataSize,
                              const std::vector<std::uint8_t>& data, unsigned tag = 1,
                              const std::vector<std::uint8_t>& between = {})
{
    std::vector<std::uint8_t> b;
    putText(b, "RIFF");
    // The RIFF size stays 0, so the accepted cases also show that the decoder does not depend on
    // it.
    put32(b, 0);
    putText(b, "WAVE");
    putText(b, "fmt ");
    put32(b, 16);
    put16(b, tag);
    put16(b, static_cast<unsigned>(channels));
    put32(b, rate);
    // Bytes per second, then bytes per frame: mono 24-bit at 48 kHz gives 144,000 and 3. With 0
    // channels both become 0.
    put32(b, rate * static_cast<std::uint32_t>(channels * bits / 8));
    put16(b, static_cast<unsigned>(channels * bits / 8));
    put16(b, static_cast<unsigned>(bits));
    b.insert(b.end(), between.begin(), between.end());
    putText(b, "data");
    // Written as given and not taken from the vector, so a test can claim more bytes than follow.
    // No pad byte is added after data of odd length.
    put32(b, dataSize);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::unique_ptr<DecoderWav> direct(const std::vector<std::uint8_t>& bytes, MemStream& s, int block = 64,
                                   float rate = 0)
{
    (void)bytes;
    // The decoder does not own the stream, so s must outlive it. A rate of 0 keeps the file's own
    // rate.
    return std::make_unique<DecoderWav>(&s, false, block, rate);
}

} // namespace

TEST_F(WavFiles, OutsideFilesDecodeSampleForSample)
{
    // What the tools write: ffmpeg 16-bit (with a LIST chunk), 24-bit and 32-bit (extensible); sox plain
    // float (18-byte fmt and a fact chunk) and 10 channels of 16 bits (extensible, fact chunk).
    struct Case
    {
        const char* name;
        int channels, bits;
        // Counted in frames, not samples: ten.wav lasts 0.5 s at 48 kHz, which is 24,000 frames
        // but 240,000 floats when decoded.
        std::uint64_t frames;
        ChannelLayout layout;
    } cases[] = {
        {"s16.wav", 2, 16, 4800, 28}, {"s24.wav", 2, 24, 8820, 28},  {"s32.wav", 1, 32, 4800, 27},
        {"f32.wav", 2, 32, 4800, 28}, {"ten.wav", 10, 16, 24000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> expected = reference(c.name);
        auto made = createDecoder(path(c.name), 1024, 0.0f);
        ASSERT_EQ(made.code, EngineError::Success);
        AudioFormatDecoder& d = *made.decoder;
        EXPECT_STREQ(d.getName(), "wave");
        EXPECT_EQ(d.getNumChannels(), c.channels);
        EXPECT_EQ(d.getBitDepth(), c.bits);
        EXPECT_EQ(d.getNumFrames(), c.frames);
        EXPECT_EQ(d.getChannelLayout(), c.layout);
        EXPECT_EQ(d.getNativeBlockFrames(), 1024);
        EXPECT_EQ(d.getOutputSampleRate(), d.getNativeSampleRate());
        // Calls of 1000 frames do not line up with the native block of 1024, so the result must
        // not depend on the two being equal.
        const auto ours = decodeAll(d, 1000 * c.channels);
        ASSERT_EQ(ours.size(), expected.size());
        EXPECT_TRUE(d.isEndOfStream());
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            // For 24 bits the reference is first turned back into its integer. Integer 1 is
            // 1/8388608 there; multiplied by 8388608 it is 1 again, and the engine's scale then
            // gives the exact float to expect.
            float e = expected[i];
            if (c.bits ==
                24) // the reference divides by 2^23 (exact); the engine multiplies by its 24-bit scale
                e = static_cast<float>(std::lround(expected[i] * 8388608.0)) * 1.19209304e-07f;
            // The tolerance is just above 2^-24 (about 5.96e-8), one step of a 25-bit sample. The
            // name is tested as well because f32.wav also has 32 bits but must match exactly.
            if (c.bits == 32 && std::string(c.name) == "s32.wav") // sox keeps 25 bits of a 32-bit integer
                ASSERT_NEAR(ours[i], e, 6e-8) << "sample " << i;
            else
                ASSERT_EQ(ours[i], e) << "sample " << i;
        }
    }
    auto s16 = createDecoder(path("s16.wav"), 1024, 0.0f);
    EXPECT_DOUBLE_EQ(s16.decoder->getDurationMs(), 100.0);
}

TEST_F(WavFiles, AnOddSizedChunkIsSkippedWithItsPadByte)
{
    auto bytes = readFile(path("s16.wav"));
    const std::string text(bytes.begin(), bytes.end());
    // Searched for, not assumed at offset 36, because ffmpeg puts a LIST chunk ahead of the data.
    const std::size_t data = text.find("data");
    ASSERT_NE(data, std::string::npos);
    std::vector<std::uint8_t> junk;
    putText(junk, "junk");
    // The size says 3 but four bytes follow, the last being the pad byte that RIFF requires after
    // an odd chunk. A reader that skipped only 3 would look for the next tag one byte early and
    // miss "data".
    put32(junk, 3);
    junk.insert(junk.end(), {'a', 'b', 'c', 0});
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(data), junk.begin(), junk.end());
    writeFile(scratch.path("odd.wav"), bytes);
    auto plain = createDecoder(path("s16.wav"), 512, 0.0f);
    auto odd = createDecoder(scratch.path("odd.wav"), 512, 0.0f);
    ASSERT_EQ(odd.code, EngineError::Success);
    EXPECT_EQ(decodeAll(*odd.decoder, 1024), decodeAll(*plain.decoder, 1024));
}

TEST_F(WavFiles, ADataSizePastTheEndOfTheFileCountsWhatTheFileHolds)
{
    // ffmpeg writing to a pipe cannot go back to write the sizes (0xFFFFFFFF stays); sox's file cut in
    // half stands for a writer killed mid-write. ffprobe's frame count and sox's decode are the references.
    const std::string piped = scratch.path("piped.wav"), cut = scratch.path("cut.wav");
    ASSERT_TRUE(run("(ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.25 -ac 2 "
                    "-c:a pcm_s16le -f wav - > '" +
                    piped + "')"));
    ASSERT_TRUE(run("sox -D -n -r 44100 -c 2 -b 16 -t wavpcm '" + scratch.path("whole.wav") +
                    "' synth 1 sine 997 vol 0.5"));
    auto whole = readFile(scratch.path("whole.wav"));
    // One second is 44,100 frames, so the file has 176,444 bytes. Half is 88,222, rounded down to
    // 88,220; less the header that leaves 22,044 frames. Rounding the total works because 44 is
    // itself a multiple of 4.
    whole.resize(whole.size() / 2 / 4 * 4); // after the 44-byte header, whole frames of 4 bytes
    writeFile(cut, whole);
    for (const std::string& file : {piped, cut})
    {
        SCOPED_TRACE(file);
        // For WAV the stream's time base is one sample period, so duration_ts is the frame count.
        ASSERT_TRUE(run("(ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 '" + file +
                        "' > '" + file + ".frames')"));
        const auto text = readFile(file + ".frames");
        const std::uint64_t frames = std::stoull(std::string(text.begin(), text.end()));
        ASSERT_TRUE(run("sox '" + file + "' -t f32 '" + file + ".f32'"));
        std::vector<float> expected = readFloats(file + ".f32");
        // Both files are stereo, hence two floats per frame.
        expected.resize(static_cast<std::size_t>(frames) *
                        2); // sox also gives the last frame's whole samples

        auto made = createDecoder(file, 1024, 0.0f);
        ASSERT_EQ(made.code, EngineError::Success);
        AudioFormatDecoder& d = *made.decoder;
        // The count must come from the bytes present, although both headers claim more.
        EXPECT_EQ(d.getNumFrames(), frames);
        EXPECT_DOUBLE_EQ(d.getDurationMs(), static_cast<double>(frames) / (d.getNativeSampleRate() * 0.001));
        const auto ours = decodeAll(d, 2048);
        EXPECT_TRUE(d.isEndOfStream()) << "the end of the file is the end of the asset";
        ASSERT_EQ(ours.size(), expected.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            float e = expected[i];
            if (d.getBitDepth() ==
                24) // the reference divides by 2^23; the engine multiplies by its 24-bit scale
                e = static_cast<float>(std::lround(expected[i] * 8388608.0)) * 1.19209304e-07f;
            ASSERT_EQ(ours[i], e) << i;
        }
    }
}

TEST_F(WavFiles, ExtensibleFloatAndEightBitAreRefusedAndTheFileClosed)
{
    const int descriptors = openDescriptorCount();
    for (const char* name : {"extensible-float.wav", "u8.wav"})
    {
        SCOPED_TRACE(name);
        auto made = createDecoder(path(name), 256, 0.0f);
        // The decoder's constructor reports these formats with FileException, which the factory
        // maps to this code.
        EXPECT_EQ(made.code, EngineError::OtherFailure);
        EXPECT_EQ(made.decoder, nullptr);
    }
    // A constructor that throws never gets its own destructor run, so a leaked file would show up
    // here.
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST(DecoderWav, ExactValuesAndCounts)
{
    // 0x7FFFFF -> 1.0, 0x800000 -> -1.0000001 (the 1/8388607 scale), 16-bit -32768 -> -1.0.
    std::vector<std::uint8_t> s24 = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
    auto b24 = wav(1, 48000, 24, 9, s24);
    MemStream m24(b24.data(), 0, b24.size());
    auto d24 = direct(b24, m24);
    float out[8] = {};
    // Nine bytes are three samples. Asking for eight returns the three that exist, and the last
    // one, integer 1, yields the scale itself.
    ASSERT_EQ(d24->decode(out, 8), 3u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -8388608.0f * 1.19209304e-07f);
    EXPECT_EQ(out[2], 1.19209304e-07f);

    std::vector<std::uint8_t> s16 = {0x00, 0x80, 0xFF, 0x7F};
    auto b16 = wav(1, 48000, 16, 4, s16);
    MemStream m16(b16.data(), 0, b16.size());
    auto d16 = direct(b16, m16);
    ASSERT_EQ(d16->decode(out, 8), 2u);
    // The 16-bit scale is 1/32768, so negative full scale is exactly -1.0 and positive full scale
    // stays just below 1.0, unlike the 24-bit case above.
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 32767.0f / 32768.0f);

    // 19,200 data bytes of 16-bit stereo at 48 kHz: 4,800 frames, 100 ms.
    auto header = wav(2, 48000, 16, 19200, std::vector<std::uint8_t>(19200, 0));
    MemStream mh(header.data(), 0, header.size());
    auto dh = direct(header, mh);
    EXPECT_EQ(dh->getNumFrames(), 4800u);
    EXPECT_DOUBLE_EQ(dh->getDurationMs(), 100.0);

    // A 600,000,000-byte chunk of 24-bit samples: 200,000,000 samples; read from a pipe, which has no
    // length to bound the claim, reads stop at the end of the stream and decoding ends.
    auto big = wav(1, 48000, 24, 600000000u, s24);
    PipeLikeStream mb(big.data(), 0, big.size());
    auto db = direct(big, mb);
    EXPECT_EQ(db->getNumTotalSamples(), 200000000u);
    // Only the three samples of s24 follow the header, whatever it claims.
    EXPECT_EQ(decodeAll(*db, 64).size(), 3u);
    EXPECT_TRUE(db->isEndOfDecode());
    // The two flags differ here: decoding ended because the bytes ran out, while the claimed count
    // was never reached.
    EXPECT_FALSE(db->isEndOfStream());
}

TEST(DecoderWav, SeeksToTheFrameCountButNotBeyond)
{
    // Ten values in stereo make five frames; frame f holds 2000 * f and 2000 * f + 1000.
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 10; ++i)
        put16(data, static_cast<unsigned>(i * 1000));
    auto b = wav(2, 44100, 16, 20, data);
    MemStream m(b.data(), 0, b.size());
    auto d = direct(b, m);
    // Position 5 is just past the last frame and still a valid target; 6 is not.
    EXPECT_TRUE(d->seekNative(5));
    EXPECT_FALSE(d->seekNative(6));
    ASSERT_EQ(d->seekToFrame(3), EngineError::Success);
    EXPECT_EQ(d->getPosition(), 3u);
    float out[4] = {};
    // Frames 3 and 4 are left, which is four samples, and the first of them is 2000 * 3 = 6000.
    ASSERT_EQ(d->decode(out, 4), 4u);
    EXPECT_EQ(out[0], 6000.0f / 32768.0f);
    EXPECT_EQ(d->seekToFrame(9), EngineError::OtherFailure);
    // The two decoded frames moved the position from 3 to 5, and the refused seek must not leave
    // it at 9.
    EXPECT_EQ(d->getPosition(), 5u);
}

TEST(DecoderWav, HeaderVariantsAndHostileHeaders)
{
    const std::vector<std::uint8_t> two = {1, 0, 2, 0};
    std::vector<std::uint8_t> list;
    putText(list, "LIST");
    put32(list, 4);
    putText(list, "INFO");
    std::vector<std::uint8_t> huge;
    putText(huge, "LIST");
    // This chunk's body starts at offset 44. Adding the size in 32 bits would wrap to 28, back
    // inside the fmt chunk, so a reader could go round in circles instead of refusing.
    put32(huge, 0xFFFFFFF0u);

    auto fmt18 = wav(1, 48000, 16, 4, two);
    // Offset 16 is the low byte of the fmt size, after 12 bytes of RIFF header and the 4-byte tag.
    // Offset 36 is where the 16 bytes of fields end.
    fmt18[16] = 18;                           // fmt size 18 ...
    fmt18.insert(fmt18.begin() + 36, {0, 0}); // ... with an extension size of 0
    auto shortFmt = wav(1, 48000, 16, 4, two);
    shortFmt[16] = 8; // shorter than its own fields
    auto noFmt = wav(1, 48000, 16, 4, two);
    // Keeps just the RIFF header. This is accepted as a file with no frames, while adding a data
    // chunk to it below makes it refused.
    noFmt.resize(12);
    auto dataFirst = noFmt;
    putText(dataFirst, "data");
    put32(dataFirst, 2);
    put16(dataFirst, 5);

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // When false, the constructor must throw FileException; another exception type fails the
        // case.
        bool accepted;
        std::uint64_t frames;
    } cases[] = {
        {"LIST chunk skipped", wav(1, 48000, 16, 4, two, 1, list), true, 2},
        {"18-byte fmt", fmt18, true, 2},
        {"tag 3 with 16 bits reads integers", wav(1, 48000, 16, 4, two, 3), true, 2},
        {"no fmt chunk before the end", noFmt, true, 0},
        {"data before fmt", dataFirst, false, 0},
        {"fmt shorter than its fields", shortFmt, false, 0},
        {"chunk size near 2^32", wav(1, 48000, 16, 4, two, 1, huge), false, 0},
        {"0 channels", wav(0, 48000, 16, 4, two), false, 0},
        {"65535 channels", wav(65535, 48000, 16, 4, two), false, 0},
        {"rate 0", wav(1, 0, 16, 4, two), false, 0},
        {"8 bits", wav(1, 48000, 8, 4, two), false, 0},
        {"tag 2", wav(1, 48000, 16, 4, two, 2), false, 0},
        {"not RIFF", std::vector<std::uint8_t>(40, 'x'), false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemStream m(c.bytes.data(), 0, c.bytes.size());
        if (!c.accepted)
        {
            EXPECT_THROW(DecoderWav(&m, false, 64, 0.0f), FileException);
            continue;
        }
        // The output rate equals the rate in the accepted headers, so no conversion changes the
        // number of samples.
        DecoderWav d(&m, false, 64, 48000.0f);
        EXPECT_EQ(d.getNumFrames(), c.frames);
        float out[16];
        // The file without a fmt chunk may report no channels; the expected size is 0 there either
        // way, as it has no frames.
        EXPECT_EQ(decodeAll(d, 16).size(),
                  c.frames * static_cast<std::uint64_t>(std::max(d.getNumChannels(), 1)));
        // A drained decoder must keep returning 0 and not deliver old samples again.
        EXPECT_EQ(d.decode(out, 16), 0u);
    }
    // Every prefix of a valid file either is refused or reads at most its own samples.
    auto full = wav(2, 48000, 16, 8, {1, 0, 2, 0, 3, 0, 4, 0}, 1, list);
    // The full file has 64 bytes, and its 8 data bytes are four samples, hence the limit. Cuts
    // fall inside tags, sizes, fields and samples in turn. An exception other than FileException
    // is not caught here and fails the test.
    for (std::size_t n = 0; n <= full.size(); ++n)
    {
        MemStream m(full.data(), 0, n);
        try
        {
            DecoderWav d(&m, false, 64, 48000.0f);
            EXPECT_LE(decodeAll(d, 16).size(), 4u) << n;
        }
        catch (const FileException&)
        {
        }
    }
    // A rate the converter cannot reach from 48 kHz.
    auto fast = wav(1, 2147483648u, 16, 4, two);
    MemStream mf(fast.data(), 0, fast.size());
    // Caught by hand because the error code matters as well as the type. The rate, 2^31, fits the
    // header field, and the refusal is an EngineErrorException, not the FileException used for bad
    // headers.
    try
    {
        DecoderWav d(&mf, false, 64, 48000.0f);
        FAIL() << "accepted";
    }
    catch (const EngineErrorException& e)
    {
        EXPECT_EQ(e.getError(), EngineError::DecoderNotCreated);
    }
}
