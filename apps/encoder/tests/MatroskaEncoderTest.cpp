// The Matroska Opus encoders and the headset encoder, checked with ffprobe, mkvinfo, mkvextract and ffmpeg.
#include "AudioCheck.h"
#include "BuiltInEncoders.h"
#include "GlaiveEncoder.h"
#include "OutputFormat.h"
#include "OverwriteConfirmation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace MatroskaTest
{
constexpr double pi = juce::MathConstants<double>::pi;

// Sample i of a sine with amplitude 0.2. The rate is fixed at 48000, so readers fed from it must
// declare 48000 too, or the measured frequencies will be off.
float tone(double f, juce::int64 i)
{
    return 0.2f * static_cast<float>(std::sin(2.0 * pi * f * static_cast<double>(i) / 48000.0));
}

// Gives each channel its own frequency: channels 0 to 7 run from 300 to 1070 Hz. A swapped or
// dropped channel then shows up as a missing tone.
double spatialTone(int c)
{
    return 300.0 + 110.0 * c;
}

// Starts above the highest spatial tone, so the pair, at 1300 and 1410 Hz, cannot be mistaken for
// a spatial channel.
double headlockedTone(int c)
{
    return 1300.0 + 110.0 * c;
}

// Gives each test a fresh temporary folder with a small generated video in it. Encoders are
// registered before each test, because the jobs are made through the output format table.
struct MatroskaFixture : ::testing::Test
{
    void SetUp() override
    {
        registerBuiltInEncoders();
        video = temp.file("video.mp4");
        // The clip lasts 2 seconds, longer than the 1.5 seconds (72000 frames) or less of audio
        // used in the tests. An assertion stops the test here if ffmpeg is missing or fails.
        ASSERT_EQ(
            run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=128x64:rate=10",
                 "-t", "2", "-c:v", "mpeg4", video.getFullPathName().toStdString()}),
            0);
    }

    // Runs one encode from start to finish and returns its result. The parameters are taken by
    // value, so the paths set here do not reach the caller's copy, but the readers they point to
    // must outlive the call. Without keep, the job is destroyed before the caller looks at the
    // output.
    Encoder::RunResult encode(OutputFormatType type, Encoder::InitParams params, const juce::String& output,
                              std::unique_ptr<Encoder>* keep = nullptr)
    {
        params.outputPath = output;
        params.videoPath = video.getFullPathName();
        params.ffmpegPath = "/usr/bin/ffmpeg";
        std::unique_ptr<Encoder> job(makeOutputFormat(type).create(params));
        const auto result = job->runNow();
        // This records the encoder's own message but does not stop the test, so callers still
        // assert on the returned result.
        if (result != Encoder::RunResult::finished)
            ADD_FAILURE() << job->getFailureMessage();
        if (keep != nullptr)
            *keep = std::move(job);
        return result;
    }

    // Decodes to 32-bit float so that no integer rounding is added to the levels being measured.
    // No channel option is passed, and the tests index the result by the channel order of the
    // file.
    Audio decodeAudio(const juce::File& mkv)
    {
        const juce::File wav = temp.file(mkv.getFileNameWithoutExtension() + "-decoded.wav");
        EXPECT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", mkv.getFullPathName().toStdString(),
                       "-map", "0:a", "-c:a", "pcm_f32le", wav.getFullPathName().toStdString()}),
                  0);
        return readWav(wav);
    }

    TempFolder temp;
    juce::File video;
};

/** Signed gain of channel c relative to channel ref over the middle of the audio. */
double relativeGain(const Audio& audio, size_t c, size_t ref)
{
    // Projects channel c onto ref: the sum of their products divided by the energy of ref. An
    // inverted copy of ref gives -1 and an unrelated tone gives about 0, so polarity is visible,
    // which a plain amplitude would hide.
    double cross = 0, own = 0;
    // Leaves out 0.2 seconds at both ends, where the codec may not have settled. The bound adds
    // 9600 to i instead of subtracting it from the unsigned frame count, which would wrap for
    // short audio. With 19200 frames or fewer nothing is summed and the result is not a number.
    for (size_t i = 9600; i + 9600 < audio.frames(); ++i)
    {
        cross += static_cast<double>(audio.channels[c][i]) * audio.channels[ref][i];
        own += static_cast<double>(audio.channels[ref][i]) * audio.channels[ref][i];
    }
    return cross / own;
}

// Returns ffprobe's JSON text with the container tags, the stream tags and the few stream fields
// the tests compare.
std::string probe(const juce::File& file)
{
    std::string out;
    run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
         "format_tags:stream=index,codec_name,codec_type,channels,sample_rate:stream_tags", "-of", "json",
         file.getFullPathName().toStdString()},
        &out);
    return out;
}

