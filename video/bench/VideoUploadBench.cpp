// From a decoded 3840 x 1920 frame in the media server's slot to the video texture ready to draw (the
// renderer's path: read-lock the slot, check its size, upload, flush; and with a breakout player also copy
// the pixels), beside a bare glTexSubImage2D of the same slots: the upload path's limit here. The three
// paths upload frame by frame in turn, each to a texture of its own (which one goes first rotates from frame
// to frame), each frame timed on the wall clock up to its glFinish; one repetition is the ratio of a path's
// summed times over its frames to the bare upload's, and the figures are the median ratio and its lowest and
// highest over the repetitions, so that a load that comes and goes on a shared machine falls on every path
// alike. p50 and p99 per path as well. For reference also a bare upload from one buffer of ordinary memory,
// which stays partly in the processor's cache from one upload to the next. All in one GL context in this
// run. Needs an X display (Mesa's llvmpipe under Xvfb will do).
#include "VideoTextureUpload.h"
#include "mediaserver/MediaServerLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros clash with the names above.
#include <GL/glx.h>

using namespace juce::gl;

namespace
{
constexpr int kWidth = 3840;
constexpr int kHeight = 1920;
constexpr int kRepetitions = 7;
constexpr int kFramesPerRepetition = 40; // per path

enum Path
{
    bareUpload = 0,   // one glTexSubImage2D from the slot, nothing else
    renderer = 1,     // the renderer's path without a breakout player
    withHeldCopy = 2, // the renderer's path with a breakout player
    numPaths = 3
};
constexpr std::array<const char*, numPaths> kPathNames = {"bare", "renderer", "held_copy"};

/** A GL context current on this thread, on a small off-screen pbuffer. */
bool makeContext()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_ALPHA_SIZE,
                              8,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (configs == nullptr || count == 0)
        return false;
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], pbufferAttributes);
    const GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    if (context == nullptr || !glXMakeContextCurrent(display, pbuffer, pbuffer, context))
        return false;
    juce::gl::loadFunctions();
    return true;
}

std::string benchVideo()
{
    const std::string path =
        "/tmp/ombra_video_upload_bench_" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ".mp4";
    if (access(path.c_str(), R_OK) != 0)
    {
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
                                    "x" + std::to_string(kHeight) +
                                    ":rate=30 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + path;
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path;
}

/** p50 and p99 of the times as counters, in milliseconds, their names ending in suffix. */
void reportPercentiles(benchmark::State& state, std::vector<double> times, const std::string& suffix = {})
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["p50_ms" + suffix] = times[times.size() / 2] * 1e3;
    state.counters["p99_ms" + suffix] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e3;
}

struct Texture
{
    Texture()
    {
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~Texture() { glDeleteTextures(1, &id); }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    juce::uint32 id = 0;
    int width = 0, height = 0;
};

void BareUploadFromMemory(benchmark::State& state)
{
    Texture texture;
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 128);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    std::vector<double> times;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    reportPercentiles(state, std::move(times));
}

/** What one path keeps between its frames: its texture and the frame it holds, as a renderer would. */
struct PathState
{
    PathState() { held.pixels.assign(QLN::kFramePixelBytes, 0); }
    Texture texture;
    QLN::HeldVideoFrame held;
};

/** The median and the spread of one path's ratio to the bare upload over the repetitions. */
struct Spread
{
    double median = 0.0, lowest = 0.0, highest = 0.0;
};

