// The host log: what reaches the sink, and when.
#include "DecoderHost.h"

using namespace host;

TEST(HostLog, InstallingASinkDeliversItsSuccessLineAtOnceAndResettingSilencesIt)
{
    DecoderLibrary& l = library();
    clearLog();
    l.setLogCallback(logSink());
    EXPECT_EQ(logLines(), std::vector<std::string>{"[I] SetLogCallback : Success!"});

    l.resetLogCallback();
    HostStandIn::CpuHost standIn;
    standIn.renderer = kHostRendererNone;
    l.pluginLoad(&standIn); // would write a renderer error
    EXPECT_EQ(logLines().size(), 1u);
    l.pluginUnload();
}

TEST(HostLog, WithoutASinkNothingFails)
{
    DecoderLibrary& l = library();
    HostStandIn::CpuHost standIn;
    standIn.renderer = kHostRendererNone;
    l.pluginLoad(&standIn);
    l.getRenderEventFunc()(0);
    EXPECT_EQ(l.getDecodingState(), 2);
    l.pluginUnload();
}

TEST(HostLog, TheRendererCheckWritesItsErrorLineAtLoadAtDeviceEventsAndAtEveryRenderEvent)
{
    DecoderLibrary& l = library();
    l.setLogCallback(logSink());
    clearLog();
    HostStandIn::CpuHost standIn;
    standIn.renderer = kHostRendererNone;
    l.pluginLoad(&standIn);
    EXPECT_EQ(logLines(), std::vector<std::string>{"[E]  Unknown Gfx Renderer Type: 4"});
    standIn.renderer = 17;
    standIn.sendDeviceEvent(kHostDeviceEventInitialize);
    l.getRenderEventFunc()(42);
    const std::vector<std::string> expected{"[E]  Unknown Gfx Renderer Type: 4",
                                            "[E]  Unknown Gfx Renderer Type: 17",
                                            "[E]  Unknown Gfx Renderer Type: 17"};
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(l.getDecodingState(), 2);
    l.pluginUnload();
    l.resetLogCallback();
}

TEST(HostLog, AFailedAudioStartInModeZeroWritesNothingToTheSink)
{
    DecoderLibrary& l = library();
    useUniqueMediaBlocks();
    Host hostProgram;
    l.setLogCallback(logSink());
    clearLog();
    EXPECT_EQ(l.create(frameCodeVideo().c_str(), 0, nullptr, "/nonexistent/audio.wav", 0), 1);
    EXPECT_TRUE(logLines().empty()) << logLines().front();
    l.resetLogCallback();
}

namespace
{
std::atomic<int> firstSinkLines{0};
std::atomic<int> secondSinkLines{0};
void firstSink(const char*)
{
    firstSinkLines.fetch_add(1);
}
void secondSink(const char*)
{
    secondSinkLines.fetch_add(1);
}
} // namespace

TEST(HostLog, SinkSwappedConcurrentlyWithRenderThreadLinesGetsEveryLineWhole)
{
    // The render thread writes a renderer error per event while the main thread swaps and resets the sink:
    // every line reaches one sink or none, and no call goes to a sink that was reset (a data race on the
    // sink pointer is what the ThreadSanitizer build looks for).
    DecoderLibrary& l = library();
    HostStandIn::CpuHost standIn;
    standIn.renderer = kHostRendererNone;
    l.pluginLoad(&standIn);
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::thread render(
        [&]
        {
            while (!stop.load())
            {
                l.getRenderEventFunc()(0);
                events.fetch_add(1);
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        l.setLogCallback(i % 2 == 0 ? &firstSink : &secondSink);
        if (i % 3 == 0)
            l.resetLogCallback();
    }
    while (events.load() < 100)
        std::this_thread::yield();
    stop = true;
    render.join();
    l.resetLogCallback();
    EXPECT_GE(firstSinkLines.load() + secondSinkLines.load(), 2000);
    l.pluginUnload();
}
