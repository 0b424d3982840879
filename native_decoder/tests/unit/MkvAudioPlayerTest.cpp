// The Matroska audio player with an engine without a device, whose blocks the test pulls between the
// player's updates as a host's render events and an audio device would: the output is compared with the
// engine's rendering of what ffmpeg decodes from the same file.
#include "MkvAudioPlayer.h"
#include "FfmpegFolder.h"
#include "PlayerFixtures.h"

#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace playertest;

namespace
{

// Frames per pulled block; the output is stereo, so buffers hold 2 * kBlock = 2048 floats.
// renderedByEngine() pulls blocks of the same 2048 floats, which keeps the two renderings aligned
// block by block. At 48 kHz a block lasts 1024 / 48 = 21.33 ms.
constexpr int kBlock = 1024;

/** Opens the file in a player without a device; plays it from the start, one update per block, and
    returns the stereo output of `frames` frames. */
std::vector<float> playedByPlayer(const std::string& path, std::size_t frames)
{
    MkvAudioPlayer player(getFfmpegBinFolder());
    if (!player.open(path.c_str(), false, 29))
    {
        ADD_FAILURE() << "the player did not open " << path;
        return {};
    }
    // The first update comes before play() and before the first pull, so the queue already holds
    // audio when block 0 is rendered; starting on an empty queue would shift the output against
    // the reference.
    EXPECT_EQ(player.update(), 1);
    EXPECT_EQ(player.play(), 0);
    std::vector<float> out;
    std::vector<float> block(2 * kBlock);
    // Each turn refills the queue and then drains one block from it. Whole blocks are appended, so
    // the output can run past the request and is cut afterwards: 48001 frames take 47 blocks,
    // 48128 frames, of which the last 127 are dropped.
    while (out.size() < frames * 2)
    {
        player.update();
        EXPECT_EQ(player.getAudioMix(block.data(), 2 * kBlock), QLN::EngineError::Success);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(frames * 2);
    return out;
}

/** The player's output equals the engine's rendering of ffmpeg's decoding (both decode with libopus), to
    within -60 dB of the peak at every sample: a gap or a lost packet is a difference of the signal's size. */
void expectSameAsFfmpegRendered(const std::string& path)
{
    int channels = 0;
    const std::vector<float> decoded = decodedByFfmpeg(path, channels);
    // Guards the division below. An ASSERT_ leaves only this helper, so a caller's loop still goes
    // on to its next file.
    ASSERT_GT(channels, 0);
    const std::size_t frames = decoded.size() / static_cast<std::size_t>(channels);
    ASSERT_GT(frames, 48000u);
    // The reference needs the layout that belongs to the channel count, while playedByPlayer()
    // passes 29 for every file. Equal output therefore also shows that the player, given 29,
    // renders ten channels as layout 0 and eleven as layout 24.
    const ChannelLayout layout = channels == 10 ? 0 : channels == 11 ? 24 : 29;
    const std::vector<float> reference = renderedByEngine(decoded, channels, layout, frames);
    const std::vector<float> played = playedByPlayer(path, frames);
    ASSERT_EQ(played.size(), reference.size());
    double peak = 0.0, worst = 0.0, energy = 0.0;
    std::size_t worstAt = 0;
    // One pass gathers the reference's peak and energy and the largest difference. The index
    // counts interleaved stereo samples, which is why the message halves it to name a frame.
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(reference[i])));
        energy += static_cast<double>(reference[i]) * reference[i];
        const double d = std::fabs(static_cast<double>(played[i]) - reference[i]);
        if (d > worst)
        {
            worst = d;
            worstAt = i;
        }
    }
    // Two silent renderings would meet the comparison below with 0 <= 0, so the reference must
    // have an RMS level above 0.01 first.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(reference.size())), 0.01) << "the rendering is silent";
    // The bound follows the signal: with a peak of 0.5 no sample may differ by more than 0.0005.
    EXPECT_LE(worst, 1e-3 * peak) << "frame " << worstAt / 2 << " of " << frames << " (peak " << peak << ")";
}

} // namespace