Spread spreadOf(std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

void SlotToTexturePaired(benchmark::State& state)
{
    const std::string video = benchVideo();
    const std::string block = "OmbraVideoBench" + std::to_string(getpid());
    auto server = QLN::getServer(block.c_str());
    if (video.empty() || !server)
    {
        state.SkipWithError("no test video or no media server");
        return;
    }
    server->open(video.c_str(), 0);
    while (server->getState() == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server->seek(0.0f);

    std::array<PathState, numPaths> paths;
    auto client = QLN::getClient(block.c_str());
    bool ahead = true;
    /** Shows the next frame the server wrote on the path, as the renderer does; its time, or a negative one
        when the ring held nothing new (the server is then sent back over the clip to write it again). */
    const auto showNext = [&](Path path) -> double
    {
        PathState& p = paths[path];
        bool shown = false;
        const auto start = std::chrono::steady_clock::now();
        const int result = client->readNextFrame(
            [&](QLN::VideoFrame& frame)
            {
                if (path == bareUpload)
                {
                    if (p.texture.width != frame.width || p.texture.height != frame.height)
                    {
                        glBindTexture(GL_TEXTURE_2D, p.texture.id);
                        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_RGBA,
                                     GL_UNSIGNED_BYTE, nullptr);
                        p.texture.width = frame.width;
                        p.texture.height = frame.height;
                    }
                    glBindTexture(GL_TEXTURE_2D, p.texture.id);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA,
                                    GL_UNSIGNED_BYTE, frame.pixels);
                    p.held.width = frame.width;
                    p.held.height = frame.height;
                    shown = true;
                    return;
                }
                if (!QLN::uploadVideoTexture(p.texture.id, p.texture.width, p.texture.height, frame.pixels,
                                             frame.width, frame.height))
                    return;
                QLN::copyToHeldFrame(p.held, frame, path == withHeldCopy);
                shown = true;
            });
        glFinish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result == 0 && shown)
            return seconds;
        // The server writes the clip again; reading starts once it has finished, so that its decoding
        // does not share the machine with the timed paths.
        server->seek(ahead ? 1.9f : 0.0f);
        ahead = !ahead;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return -1.0;
    };
    /** The time of the path's next full-size frame, or a negative one when the server gave none. */
    const auto timedFrame = [&](Path path) -> double
    {
        double seconds = -1.0;
        for (int tries = 0; seconds < 0.0 && tries < 20; ++tries)
            seconds = showNext(path);
        const auto& held = paths[path].held;
        return held.width == kWidth && held.height == kHeight ? seconds : -1.0;
    };

    for (auto _ : state)
    {
        // Warm up: every slot of the ring once through this client's mapping, the paths in turn.
        for (int frame = 0; frame < QLN::kNumFrameSlots; ++frame)
            if (timedFrame(Path(frame % numPaths)) < 0.0)
            {
                state.SkipWithError("no 3840 x 1920 frame from the server");
                return;
            }

        std::array<std::vector<double>, numPaths> times;
        std::array<std::vector<double>, numPaths> ratios; // per repetition, each path over the bare upload
        for (int r = 0; r < kRepetitions; ++r)
        {
            std::array<double, numPaths> sums{};
            for (int frame = 0; frame < kFramesPerRepetition; ++frame)
                for (int k = 0; k < numPaths; ++k)
                {
                    const auto path = Path((frame + r + k) % numPaths);
                    const double seconds = timedFrame(path);
                    if (seconds < 0.0)
                    {
                        state.SkipWithError("no 3840 x 1920 frame from the server");
                        return;
                    }
                    sums[path] += seconds;
                    times[path].push_back(seconds);
                }
            for (int path = 0; path < numPaths; ++path)
                ratios[path].push_back(sums[path] / sums[bareUpload]);
        }

        const Spread ours = spreadOf(ratios[renderer]), copying = spreadOf(ratios[withHeldCopy]);
        state.counters["ratio"] = ours.median;
        state.counters["ratio_lowest"] = ours.lowest;
        state.counters["ratio_highest"] = ours.highest;
        state.counters["ratio_held_copy"] = copying.median;
        state.counters["ratio_held_copy_lowest"] = copying.lowest;
        state.counters["ratio_held_copy_highest"] = copying.highest;
        for (int path = 0; path < numPaths; ++path)
            reportPercentiles(state, times[path], std::string("_") + kPathNames[path]);
    }
}

// The renderer's path over the bare upload ("ratio"), and with a breakout player's copy over the bare
// upload ("ratio_held_copy"), each as its median and spread over the repetitions.
BENCHMARK(SlotToTexturePaired)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BareUploadFromMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
} // namespace

int main(int argc, char** argv)
{
    if (!makeContext())
    {
        std::fprintf(stderr, "no GL context: this benchmark needs an X display\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