TEST_F(MatroskaFixture, TenChannelFilesCarryTheMixAndThePairWithTheirThreeTags)
{
    SyntheticReader spatial(8, 48000, 72000, [](int c, juce::int64 i) { return tone(spatialTone(c), i); });
    SyntheticReader headlocked(2, 48000, 72000,
                               [](int c, juce::int64 i) { return tone(headlockedTone(c), i); });
    // Pairs an output type and a video layout with the two words they must produce. The projection
    // goes with the type and the stereo word with the layout.
    struct Case
    {
        OutputFormatType type;
        VideoLayout layout;
        const char* projection;
        const char* stereo;
    };
    for (const Case& c :
         {Case{10, 1, "equirectangular", "mono"}, Case{12, 2, "half_equirectangular", "top-bottom"}})
    {
        SCOPED_TRACE(c.type);
        Encoder::InitParams params;
        params.spatial = &spatial;
        params.headlocked = &headlocked;
        params.videoLayout = c.layout;
        params.focusEnabled = true;
        params.focusSizeDeg = 60;
        params.offFocusLevelDb = -12;
        // Asks for an mp4 name on purpose: the encoder must switch the extension to mkv and leave
        // nothing under the requested name.
        const juce::File asked = temp.file("out" + juce::String(c.type) + ".mp4");
        ASSERT_EQ(encode(c.type, params, asked.getFullPathName()), Encoder::RunResult::finished);
        EXPECT_FALSE(asked.exists());
        const juce::File mkv = asked.withFileExtension("mkv");
        ASSERT_TRUE(mkv.existsAsFile());

        const auto json = juce::JSON::parse(juce::String(probe(mkv)));
        const auto* streams = json["streams"].getArray();
        ASSERT_NE(streams, nullptr);
        ASSERT_EQ(streams->size(), 2);
        // The video stream must come first and the audio second; the checks below depend on that
        // order.
        const auto& v = (*streams)[0];
        const auto& a = (*streams)[1];
        EXPECT_EQ(a["codec_name"].toString(), "opus");
        EXPECT_EQ(static_cast<int>(a["channels"]), 10);
        EXPECT_EQ(a["sample_rate"].toString(), "48000");
        // The same tag name is used twice with different content. At file level it holds the
        // encoder metadata with the focus settings, and on the audio stream it holds the channel
        // layout.
        const juce::String global = json["format"]["tags"]["OMBRA"].toString();
        EXPECT_TRUE(global.contains("<encoder_metadata")) << global;
        // The -12 set in the parameters above must reach the file unchanged.
        EXPECT_TRUE(global.contains("offFocusLevelDB=\"-12\"")) << global;
        const juce::String spherical = v["tags"]["SPHERICAL-VIDEO"].toString();
        EXPECT_TRUE(spherical.contains(juce::String(">") + c.projection + "<")) << spherical;
        EXPECT_TRUE(spherical.contains(juce::String(">") + c.stereo + "<")) << spherical;
        // The layout name counts 8 spatial channels and 2 head-locked ones, matching the ten
        // channels of the stream.
        EXPECT_TRUE(a["tags"]["OMBRA"].toString().contains("value=\"qln_8.2\""));

        // Reads the file again with the Matroska tools, so the tags are not judged by ffprobe
        // alone.
        std::string info;
        ASSERT_EQ(run({"/usr/bin/mkvinfo", mkv.getFullPathName().toStdString()}, &info), 0);
        for (const char* name : {"Name: OMBRA", "Name: SPHERICAL-VIDEO", "Codec ID: A_OPUS"})
            EXPECT_NE(info.find(name), std::string::npos) << name;
        const juce::File tags = temp.file("tags.xml");
        ASSERT_EQ(run({"/usr/bin/mkvextract", mkv.getFullPathName().toStdString(), "tags",
                       tags.getFullPathName().toStdString()}),
                  0);
        auto xml = juce::parseXML(tags);
        ASSERT_NE(xml, nullptr);
        int global_ = 0, perTrack = 0;
        for (auto* tag : xml->getChildWithTagNameIterator("Tag"))
        {
            // A tag belongs to a track when its Targets element names a track UID; otherwise it is
            // counted as applying to the whole file.
            const bool track = tag->getChildByName("Targets") != nullptr &&
                               tag->getChildByName("Targets")->getChildByName("TrackUID") != nullptr;
            for (auto* simple : tag->getChildWithTagNameIterator("Simple"))
            {
                const auto name = simple->getChildElementAllSubText("Name", {});
                if (name == "OMBRA" && !track)
                    ++global_;
                if ((name == "OMBRA" || name == "SPHERICAL-VIDEO") && track)
                    ++perTrack;
            }
        }
        EXPECT_EQ(global_, 1);
        // One is the layout tag on the audio track, the other the spherical tag on the video
        // track.
        EXPECT_EQ(perTrack, 2);

        const Audio audio = decodeAudio(mkv);
        ASSERT_EQ(audio.channels.size(), 10u);
        for (int ch = 0; ch < 10; ++ch)
        {
            // Channels 8 and 9 carry the pair, so channel 8 is expected to hold headlockedTone(0),
            // 1300 Hz. The tolerance is a tenth of the level, because Opus is lossy.
            const double f = ch < 8 ? spatialTone(ch) : headlockedTone(ch - 8);
            EXPECT_NEAR(toneAmplitude(audio.channels[static_cast<size_t>(ch)], f, 48000, 9600, 24000), 0.2,
                        0.02)
                << ch;
        }
    }
}