// Covers both sides of the encoder's output: isSpatialMkv() must recognise each file, and the
// player must render it like the reference.
TEST(MkvAudioPlayer, TheEncodersFourMatroskaFormatsPlayAsFfmpegDecodesThem)
{
    for (const char* format : {"mkv-360", "mkv-360-ambix-second", "mkv-180", "mkv-180-ambix-second"})
    {
        SCOPED_TRACE(format);
        const std::string file = encoderFile(format);
        // encoderFile() is empty for any format when there is no encoder, so the first turn
        // already skips the whole test.
        if (file.empty())
            GTEST_SKIP() << "the encoder was not built";
        EXPECT_TRUE(MkvAudioPlayer::isSpatialMkv(getFfmpegBinFolder(), file.c_str()));
        expectSameAsFfmpegRendered(file);
    }
}

// These files lack the key that isSpatialMkv() looks for, yet open() must take them: recognising a
// file and playing it are separate decisions.
TEST(MkvAudioPlayer, ForeignFilesWithLongOpusPacketsPlayWithoutGaps)
{
    // A 120 ms packet of ten channels is larger than the queue (4096 frames): what does not fit waits.
    for (const int packetMs : {40, 60, 120})
        for (const char* suffix : {"mka", "mkv"})
        {
            SCOPED_TRACE(std::to_string(packetMs) + " ms, " + suffix);
            const std::string file = foreignFile(packetMs, suffix);
            const auto times = audioPacketTimes(file);
            // The check below reads the second and third packet times, so at least three are
            // needed. It proves that the fixture really has the long packets under test; with
            // short ones the comparison would pass without testing what does not fit the queue.
            ASSERT_GT(times.size(), 2u);
            EXPECT_EQ(times[2] - times[1], packetMs) << "the fixture's packets are not " << packetMs << " ms";
            EXPECT_FALSE(MkvAudioPlayer::isSpatialMkv(getFfmpegBinFolder(), file.c_str())) << "no key";
            expectSameAsFfmpegRendered(file);
        }
}

