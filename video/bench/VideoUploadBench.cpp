// From a decoded 3840 x 1920 frame in the media server's slot to the video texture ready to draw (the
// renderer's path: read-lock the slot, check its size, upload, flush, and with a breakout player also copy
// the pixels), beside a bare glTexSubImage2D of the same frames straight from their slots: the upload path's
// limit here. For reference also a bare upload from one buffer of ordinary memory, which stays partly in the
// processor's cache from one upload to the next. All in one GL context in this run; p50 and p99 per variant,
// and the ratio of the medians at the end. Needs an X display (Mesa's llvmpipe under Xvfb will do).
#include "VideoTextureUpload.h"
#include "mediaserver/MediaServerLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_opengl/juce_opengl.h>

#include <algorithm>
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

std::vector<double> bareMedians, slotMedians, copyMedians, memoryMedians;

enum Path
{
    bareUpload = 0,  // one glTexSubImage2D from the slot, nothing else
    renderer = 1,    // the renderer's path without a breakout player
    withHeldCopy = 2 // the renderer's path with a breakout player
};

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

void reportPercentiles(benchmark::State& state, std::vector<double>& times, std::vector<double>& medians)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    const double p50 = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["p50_ms"] = p50 * 1e3;
    state.counters["p99_ms"] = p99 * 1e3;
    medians.push_back(p50);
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
    reportPercentiles(state, times, memoryMedians);
}

void SlotToTexture(benchmark::State& state)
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

    const auto path = Path(state.range(0));
    Texture texture;
    QLN::HeldVideoFrame held;
    held.pixels.assign(QLN::kFramePixelBytes, 0);
    auto client = QLN::getClient(block.c_str());
    bool ahead = true;
    /** Shows the next frame the server wrote, as the renderer does; its time, or a negative one when the
        ring held nothing new (the server is then sent back over the clip to write it again). */
    const auto showNext = [&]() -> double
    {
        bool shown = false;
        const auto start = std::chrono::steady_clock::now();
        const int result = client->readNextFrame(
            [&](QLN::VideoFrame& frame)
            {
                if (path == bareUpload)
                {
                    if (texture.width != frame.width || texture.height != frame.height)
                    {
                        glBindTexture(GL_TEXTURE_2D, texture.id);
                        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_RGBA,
                                     GL_UNSIGNED_BYTE, nullptr);
                        texture.width = frame.width;
                        texture.height = frame.height;
                    }
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA,
                                    GL_UNSIGNED_BYTE, frame.pixels);
                    held.width = frame.width;
                    held.height = frame.height;
                    shown = true;
                    return;
                }
                if (!QLN::uploadVideoTexture(texture.id, texture.width, texture.height, frame.pixels,
                                             frame.width, frame.height))
                    return;
                QLN::copyToHeldFrame(held, frame, path == withHeldCopy);
                shown = true;
            });
        glFinish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result == 0 && shown)
            return seconds;
        // The server writes the clip again; reading starts once it has finished, so that its decoding
        // does not share the machine with the timed path.
        server->seek(ahead ? 1.9f : 0.0f);
        ahead = !ahead;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return -1.0;
    };
    // Warm up: every slot of the ring once through this client's mapping.
    for (int shownFrames = 0, tries = 0; shownFrames < QLN::kNumFrameSlots && tries < 10000; ++tries)
        if (showNext() >= 0.0)
            ++shownFrames;

    std::vector<double> times;
    for (auto _ : state)
    {
        double seconds = -1.0;
        for (int tries = 0; seconds < 0.0 && tries < 10000; ++tries)
            seconds = showNext();
        if (seconds < 0.0 || held.width != kWidth || held.height != kHeight)
        {
            state.SkipWithError("no 3840 x 1920 frame from the server");
            break;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    reportPercentiles(state, times,
                      path == bareUpload ? bareMedians
                      : path == renderer ? slotMedians
                                         : copyMedians);
}

BENCHMARK(SlotToTexture)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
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
    if (!slotMedians.empty() && !bareMedians.empty())
        std::printf(
            "slot to texture p50 %.2f ms, bare upload from the slots p50 %.2f ms: ratio %.2f (aim: at most "
            "1.2)\n",
            slotMedians.back() * 1e3, bareMedians.back() * 1e3, slotMedians.back() / bareMedians.back());
    if (!copyMedians.empty() && !bareMedians.empty())
        std::printf("with a breakout player's copy p50 %.2f ms: ratio %.2f\n", copyMedians.back() * 1e3,
                    copyMedians.back() / bareMedians.back());
    return 0;
}
