// The .qln writer: its header, its WavPack stream as wvunpack reads it, clamping and the declared length.
#include "QlnEncoder.h"
#include "AudioCheck.h"
#include "BuiltInEncoders.h"
#include "OutputFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace QlnWriterTest
{
// Known signals are encoded to .qln files, the header is cut off, and wvunpack turns the remaining
// WavPack stream into a WAV that is compared with the input. The two signal functions depend on
// channel and frame index alone, so a test can recompute any wanted sample instead of storing the
// input. encode runs one job to its end and returns its result, and unpack does the stripping and
// reading back. Around this path the tests check the header bytes, the conversion of single
// samples at full scale, lengths after resampling and a target that cannot be written.
float spatialSignal(int c, juce::int64 i)
{
    return 0.6f * static_cast<float>(std::sin(0.01 * (c + 1) * static_cast<double>(i)));
}

// One channel is a constant 0.3 and the other a cosine that starts at -0.45, while the spatial
// sines start at 0. Swapped channels therefore differ from the first frame on.
float headlockedSignal(int c, juce::int64 i)
{
    return c == 0 ? 0.3f : -0.45f * static_cast<float>(std::cos(0.003 * static_cast<double>(i)));
}

// Either reader may be null. The readers stay with the caller and must outlive the call, which
// runs the whole job before it returns. Registration is repeated on every call, so each test also
// works when run alone.
Encoder::RunResult encode(OutputFormatType type, juce::AudioFormatReader* spatial,
                          juce::AudioFormatReader* headlocked, const juce::File& output)
{
    registerBuiltInEncoders();
    Encoder::InitParams params;
    params.spatial = spatial;
    params.headlocked = headlocked;
    params.outputPath = output.getFullPathName();
    std::unique_ptr<Encoder> job(makeOutputFormat(type).create(params));
    return job->runNow();
}

/** The WavPack stream of a .qln file, unpacked by wvunpack into a WAV. */
Audio unpack(const TempFolder& temp, const juce::File& qln)
{
    juce::MemoryBlock bytes;
    qln.loadFileAsData(bytes);
    const juce::File wv = temp.file(qln.getFileNameWithoutExtension() + ".wv");
    wv.replaceWithData(static_cast<const char*>(bytes.getData()) + QlnEncoder::headerSize,
                       bytes.getSize() - QlnEncoder::headerSize);
    const juce::File wav = temp.file(qln.getFileNameWithoutExtension() + "-unpacked.wav");
    std::string out;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure the output of wvunpack is shown and the function goes on to read the WAV.
    EXPECT_EQ(run({"/usr/bin/wvunpack", "-q", "-y", wv.getFullPathName().toStdString(), "-o",
                   wav.getFullPathName().toStdString()},
                  &out),
              0)
        << out;
    return readWav(wav);
}

TEST(QlnEncoder, HeaderThenAWavpackStreamThatWvunpackReadsBackWithin16BitRounding)
{
    TempFolder temp;
    const int length = 30000;
    SyntheticReader spatial(8, 48000, length, spatialSignal);
    SyntheticReader headlocked(2, 48000, length, headlockedSignal);
    struct Case
    {
        const char* name;
        juce::AudioFormatReader* spatial;
        juce::AudioFormatReader* headlocked;
    };
    // Both cases share the same reader objects, so the second run has to read the headlocked input
    // from its start again.
    for (const Case& test :
         {Case{"both", &spatial, &headlocked}, Case{"headlocked-only", nullptr, &headlocked}})
    {
        SCOPED_TRACE(test.name);
        const juce::File qln = temp.file(juce::String(test.name) + ".qln");
        ASSERT_EQ(encode(8, test.spatial, test.headlocked, qln), Encoder::RunResult::finished);

        juce::MemoryBlock bytes;
        qln.loadFileAsData(bytes);
        // The checks below read up to byte 45, so the file must be longer than that before they
        // run.
        ASSERT_GT(bytes.getSize(), 46u);
        const auto* b = static_cast<const unsigned char*>(bytes.getData());
        // The same ten bytes are expected in both cases, even though the second has no spatial
        // input; its eight spatial channels are still written, as silence.
        const unsigned char expected[10] = {'q', 'l', 'w', 'p', 10, 0, 8, 0, 2, 0};
        EXPECT_TRUE(std::equal(expected, expected + 10, b));
        EXPECT_TRUE(std::all_of(b + 10, b + 42, [](unsigned char x) { return x == 0; }));
        EXPECT_EQ(std::string(b + 42, b + 46), "wvpk");

        const Audio audio = unpack(temp, qln);
        ASSERT_EQ(audio.channels.size(), 10u);
        EXPECT_EQ(audio.rate, 48000);
        EXPECT_EQ(audio.bitsPerSample, 16u);
        ASSERT_EQ(audio.frames(), static_cast<size_t>(length));
        double worst = 0;
        for (int c = 0; c < 10; ++c)
            for (int i = 0; i < length; ++i)
            {
                const float want = c < 8 ? (test.spatial != nullptr ? spatialSignal(c, i) : 0.0f)
                                         : headlockedSignal(c - 8, i);
                worst = std::max(
                    worst, std::abs(static_cast<double>(
                                        audio.channels[static_cast<size_t>(c)][static_cast<size_t>(i)]) -
                                    want));
            }
        // Cutting a sample to 16 bits can cost almost one whole step of 1/32768, so the limit is a
        // full step and not half of one. The extra 1e-7 covers float arithmetic.
        EXPECT_LE(worst, 1.0 / 32768.0 + 1e-7);
    }
}

TEST(QlnEncoder, FullScaleSamplesClampInsteadOfWrapping)
{
    struct Case
    {
        float in;
        std::int32_t out;
    };
    // 1.0 would scale to 32768, one more than 16 bits hold, so it must stop at 32767. -0.99999
    // scales to about -32767.67 and must give -32767: the fraction is dropped toward zero, not
    // rounded. NaN must become silence.
    for (const Case& c : {Case{1.0f, 32767}, Case{1.5f, 32767}, Case{-1.0f, -32768}, Case{-2.0f, -32768},
                          Case{0.5f, 16384}, Case{-0.99999f, -32767}, Case{1e-6f, 0}, Case{NAN, 0}})
        EXPECT_EQ(toQlnSample(c.in), c.out) << c.in;

    TempFolder temp;
    SyntheticReader full(8, 48000, 4800, [](int c, juce::int64) { return c % 2 == 0 ? 1.0f : -1.0f; });
    const juce::File qln = temp.file("full.qln");
    ASSERT_EQ(encode(8, &full, nullptr, qln), Encoder::RunResult::finished);
    const Audio audio = unpack(temp, qln);
    // The loop leaves out 100 frames at both ends, where a constant signal starts and stops
    // abruptly. Multiplying by the channel's sign makes every good sample positive, so one that
    // wrapped round would come out negative.
    ASSERT_EQ(audio.channels.size(), 10u);
    // The resampler's ripple may take a sample a little below full scale, never past it to the other sign.
    for (int c = 0; c < 8; ++c)
        for (size_t i = 100; i + 100 < audio.frames(); ++i)
            ASSERT_GT(audio.channels[static_cast<size_t>(c)][i] * (c % 2 == 0 ? 1.0f : -1.0f), 0.99f)
                << c << " " << i;
}

TEST(QlnEncoder, DeclaresTheLengthItWritesAlsoAfterResampling)
{
    TempFolder temp;
    struct Case
    {
        double inputRate;
        OutputFormatType type;
        int fileRate;
        long long length, expected;
    };
    // 20000 frames from 44100 to 48000 Hz are 21768.7, which must end up as 21769. From 48000 to
    // 44100 Hz they are exactly 18375.
    for (const Case& c : {Case{48000, 8, 48000, 20000, 20000}, Case{44100, 8, 48000, 20000, 21769},
                          Case{48000, 7, 44100, 20000, 18375}})
    {
        SCOPED_TRACE(c.inputRate);
        SyntheticReader spatial(8, c.inputRate, c.length, spatialSignal);
        const juce::File qln =
            temp.file("r" + juce::String(c.type) + "-" + juce::String(c.inputRate) + ".qln");
        ASSERT_EQ(encode(c.type, &spatial, nullptr, qln), Encoder::RunResult::finished);

        juce::MemoryBlock bytes;
        qln.loadFileAsData(bytes);
        const juce::File wv = temp.file("r.wv");
        wv.replaceWithData(static_cast<const char*>(bytes.getData()) + 42, bytes.getSize() - 42);
        std::string info;
        // With -s wvunpack only prints a summary of the stream, so this looks at what the file
        // declares; unpack below counts the frames it really holds.
        ASSERT_EQ(run({"/usr/bin/wvunpack", "-s", wv.getFullPathName().toStdString()}, &info), 0) << info;
        EXPECT_NE(info.find(juce::String(c.fileRate).toStdString() + " Hz"), std::string::npos) << info;
        const std::string duration = "duration:";
        const Audio audio = unpack(temp, qln);
        EXPECT_EQ(audio.rate, c.fileRate);
        EXPECT_EQ(audio.frames(), static_cast<size_t>(c.expected));
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    }
}

TEST(QlnEncoder, ATargetThatCannotBeWrittenFailsAndLeavesNothing)
{
    TempFolder temp;
    SyntheticReader spatial(8, 48000, 2000, spatialSignal);
    // The parent folder is named but not created, so the job must give up while preparing, before
    // any audio is encoded.
    const juce::File qln = temp.file("missing-folder").getChildFile("x.qln");
    EXPECT_EQ(encode(8, &spatial, nullptr, qln), Encoder::RunResult::notPrepared);
    EXPECT_FALSE(qln.exists());
}

} // namespace QlnWriterTest
