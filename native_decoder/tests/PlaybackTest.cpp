// The host plays a frame-code video through the C interface in each mode: after play, pause, seek and a
// resumed play, the texture holds exactly the frame that belongs to the clock.
#include "DecoderHost.h"
#include "TransportPublisher.h"

#include <cmath>
#include <fstream>
#include <unistd.h>

using namespace host;

namespace
{

/** An ALSA setup whose default device cannot be opened: the engine has no audio device, as on a machine
    without sound hardware. Set before anything opens the sound library. */
void withoutAudioDevice(const ScratchFolder& folder)
{
    std::ofstream(folder.path(".asoundrc"))
        << "pcm.!default { type hw; card 97 }\nctl.!default { type hw; card 97 }\n";
    ::setenv("HOME", folder.get().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

/** Render events until the frame for the current (still) time is in the texture; checks it against the
    clock: frame code == (int)(t x fps + 0.5). */
void expectFrameForClock(Host& hostProgram, const char* step)
{
    DecoderLibrary& l = library();
    const float t = l.getTimeSeconds();
    ASSERT_TRUE(hostProgram.renderUntil(0)) << step << ": the frame for " << t << " s never arrived";
    EXPECT_EQ(l.getTimeSeconds(), t) << step << ": the clock moved while held";
    EXPECT_EQ(hostProgram.textureFrame(), frameOf(t, l.getFrameRate())) << step << " at " << t << " s";
}

struct VideoCase
{
    const char* name;
    std::string (*make)();
};

void PrintTo(const VideoCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModeZero : public testing::TestWithParam<VideoCase>
{
};

} // namespace

TEST_P(ModeZero, WithoutAnAudioDeviceTheFreeRunningClockTimesTheFramesThroughPlayPauseSeekAndResume)
{
    ScratchFolder home;
    withoutAudioDevice(home);
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    const std::string video = GetParam().make();
    Host hostProgram;

    // A good audio file, but no device to play it: the free-running clock takes over.
    ASSERT_EQ(l.create(video.c_str(), 0, nullptr, spatialWav().c_str(), 0), 1);
    EXPECT_EQ(l.getAudioAssetDurationMs(), -1.0f);
    EXPECT_EQ(l.getFrameRate(), 30.0f);
    EXPECT_EQ(l.getVideoWidth(), 320);
    EXPECT_EQ(l.getVideoHeight(), 160);
    EXPECT_FLOAT_EQ(l.getDurationSeconds(), 10.0f);

    // The first event asks the server for the frame of the time: not decoded yet (1), or already there when
    // the server was quicker than this thread (0).
    EXPECT_EQ(l.getDecodingState(), 2);
    const int first = hostProgram.renderEvent();
    EXPECT_TRUE(first == 0 || first == 1) << first;
    expectFrameForClock(hostProgram, "start");
    EXPECT_EQ(hostProgram.textureFrame(), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(l.getTimeSeconds(), 0.0f) << "a clock that was never played stays at 0";

    l.play();
    // While it plays, each frame that arrives is the one of the time around the event.
    int checked = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < end)
    {
        const float before = l.getTimeSeconds();
        const int state = hostProgram.renderEvent();
        const float after = l.getTimeSeconds();
        if (state == 0 && frameOf(before, 30) == frameOf(after, 30))
        {
            EXPECT_EQ(hostProgram.textureFrame(), frameOf(after, 30)) << "playing at " << after << " s";
            ++checked;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_GT(checked, 5);
    l.pause();
    EXPECT_GT(l.getTimeSeconds(), 0.6f);
    EXPECT_LT(l.getTimeSeconds(), 1.2f);
    expectFrameForClock(hostProgram, "pause");

    l.seek(7.7f);
    EXPECT_FLOAT_EQ(l.getTimeSeconds(), 7.7f);
    expectFrameForClock(hostProgram, "seek forward");
    EXPECT_EQ(hostProgram.textureFrame(), 231);

    l.seek(1.5f);
    expectFrameForClock(hostProgram, "seek backward");
    EXPECT_EQ(hostProgram.textureFrame(), 45);

    l.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    l.pause();
    EXPECT_GT(l.getTimeSeconds(), 1.9f);
    expectFrameForClock(hostProgram, "resumed play");

    // A frame in the texture stays there: the same target uploads nothing.
    const int uploads = hostProgram.uploads();
    EXPECT_EQ(hostProgram.renderEvent(), 0);
    EXPECT_EQ(hostProgram.uploads(), uploads);
    // Every event gave back the context reference it took.
    EXPECT_EQ(hostProgram.standIn.device.context.references.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Videos, ModeZero,
                         testing::Values(VideoCase{"ffv1", &frameCodeVideo},
                                         VideoCase{"h264", &frameCodeVideoH264}),
                         [](const testing::TestParamInfo<VideoCase>& info)
                         { return std::string(info.param.name); });

TEST(ModeTwo, TheFrameFollowsTheControlPluginsTransportThroughJumpsAndPlay)
{
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    TransportPublisher daw;
    Host hostProgram;
    l.setControlHost("127.0.0.1");
    l.setControlPort(daw.getPort());
    ASSERT_EQ(l.create(frameCodeVideoH264().c_str(), 2, nullptr, nullptr, 0), 1);
    EXPECT_EQ(l.getAudioAssetDurationMs(), -1.0f);

    expectFrameForClock(hostProgram, "stopped at 0");
    EXPECT_EQ(hostProgram.textureFrame(), 0);

    const struct
    {
        double seconds;
        std::int64_t frame;
    } jumps[] = {{2.5, 75}, {7.2, 216}, {1.0, 30}, {9.9, 297}, {0.0, 0}};
    for (const auto& jump : jumps)
    {
        daw.locate(jump.seconds);
        ASSERT_TRUE(mediatest::waitUntil([&] { return std::fabs(l.getTimeSeconds() - jump.seconds) < 1e-4; }))
            << "the transport did not reach " << jump.seconds << " s";
        expectFrameForClock(hostProgram, "jump");
        EXPECT_EQ(hostProgram.textureFrame(), jump.frame);
    }

    daw.locate(3.0);
    daw.setPlaying(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    daw.setPlaying(false);
    const double stoppedAt = daw.seconds();
    ASSERT_TRUE(mediatest::waitUntil([&] { return std::fabs(l.getTimeSeconds() - stoppedAt) < 1e-4; }));
    // The stand-in's transport moved on while it played (by how much depends on how busy the machine is).
    EXPECT_GT(stoppedAt, 3.0);
    expectFrameForClock(hostProgram, "after play");
}

TEST(ModeOne, FramesOfAServerInASecondProcessAndAReconnectionAfterItWasKilled)
{
    const std::string suffix = useUniqueMediaBlocks();
    const std::string block = "OmbraMediaData-" + std::to_string(::geteuid()) + suffix;
    mediatest::BlockNameGuard guard{block};
    DecoderLibrary& l = library();
    const std::string video = frameCodeVideo();
    Host hostProgram;

    ASSERT_EQ(l.create(nullptr, 1, nullptr, nullptr, 0), 0) << "no server yet";
    auto server = std::make_unique<mediatest::Child>(
        std::vector<std::string>{OMBRA_MEDIA_HELPER, "serve", block, video, "7"});
    ASSERT_EQ(server->readLine(), "ready 0");
    ASSERT_EQ(l.create(nullptr, 1, nullptr, nullptr, 0), 1);
    EXPECT_EQ(l.getVideoWidth(), 320);
    EXPECT_EQ(l.getVideoHeight(), 160);
    EXPECT_EQ(l.getTimeSeconds(), 0.0f) << "no time source of its own";

    // The server's owner positions it; the decoder shows the frame it asked for.
    for (const auto& [seconds, frame] : {std::pair{"2.0", 60}, std::pair{"6.5", 195}, std::pair{"0.4", 12}})
    {
        server->send(std::string("seek ") + seconds);
        ASSERT_EQ(server->readLine().rfind("ok", 0), 0u);
        ASSERT_TRUE(hostProgram.renderUntil(0)) << seconds;
        EXPECT_EQ(hostProgram.textureFrame(), frame);
    }

    server->killHard();
    server->wait();
    ASSERT_TRUE(hostProgram.renderUntil(2, std::chrono::milliseconds(5000)))
        << "the dead server was not seen";

    // A restarted server takes the dead one's name; the decoder finds it and shows its frames.
    server = std::make_unique<mediatest::Child>(
        std::vector<std::string>{OMBRA_MEDIA_HELPER, "serve", block, video, "7"});
    ASSERT_EQ(server->readLine(), "ready 0");
    server->send("seek 4.0");
    ASSERT_EQ(server->readLine().rfind("ok", 0), 0u);
    ASSERT_TRUE(hostProgram.renderUntil(0)) << "no reconnection to the restarted server";
    EXPECT_EQ(hostProgram.textureFrame(), 120);
    EXPECT_EQ(hostProgram.standIn.device.context.references.load(), 1);
    server->closeInput();
    server->wait();
}