// Pins down both conditions of isSpatialMkv(): the name ends in ".mkv" in small letters, and a
// metadata key starts with "ombra" in either case. The value of a tag does not count, as the title
// case shows.
TEST(MkvAudioPlayer, WhichFilesCountAsTheSuitesSpatialMatroska)
{
    Scratch scratch;
    const std::string own = encoderFile("mkv-360");
    const std::string tone = "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=1\" -c:a libopus";
    // Writes the same bytes under another name, so a different answer can come only from the name.
    const auto copy = [&](const std::string& from, const std::string& name)
    {
        writeFile(scratch.path(name), readFile(from));
        return scratch.path(name);
    };
    struct Case
    {
        const char* what;
        std::string path;
        bool spatial;
    };
    writeFile(scratch.path("text.mkv"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<Case> cases = {
        {"the key in capitals with more letters",
         ffmpegFile("natdec_key_longer.mkv", tone + " -metadata OMBRA_SPATIAL_MIX=1"), true},
        {"the key in small letters", ffmpegFile("natdec_key_small.mkv", tone + " -metadata ombra=1"), true},
        {"no key", ffmpegFile("natdec_key_none.mkv", tone + " -metadata title=ombra"), false},
        {"the key not at the start", ffmpegFile("natdec_key_inside.mkv", tone + " -metadata XOMBRA=1"),
         false},
        {"a file that does not exist", scratch.path("missing.mkv"), false},
        {"not a Matroska file", scratch.path("text.mkv"), false},
        {"a name shorter than the suffix", "mkv", false},
    };
    // These cases need a file that would be accepted under its own name; without the encoder they
    // are left out and the others still run.
    if (!own.empty())
    {
        cases.push_back({"the encoder's file", own, true});
        cases.push_back({"the suffix in capitals", copy(own, "capitals.MKV"), false});
        cases.push_back({"another suffix", copy(own, "audio.mka"), false});
        cases.push_back({"a suffix that only ends in mkv", copy(own, "audio.xmkv"), false});
    }
    for (const Case& c : cases)
        EXPECT_EQ(MkvAudioPlayer::isSpatialMkv(getFfmpegBinFolder(), c.path.c_str()), c.spatial) << c.what;
    EXPECT_FALSE(MkvAudioPlayer::isSpatialMkv(getFfmpegBinFolder(), nullptr));
    // The encoder's file gets true with the real libraries above, so false here comes from the
    // folder alone.
    EXPECT_FALSE(MkvAudioPlayer::isSpatialMkv("/nonexistent/ffmpeg", own.empty() ? "x.mkv" : own.c_str()))
        << "FFmpeg libraries that cannot be loaded";
}

// A failed open() must name its cause on stderr and leave a player that can still be called: each
// later call reports failure or zero.
TEST(MkvAudioPlayer, OpenFailuresSayWhy)
{
    Scratch scratch;
    writeFile(scratch.path("empty.mkv"), {});
    // The messages are matched as substrings, so those that end in a space leave out the path or
    // error code that follows.
    const struct
    {
        const char* what;
        std::string path;
        ChannelLayout layout;
        const char* message;
    } cases[] = {
        {"eight channels for the ten of layout 0",
         ffmpegFile("natdec_eight.mkv",
                    "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=1\" -ac 8 -c:a "
                    "libopus -metadata OMBRA=1"),
         0, "Incorrect number of channels detected. Expected 10, stream has 8"},
        {"ten channels for the eleven of layout 24", foreignFile(40, "mkv"), 24,
         "Incorrect number of channels detected. Expected 11, stream has 10"},
        {"no audio track",
         ffmpegFile("natdec_video_only.mkv", "-f lavfi -i testsrc=size=64x32:rate=10 -t 1 -c:v mpeg4"), 29,
         "Could not find audio stream in "},
        {"not Opus",
         ffmpegFile("natdec_flac.mkv",
                    "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=1\" -c:a flac"),
         29, "Failed to create opus decoder. Error code: "},
        {"an empty file", scratch.path("empty.mkv"), 29, "Could not open "},
        {"no file", scratch.path("missing.mkv"), 29, "Could not open "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MkvAudioPlayer player(getFfmpegBinFolder());
        // The capture spans open() alone and is ended before the checks, so their own output is
        // not swallowed.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(player.open(c.path.c_str(), false, c.layout));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(player.isOpened());
        EXPECT_EQ(player.update(), 0);
        EXPECT_EQ(player.play(), -1);
        EXPECT_FALSE(player.seek(1000.0));
        EXPECT_EQ(player.getElapsedMs(), 0.0);
        EXPECT_EQ(player.setFocusEnabled(), -1);
    }
}

// Follows one player through start, three seeks, the end of the track and a seek after the end.
// The order matters, since each stage starts from the state the one before it left.
TEST(MkvAudioPlayer, ElapsedTimeRestartsAtTheFirstPacketAfterASeekAndTheEndReachesTheQueue)
{
    std::string file = encoderFile("mkv-360");
    if (file.empty())
        file = foreignFile(40, "mkv");
    const auto times = audioPacketTimes(file);
    MkvAudioPlayer player(getFfmpegBinFolder());
    ASSERT_TRUE(player.open(file.c_str(), false, 29));
    std::vector<float> block(2 * kBlock);
    // Renders the given number of blocks with an update before each, so the elapsed time should
    // advance by blocks * 1024 / 48 ms: 30 blocks make 640 ms, 10 make 213.33 ms.
    const auto pull = [&](int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            player.update();
            player.getAudioMix(block.data(), 2 * kBlock);
        }
    };
    player.update();
    player.play();
    pull(30);
    EXPECT_NEAR(player.getElapsedMs(), 30 * kBlock / 48.0, 1e-3) << "from 0 at the start";

    // The encoder's file lasts 8 s; the foreign one (without the encoder) 4 s.
    const double scale = times.back() >= 6000 ? 1.0 : 0.5;
    // The targets go forward, back and forward again. At half scale they are 2500, 750 and 1500
    // ms, which stay inside the 4 s file.
    for (const double target : {5000.0 * scale, 1500.0 * scale, 3000.0 * scale})
    {
        SCOPED_TRACE(target);
        ASSERT_TRUE(player.seek(target));
        // The elapsed time is read only after this update, once packets from the new position are
        // queued, and before any block is pulled, so it must equal a packet's time exactly.
        EXPECT_EQ(player.update(), 1) << "the queue is refilled from the seek point";
        const double start = player.getElapsedMs();
        // The time of the track's first packet after the seek point (the packet list read by ffprobe).
        const auto first = std::lower_bound(times.begin(), times.end(), static_cast<long long>(target));
        // lower_bound takes the first packet at or after the target: with packets at 2480 and 2520
        // ms, a seek to 2500 starts at 2520.
        ASSERT_NE(first, times.end());
        EXPECT_EQ(start, static_cast<double>(*first));
        pull(10);
        EXPECT_NEAR(player.getElapsedMs(), start + 10 * kBlock / 48.0, 1e-3);
    }

    // Play to the end: the queue is told, and every update from then on says so.
    int result = 1;
    // 2000 blocks are about 42 s of output, far more than either file holds, so a player that
    // never reports the end fails the assertion below instead of looping for ever.
    for (int i = 0; i < 2000 && result != 2; ++i)
    {
        result = player.update();
        player.getAudioMix(block.data(), 2 * kBlock);
    }
    ASSERT_EQ(result, 2);
    EXPECT_TRUE(player.getQueue()->getEndOfStream());
    // 50 blocks are 51200 frames, more than the queue's 4096, so whatever was still queued at the
    // end is played out here. They last 1067 ms, so the elapsed time checked below must also stop
    // with the audio and not count the silence after it.
    for (int i = 0; i < 50; ++i)
    {
        player.getAudioMix(block.data(), 2 * kBlock);
        EXPECT_EQ(player.update(), 2);
    }
    EXPECT_TRUE(player.getQueue()->getEndOfStream());
    EXPECT_NEAR(player.getElapsedMs(), times.back() + 20.0, 150.0) << "the whole track was played";

    // A seek after the end plays again.
    ASSERT_TRUE(player.seek(1000.0));
    // The seek has to undo the end of the stream: update() goes back from 2 to 1 and the queue's
    // end mark is cleared, or the new audio would be taken for a finished track.
    EXPECT_EQ(player.update(), 1);
    player.getAudioMix(block.data(), 2 * kBlock);
    EXPECT_EQ(player.update(), 1);
    EXPECT_FALSE(player.getQueue()->getEndOfStream());
    const double restart = player.getElapsedMs();
    // One block has been pulled since the seek. With packets of at most 40 ms the first starts
    // before 1040 ms, and adding 21.33 ms stays below 1100; a clock that had not restarted would
    // still show the end of the track.
    EXPECT_LT(restart, 1100.0);
    pull(5);
    EXPECT_NEAR(player.getElapsedMs(), restart + 5 * kBlock / 48.0, 1e-3);
}

namespace
{

/** Opens a file and plays it to its end within a bound: false when it neither fails to open nor ends. */
bool opensOrFailsAndEnds(const std::string& path, std::string& err, bool& opened)
{
    MkvAudioPlayer player(getFfmpegBinFolder());
    testing::internal::CaptureStderr();
    opened = player.open(path.c_str(), false, 29);
    err = testing::internal::GetCapturedStderr();
    // A refusal counts as correct only if it left a message on stderr.
    if (!opened)
        return !err.empty();
    std::vector<float> block(2 * kBlock);
    player.play();
    // The bound is 64 s of output for a source of 1 s. Pulling a block after each update frees
    // room in the queue; without it the player could not move on to the end.
    for (int i = 0; i < 3000; ++i)
    {
        if (player.update() == 2)
            return true;
        player.getAudioMix(block.data(), 2 * kBlock);
    }
    err = "still playing after 3000 blocks";
    return false;
}

} // namespace

// Either outcome is accepted for a damaged file, a refusal with a message or playback that ends; a
// hang shows up as the helper's "still playing" error.
TEST(MkvAudioPlayer, HostileFilesFailClearlyOrEndWithoutCrashOrHang)
{
    Scratch scratch;
    const std::string base = ffmpegFile(
        "natdec_hostile_base.mkv",
        "-f lavfi -i "
        "\"aevalsrc='0.2*sin(2*PI*300*t)|0.2*sin(2*PI*410*t)|0.2*sin(2*PI*520*t)|0.2*sin(2*PI*630*t)|"
        "0.2*sin(2*PI*740*t)|0.2*sin(2*PI*850*t)|0.2*sin(2*PI*960*t)|0.2*sin(2*PI*1070*t)|0.2*sin(2*PI*1180*"
        "t)|"
        "0.2*sin(2*PI*1290*t)':s=48000:d=1\" -c:a libopus -mapping_family 255 -metadata OMBRA=1");
    const std::vector<unsigned char> original = readFile(base);
    // Makes sure the header range of 600 bytes used below is only a part of the file.
    ASSERT_GT(original.size(), 1000u);

    // Truncated at the header, in the middle and near the end.
    for (const double fraction : {0.002, 0.05, 0.3, 0.6, 0.95})
    {
        SCOPED_TRACE(fraction);
        const std::string path = scratch.path("truncated.mkv");
        writeFile(path,
                  std::vector<unsigned char>(
                      original.begin(), original.begin() + static_cast<long>(original.size() * fraction)));
        std::string err;
        bool opened = false;
        EXPECT_TRUE(opensOrFailsAndEnds(path, err, opened)) << err;
    }

    // 500 mutations of a seeded generator: bytes overwritten (often in the header and track entry), ranges
    // zeroed or duplicated, and cuts.
    std::mt19937 random(20261217u);
    int opened = 0;
    for (int i = 0; i < 500; ++i)
    {
        std::vector<unsigned char> bytes = original;
        // Kind 0 overwrites bytes within the first 600, kind 1 anywhere, kind 2 fills a range, and
        // kind 3 duplicates a range and sometimes cuts the file.
        const int kind = static_cast<int>(random() % 4);
        const auto position = [&](bool header)
        {
            const std::size_t range = header ? std::min<std::size_t>(bytes.size(), 600) : bytes.size();
            return static_cast<std::size_t>(random() % range);
        };
        if (kind == 0 || kind == 1)
        {
            const int count = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < count; ++k)
                bytes[position(kind == 0)] = static_cast<unsigned char>(random());
        }
        else if (kind == 2)
        {
            const std::size_t at = position(random() % 2 == 0);
            // The length is 1 to 64 bytes, clipped at the end of the file: 40 drawn at 10 bytes
            // before the end fills 10.
            const std::size_t length = std::min<std::size_t>(bytes.size() - at, 1 + random() % 64);
            std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length),
                      static_cast<unsigned char>(random() % 2 == 0 ? 0x00 : 0xFF));
        }
        else
        {
            const std::size_t at = position(false);
            const std::size_t length = std::min<std::size_t>(bytes.size() - at, 1 + random() % 256);
            bytes.insert(bytes.begin() + static_cast<long>(position(false)),
                         bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(at + length));
            // About one in three of these is also cut. The added 1 keeps at least one byte, since
            // position() can be 0.
            if (random() % 3 == 0)
                bytes.resize(position(false) + 1);
        }
        const std::string path = scratch.path("mutated.mkv");
        writeFile(path, bytes);
        std::string err;
        bool played = false;
        const bool ok = opensOrFailsAndEnds(path, err, played);
        EXPECT_TRUE(ok) << "mutation " << i << ": " << err;
        // Counts only files that opened and then reached their end, for the check after the loop.
        if (ok && played)
            ++opened;
        if (!ok)
            writeFile(scratch.path("failed-" + std::to_string(i) + ".mkv"), bytes);
    }
    // Most mutations leave a playable file: the test reaches the decoding, not only the demuxer's checks.
    EXPECT_GT(opened, 100);
}