TEST_F(MatroskaFixture, ElevenChannelFilesCarrySecondOrderAmbixThenTheHeadLockedPair)
{
    // A source on the left and one on the right give Y opposite signs, so a mirrored or inverted Y
    // channel fails in one of the two rounds.
    for (const double az : {pi / 2, -pi / 2})
    {
        SCOPED_TRACE(az);
        // A first-order ambiX plane wave (W Y Z X, SN3D) on the horizon.
        SyntheticReader spatial(4, 48000, 72000,
                                [az](int c, juce::int64 i)
                                {
                                    // At pi/2 the gains are W 1, Y 1, Z 0 and X practically 0. At
                                    // -pi/2 only Y changes, to -1.
                                    const double g[4] = {1.0, std::sin(az), 0.0, std::cos(az)};
                                    return static_cast<float>(g[c]) * tone(500, i);
                                });
        SyntheticReader headlocked(2, 48000, 72000,
                                   [](int c, juce::int64 i) { return tone(headlockedTone(c), i); });
        Encoder::InitParams params;
        params.spatial = &spatial;
        // Format 2 is first-order ambiX, which matches the four channels of this reader.
        params.spatialFormat = 2;
        params.headlocked = &headlocked;
        const juce::File mkv = temp.file(az > 0 ? "left.mkv" : "right.mkv");
        ASSERT_EQ(encode(11, params, mkv.getFullPathName()), Encoder::RunResult::finished);
        const auto json = juce::JSON::parse(juce::String(probe(mkv)));
        EXPECT_TRUE(
            (*json["streams"].getArray())[1]["tags"]["OMBRA"].toString().contains("value=\"ambiX_9.2\""));

        const Audio audio = decodeAudio(mkv);
        ASSERT_EQ(audio.channels.size(), 11u);
        EXPECT_NEAR(toneAmplitude(audio.channels[0], 500, 48000, 9600, 24000), 0.2, 0.02);
        // Gains are taken relative to W, so a common level change does not matter here; the line
        // above has already checked the level of W itself.
        EXPECT_NEAR(relativeGain(audio, 1, 0), std::sin(az), 0.05); // Y / W
        EXPECT_NEAR(relativeGain(audio, 3, 0), 0.0, 0.05);          // X / W
        EXPECT_NEAR(relativeGain(audio, 2, 0), 0.0, 0.05);          // Z / W
        // Channels 4 to 8 hold the second-order components. First-order input has nothing for
        // them, so they must stay close to silent.
        for (size_t ch = 4; ch < 9; ++ch)
            EXPECT_LT(toneAmplitude(audio.channels[ch], 500, 48000, 9600, 24000), 0.02) << ch;
        for (int ch = 9; ch < 11; ++ch)
        {
            EXPECT_NEAR(toneAmplitude(audio.channels[static_cast<size_t>(ch)], headlockedTone(ch - 9), 48000,
                                      9600, 24000),
                        0.2, 0.02)
                << ch;
            // The spatial tone must not leak into the head-locked pair.
            EXPECT_LT(toneAmplitude(audio.channels[static_cast<size_t>(ch)], 500, 48000, 9600, 24000), 0.01)
                << ch;
        }
    }
}

