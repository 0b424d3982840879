// Mode 2 end to end: the control plug-in's bundle, loaded in the suite's VST3 test host, publishes the
// transport of the host's play head over OSC; the decoder, pointed at the plug-in's transport source, takes
// its time from it. After every jump of the play head (stopped, then playing) the decoder's time and the
// frame in the texture follow it.
//
// The bundle is loaded from a private copy (links to the built files) with the stand-in DNS-SD library
// beside its binary, so the port the plug-in advertises for its clock service is read back: the plug-in
// listens on its fixed port when it is free and on any port otherwise (another program may hold it).
#include "DecoderHost.h"

#include "vst3_test_host/PluginTestSupport.h"
#include "vst3_test_host/Vst3TestHost.h"

#include <arpa/inet.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace host;

namespace
{

// The plug-in's UI server writes its address into $TMPDIR: a folder of this program's own.
const auto* tempFolder = ::testing::AddGlobalTestEnvironment(new QLN::PluginTest::PrivateTempFolder);

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr double kFps = 30.0;

/** The frame of a play head position in samples: round(samples x fps / rate), in integers. */
std::int64_t frameOfSamples(std::int64_t samples)
{
    return (samples * 30 + kRate / 2) / kRate;
}

/** The DAW's play head, read by the host when it processes a block (on the thread that processes). */
struct PlayHead : juce::AudioPlayHead
{
    std::atomic<std::int64_t> samples{0};
    std::atomic<bool> playing{false};

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(samples.load());
        info.setTimeInSeconds(static_cast<double>(samples.load()) / kRate);
        info.setIsPlaying(playing.load());
        info.setFrameRate(juce::AudioPlayHead::FrameRate(juce::AudioPlayHead::fps30));
        return info;
    }
};

/** A copy of the control plug-in's bundle made of links to the built files, with the stand-in DNS-SD
    library beside the plug-in's binary; returns the bundle's path. */
std::string privateBundle(const ScratchFolder& folder)
{
    namespace fs = std::filesystem;
    const fs::path built = OMBRA_CONTROL_BUNDLE;
    const fs::path copy = fs::path(folder.get()) / built.filename();
    fs::create_directory(copy);
    for (const auto& entry : fs::recursive_directory_iterator(built))
    {
        const fs::path target = copy / fs::relative(entry.path(), built);
        if (entry.is_directory())
            fs::create_directory(target);
        else
            fs::create_symlink(entry.path(), target);
    }
    for (const auto& entry : fs::directory_iterator(copy / "Contents"))
        if (entry.is_directory() && entry.path().filename().string().find("-linux") != std::string::npos)
            fs::create_symlink(OMBRA_FAKE_DNSSD, entry.path() / "libdns_sd.so.1");
    return copy.string();
}

/** The control plug-in in the VST3 test host, prepared on its third-order ambisonic bus, with the play head
    the test moves. */
class Daw
{
  public:
    explicit Daw(const std::string& bundle)
    {
        juce::String error;
        loaded = host.load(bundle, kRate, kBlock, error);
        EXPECT_TRUE(loaded) << error;
        if (!loaded)
            return;
        host.instance()->setPlayHead(&head);
        const auto ambisonic = juce::AudioChannelSet::ambisonic(3);
        prepared = QLN::PluginTest::prepareWithBuses(host, ambisonic, ambisonic, kBlock, kRate);
        EXPECT_TRUE(prepared);
    }

    /** One block with the play head at `samples`: the plug-in learns the position from the block's
        context, and its timer publishes it. */
    void processAt(std::int64_t samples, bool playing)
    {
        head.samples.store(samples);
        head.playing.store(playing);
        buffer.clear();
        host.process(buffer);
    }

    std::int64_t position() const { return head.samples.load(); }

    bool loaded = false;
    bool prepared = false;

  private:
    QLN::Vst3TestHost host;
    PlayHead head;
    juce::AudioBuffer<float> buffer{16, kBlock};
};

/** Waits until the decoder's time is the play head's, then renders until the frame of that time is in the
    texture; checks the time against the play head and the frame against the play head's frame. */
void expectFollowing(Host& hostProgram, std::int64_t headSamples, const std::string& step)
{
    DecoderLibrary& l = library();
    const double headSeconds = static_cast<double>(headSamples) / kRate;
    ASSERT_TRUE(mediatest::waitUntil([&] { return std::fabs(l.getTimeSeconds() - headSeconds) < 1e-4; }))
        << step << ": the decoder's time " << l.getTimeSeconds() << " s never reached the play head at "
        << headSeconds << " s";
    ASSERT_TRUE(hostProgram.renderUntil(0))
        << step << ": the frame for " << headSeconds << " s never arrived";
    EXPECT_LT(std::fabs(l.getTimeSeconds() - headSeconds), 1.0 / kFps) << step;
    EXPECT_EQ(hostProgram.textureFrame(), frameOfSamples(headSamples))
        << step << " at " << headSeconds << " s";
}

} // namespace

