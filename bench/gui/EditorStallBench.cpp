// The spatialiser's editor on the display while a 3840 x 1920 H.264 video plays through the shared renderer
// (its panner view shows the frames, the media server decodes them), beside the same editor with no video:
// how late the message thread runs a message. A thread posts one every 2 ms with the time it posted it; the
// message thread notes how long each waited. Counters: the longest wait (a stall of the message thread),
// the 99th percentile and the median, in milliseconds; the editor should stay under 50 ms with the video.
// Needs an X display (scripts/run-with-display.sh).
#include "LiveSpatialiser.h"
#include "MediaServerLibrary.h"
#include "video/SharedGlRenderer.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double kClipSeconds = 4.0;
constexpr double kSecondsPerIteration = 2.0;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void pump(double ms)
{
    const auto start = Clock::now();
    while (msSince(start) < ms)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

// The editor of a live spatialiser, shown, with the clip made once in a folder of this run's own.
struct Session
{
    Session()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("ombra-editor-stall-" + juce::String(getpid()));
        folder.createDirectory();
        // The shell's UI server writes its address into $TMPDIR; the media server's block is this run's.
        setenv("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        setenv("OMBRA_TEST_MEDIA_BLOCK", ("OmbraEditorStall" + std::to_string(getpid())).c_str(), 1);
        QLN::setMediaServerLibraryPath(OMBRA_BENCH_MEDIA_LIBRARY);

        clip = folder.getChildFile("uhd.mp4");
        juce::ChildProcess ffmpeg;
        clipMade = ffmpeg.start(juce::StringArray{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc2=s=3840x1920:r=30:d=" + juce::String(kClipSeconds),
                                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                  "yuv420p", clip.getFullPathName()}) &&
                   ffmpeg.waitForProcessToFinish(300000) && ffmpeg.getExitCode() == 0;

        live = std::make_unique<LiveSpatialiser>();
        live->prepare();
        editor.reset(live->processor.createEditor());
        if (editor != nullptr)
        {
            editor->setTopLeftPosition(20, 20);
            editor->addToDesktop(0);
            editor->setVisible(true);
        }
        renderer = QLN::getSharedGlRenderer();
        // The processor hands the renderer the shell's play head once it is registered: a clock of this
        // run's own instead, running in real time round the clip.
        pump(1500);
        const auto start = Clock::now();
        QLN::SharedGlRenderer::setPlaybackClock(
            [start] { return std::fmod(msSince(start) / 1000.0, kClipSeconds - 0.2); });
    }
    ~Session()
    {
        if (renderer != nullptr)
            renderer->closeVideo();
        QLN::SharedGlRenderer::setPlaybackClock(nullptr);
        editor.reset();
        renderer.reset();
        live.reset();
        pump(200);
        folder.deleteRecursively();
    }

    juce::File folder, clip;
    bool clipMade = false;
    std::unique_ptr<LiveSpatialiser> live;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::shared_ptr<QLN::SharedGlRenderer> renderer;
};

std::unique_ptr<Session> session;

// libX11's default handler ends the process on any protocol error; report and carry on instead.
int reportXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error: code %d, request %d.%d\n", e->error_code, e->request_code, e->minor_code);
    return 0;
}

// The waits of messages posted every 2 ms while the message loop runs for the given time.
std::vector<double> messageWaits(double seconds)
{
    struct Shared
    {
        std::mutex mutex;
        std::vector<double> waits;
    };
    auto shared = std::make_shared<Shared>();
    std::atomic<bool> stop{false};
    std::thread poster(
        [&stop, shared]
        {
            while (!stop.load())
            {
                const auto posted = Clock::now();
                juce::MessageManager::callAsync(
                    [posted, shared]
                    {
                        const double wait = msSince(posted);
                        std::lock_guard<std::mutex> lock(shared->mutex);
                        shared->waits.push_back(wait);
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    pump(seconds * 1000.0);
    stop = true;
    poster.join();
    pump(50); // the last few posted
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->waits;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, (std::size_t)std::lround(p * double(values.size() - 1)))];
}

// Argument 0: the editor with no video; 1: with the 4K clip playing.
void EditorMessageThreadStall(benchmark::State& state)
{
    if (session == nullptr)
        session = std::make_unique<Session>();
    if (session->editor == nullptr || session->renderer == nullptr)
    {
        state.SkipWithError("no editor or no shared renderer");
        return;
    }
    const bool withVideo = state.range(0) == 1;
    if (withVideo)
    {
        if (!session->clipMade)
        {
            state.SkipWithError("ffmpeg could not make the 3840 x 1920 clip");
            return;
        }
        session->renderer->loadVideo(session->clip, 0);
        const auto start = Clock::now();
        while (session->renderer->getHeldFrameIndex() < 0 && msSince(start) < 20000)
            pump(20);
        if (session->renderer->getHeldFrameIndex() < 0)
        {
            state.SkipWithError("the renderer shows no frame of the clip");
            return;
        }
    }
    else
        session->renderer->closeVideo();
    pump(500);

    std::vector<double> all;
    const int firstFrame = session->renderer->getHeldFrameIndex();
    int framesSeen = 0, lastFrame = firstFrame;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const auto waits = messageWaits(kSecondsPerIteration);
        all.insert(all.end(), waits.begin(), waits.end());
        state.SetIterationTime(msSince(start) / 1000.0);
        const int frame = session->renderer->getHeldFrameIndex();
        framesSeen += frame != lastFrame ? 1 : 0;
        lastFrame = frame;
    }
    state.counters["stall_max_ms"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    state.counters["stall_p99_ms"] = percentile(all, 0.99);
    state.counters["wait_p50_ms"] = percentile(all, 0.5);
    state.counters["messages"] = double(all.size());
    if (withVideo)
        state.counters["frame_moved"] = framesSeen; // iterations after which the shown frame had moved on
    session->renderer->closeVideo();
    pump(200);
}
BENCHMARK(EditorMessageThreadStall)
    ->ArgName("video")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    XSetErrorHandler(reportXError);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    session.reset();
    benchmark::Shutdown();
    return 0;
}