TEST_F(MatroskaFixture, HeadsetFileHasEightChannelsNoTagsAndAValidSideFileForAnyName)
{
    // The reader supplies eight channels, but the headset file keeps the first six and puts the
    // pair behind them.
    SyntheticReader spatial(8, 48000, 72000, [](int c, juce::int64 i) { return tone(spatialTone(c), i); });
    SyntheticReader headlocked(2, 48000, 72000,
                               [](int c, juce::int64 i) { return tone(headlockedTone(c), i); });
    struct Case
    {
        const char* name;
        VideoLayout layout;
        const char* format; // null: no member
    };
    // Layout 2 maps to 3DTB, layout 3 to 3DLR, and layout 1 leaves the format member out. The last
    // name contains quotes and backslashes, which have to be escaped in the side file and come
    // back unchanged as its title.
    for (const Case& c : {Case{"clip", 2, "3DTB"}, Case{"flat", 1, nullptr}, Case{"side", 3, "3DLR"},
                          Case{"say \"hi\" \\ back\\slash", 2, "3DTB"}})
    {
        SCOPED_TRACE(c.name);
        Encoder::InitParams params;
        params.spatial = &spatial;
        params.headlocked = &headlocked;
        params.videoLayout = c.layout;
        const juce::File mkv = temp.file(juce::String(c.name) + ".mkv");
        ASSERT_EQ(encode(3, params, mkv.getFullPathName()), Encoder::RunResult::finished);
        const juce::File side = mkv.withFileExtension("txt");
        std::string out;
        // Python's parser gives a second opinion on the JSON, since JUCE's own reader might accept
        // text that other programs refuse.
        ASSERT_EQ(run({"/usr/bin/python3", "-m", "json.tool", side.getFullPathName().toStdString()}, &out), 0)
            << out;
        const auto json = juce::JSON::parse(side);
        EXPECT_EQ(json["title"].toString(), juce::String(c.name));
        // Testing the type first rules out a number or a string that merely converts to true.
        EXPECT_TRUE(json["is360"].isBool() && static_cast<bool>(json["is360"]));
        EXPECT_EQ(json["audio_encoding"].toString(), "QLN_6_2");
        if (c.format != nullptr)
            EXPECT_EQ(json["format"].toString(), c.format);
        else
            EXPECT_FALSE(json.hasProperty("format"));
        if (c.layout == 2)
        {
            // Compares raw text, because the member order and the indentation are lost once the
            // JSON is parsed.
            EXPECT_TRUE(side.loadFileAsString().startsWith("{\n  \"title\": "));
        }

        const auto probed = juce::JSON::parse(juce::String(probe(mkv)));
        EXPECT_FALSE(probed["format"]["tags"].hasProperty("OMBRA"));
        const Audio audio = decodeAudio(mkv);
        ASSERT_EQ(audio.channels.size(), 8u);
        for (int ch = 0; ch < 8; ++ch)
        {
            // Channel 6 is therefore expected to carry headlockedTone(0), 1300 Hz.
            const double f = ch < 6 ? spatialTone(ch) : headlockedTone(ch - 6);
            EXPECT_NEAR(toneAmplitude(audio.channels[static_cast<size_t>(ch)], f, 48000, 9600, 24000), 0.2,
                        0.02)
                << ch;
        }
    }
}

TEST_F(MatroskaFixture, AnOutputNamedLikeAnOptionIsStillTheOutput)
{
    SyntheticReader headlocked(2, 48000, 24000,
                               [](int c, juce::int64 i) { return tone(headlockedTone(c), i); });
    Encoder::InitParams params;
    params.headlocked = &headlocked;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    // The output must be given as a relative name, since an absolute path starts with a slash and
    // would not look like an option. Changing the working directory makes that name land in the
    // temporary folder.
    ASSERT_TRUE(temp.folder.setAsCurrentWorkingDirectory());
    const auto headset = encode(3, params, "-version.mkv");
    const auto matroska = encode(10, params, "-h.mkv");
    // Restored before the results are checked. The encode helper reports failures without leaving
    // the test, so this line is still reached after a failed run.
    cwd.setAsCurrentWorkingDirectory();
    EXPECT_EQ(headset, Encoder::RunResult::finished);
    EXPECT_EQ(matroska, Encoder::RunResult::finished);
    EXPECT_TRUE(temp.file("-version.mkv").existsAsFile());
    EXPECT_TRUE(temp.file("-version.txt").existsAsFile());
    EXPECT_TRUE(temp.file("-h.mkv").existsAsFile());
}

TEST_F(MatroskaFixture, HeadsetOverwriteDeclinedLeavesEverythingAndRunsNothing)
{
    const juce::File mkv = temp.file("clip.mkv");
    mkv.replaceWithText("old video");
    mkv.withFileExtension("txt").replaceWithText("old side file");
    // Declines every overwrite while the job is being created. It is cleared again before the run,
    // so the answer cannot carry over into other tests.
    setOverwriteQuestion([](const juce::File&) { return false; });
    SyntheticReader headlocked(2, 48000, 24000,
                               [](int c, juce::int64 i) { return tone(headlockedTone(c), i); });
    Encoder::InitParams params;
    params.headlocked = &headlocked;
    params.outputPath = mkv.getFullPathName();
    // The job is built directly because the encode helper would report any result other than
    // finished as a failure.
    std::unique_ptr<Encoder> job(makeOutputFormat(3).create(params));
    setOverwriteQuestion({});
    // A declined job must refuse to start, and both the video and its side file must keep their
    // old text.
    EXPECT_EQ(job->runNow(), Encoder::RunResult::notReady);
    EXPECT_EQ(mkv.loadFileAsString(), "old video");
    EXPECT_EQ(mkv.withFileExtension("txt").loadFileAsString(), "old side file");
}

} // namespace MatroskaTest