TEST(ModeTwoWithTheControlPlugin, TheDecoderFollowsThePlayHeadThroughJumpsWhileStoppedAndPlaying)
{
    useUniqueMediaBlocks();
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder bundles;
    Daw daw(privateBundle(bundles));
    ASSERT_TRUE(daw.loaded && daw.prepared);
    daw.processAt(0, false);

    // The plug-in advertised its transport source as the clock service; the decoder's registration comes
    // later, with Decoder_create.
    DecoderLibrary& l = library();
    ASSERT_NE(l.dnsLastRegtype, nullptr);
    ASSERT_NE(std::strstr(l.dnsLastRegtype(), "ombrasono-clock"), nullptr) << l.dnsLastRegtype();
    const std::uint16_t transportPort = ntohs(l.dnsLastPort());
    ASSERT_NE(transportPort, 0);

    Host hostProgram;
    l.setControlHost("127.0.0.1");
    l.setControlPort(transportPort);
    ASSERT_EQ(l.create(frameCodeVideoH264().c_str(), 2, nullptr, nullptr, 0), 1);
    ASSERT_EQ(l.getFrameRate(), static_cast<float>(kFps));
    expectFollowing(hostProgram, 0, "stopped at 0");

    // Jumps while stopped, forward and back, across the H.264 file's key frames (60 frames apart).
    for (const double seconds : {2.5, 7.2, 1.0, 9.9, 4.01, 0.0})
    {
        const auto samples = static_cast<std::int64_t>(std::llround(seconds * kRate));
        daw.processAt(samples, false);
        expectFollowing(hostProgram, samples, "stopped, jump to " + std::to_string(seconds) + " s");
        if (HasFatalFailure())
            return;
    }

    // Playing: the play head moves on one frame at a time, and jumps while it plays.
    const struct
    {
        double from;
        int frames;
    } runs[] = {{3.0, 12}, {8.5, 10}, {0.5, 10}, {6.0, 8}};
    for (const auto& run : runs)
    {
        auto samples = static_cast<std::int64_t>(std::llround(run.from * kRate));
        for (int frame = 0; frame < run.frames; ++frame, samples += kRate / 30)
        {
            daw.processAt(samples, true);
            expectFollowing(hostProgram, samples,
                            "playing from " + std::to_string(run.from) + " s, frame " +
                                std::to_string(frame));
            if (HasFatalFailure())
                return;
        }
    }

    // The DAW plays in real time on its audio thread while the host renders: the decoder's time never runs
    // ahead of the play head nor back, and every frame uploaded is the one of the decoder's time.
    const std::int64_t start = 5 * kRate;
    daw.processAt(start, true);
    expectFollowing(hostProgram, start, "before real-time play");
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            auto due = std::chrono::steady_clock::now();
            for (std::int64_t samples = start; !stop.load(); samples += kBlock)
            {
                daw.processAt(samples, true);
                due += std::chrono::microseconds(1000000LL * kBlock / kRate);
                std::this_thread::sleep_until(due);
            }
        });
    int checked = 0;
    float previous = l.getTimeSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < end)
    {
        const float before = l.getTimeSeconds();
        const int state = hostProgram.renderEvent();
        const float after = l.getTimeSeconds();
        const double head = static_cast<double>(daw.position()) / kRate;
        EXPECT_GE(before, previous) << "the time went back while playing";
        EXPECT_LE(after, head + 1e-4) << "the time ran ahead of the play head";
        previous = after;
        if (state == 0 && frameOf(before, kFps) == frameOf(after, kFps))
        {
            EXPECT_EQ(hostProgram.textureFrame(), frameOf(after, kFps)) << "playing at " << after << " s";
            ++checked;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    stop = true;
    audio.join();
    EXPECT_GT(checked, 5);
    EXPECT_GT(previous, 5.0f) << "the decoder did not follow the play";

    // Stopped where the play ended: the decoder settles on the play head's position and frame.
    const std::int64_t stoppedAt = daw.position();
    daw.processAt(stoppedAt, false);
    expectFollowing(hostProgram, stoppedAt, "stopped after real-time play");
    EXPECT_EQ(hostProgram.standIn.device.context.references.load(), 1);
}
