// The native decoder's render path at 3840 x 1920: the frame upload (a render event that copies the target
// slot into the host's texture) beside a bare memcpy of the same slot in the same run, and the whole render
// event (clock, target frame, upload, orientation send) at 60 events per second as a share of the 16.7 ms
// frame budget. The library is loaded with dlopen and driven through its C interface, as a game engine does.
#include "native_decoder/CpuGraphicsDevice.h"
#include "native_decoder/NativeDecoder.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 1920;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

struct Library
{
    decltype(&Decoder_create) create = nullptr;
    decltype(&Decoder_destroy) destroy = nullptr;
    decltype(&Decoder_setTexture) setTexture = nullptr;
    decltype(&Decoder_play) play = nullptr;
    decltype(&Decoder_pause) pause = nullptr;
    decltype(&Decoder_seek) seek = nullptr;
    decltype(&Decoder_getFrameRate) getFrameRate = nullptr;
    decltype(&Decoder_getDecodingState) getDecodingState = nullptr;
    decltype(&GetRenderEventFunc) getRenderEventFunc = nullptr;
    decltype(&UnityPluginLoad) pluginLoad = nullptr;
    bool loaded = false;
};

template <typename F> void resolve(void* handle, F& f, const char* name)
{
    f = reinterpret_cast<F>(::dlsym(handle, name));
}

Library& library()
{
    static Library l = []
    {
        Library l;
        void* handle = ::dlopen(OMBRA_NATIVE_DECODER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (handle == nullptr)
            return l;
        resolve(handle, l.create, "Decoder_create");
        resolve(handle, l.destroy, "Decoder_destroy");
        resolve(handle, l.setTexture, "Decoder_setTexture");
        resolve(handle, l.play, "Decoder_play");
        resolve(handle, l.pause, "Decoder_pause");
        resolve(handle, l.seek, "Decoder_seek");
        resolve(handle, l.getFrameRate, "Decoder_getFrameRate");
        resolve(handle, l.getDecodingState, "Decoder_getDecodingState");
        resolve(handle, l.getRenderEventFunc, "GetRenderEventFunc");
        resolve(handle, l.pluginLoad, "UnityPluginLoad");
        l.loaded = l.create && l.destroy && l.setTexture && l.play && l.pause && l.seek && l.getFrameRate &&
                   l.getDecodingState && l.getRenderEventFunc && l.pluginLoad;
        return l;
    }();
    return l;
}

// 4 s of 3840 x 1920 intra-coded video, made once in the temporary folder.
std::string video()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-bench-natdec-3840x1920.mkv";
    if (::access(path.c_str(), R_OK) != 0)
    {
        const std::string part = path + ".part-" + std::to_string(::getpid()) + ".mkv";
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x1920:rate=30 -t 4 "
            "-c:v mjpeg -q:v 5 '" +
            part + "' && mv '" + part + "' '" + path + "'";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path;
}

/** A mode-0 decoder on the 4K video, timed by the free-running clock (no audio file), with a CPU texture. */
struct Session
{
    Session()
    {
        Library& l = library();
        if (!l.loaded)
            return;
        const std::string path = video();
        if (path.empty())
            return;
        const std::string suffix = "-bench-" + std::to_string(::getpid());
        ::setenv("OMBRA_MEDIA_BLOCK_SUFFIX", suffix.c_str(), 1);
        l.pluginLoad(&host);
        l.setTexture(static_cast<ID3D11Texture2D*>(&texture));
        ready = l.create(path.c_str(), 0, nullptr, "", 0) == 1;
        event = l.getRenderEventFunc();
    }
    ~Session() { library().destroy(); }

    /** Render events until one uploads; the time of that event in seconds (0 when none came). */
    double uploadOnce()
    {
        const int before = texture.uploads.load();
        for (int attempt = 0; attempt < 20000; ++attempt)
        {
            const auto start = std::chrono::steady_clock::now();
            event(0);
            const auto end = std::chrono::steady_clock::now();
            if (texture.uploads.load() != before)
                return std::chrono::duration<double>(end - start).count();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return 0.0;
    }

    HostStandIn::CpuHost host;
    HostStandIn::CpuTexture texture{kWidth, kHeight};
    HostRenderEventFunc event = nullptr;
    bool ready = false;
};

Session& session()
{
    static Session s;
    return s;
}

// One render event that copies the next frame (the clock stepped one frame forward, paused) into the texture.
void NativeDecoderUpload(benchmark::State& state)
{
    Session& s = session();
    if (!s.ready)
    {
        state.SkipWithError("the native decoder or its 3840 x 1920 video is not available");
        return;
    }
    Library& l = library();
    l.pause();
    const double fps = l.getFrameRate();
    int frame = 0;
    for (auto _ : state)
    {
        frame = (frame + 1) % 100;
        l.seek(static_cast<float>(frame / fps));
        const double seconds = s.uploadOnce();
        if (seconds == 0.0)
        {
            state.SkipWithError("no upload");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(NativeDecoderUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A bare memcpy of the slot the last upload read, into a buffer of the texture's size.
void NativeDecoderBareSlotCopy(benchmark::State& state)
{
    Session& s = session();
    const void* slot = s.host.device.context.lastSource.load();
    if (!s.ready || slot == nullptr)
    {
        state.SkipWithError("run NativeDecoderUpload first (no slot uploaded yet)");
        return;
    }
    std::vector<std::uint8_t> destination(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(destination.data(), slot, destination.size());
        benchmark::ClobberMemory();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(destination.size()));
}
BENCHMARK(NativeDecoderBareSlotCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The whole render event while the video plays, issued 60 times a second: time per event, and its mean and
// 99th percentile as a share of the 16.7 ms frame budget.
void NativeDecoderRenderEventAt60Fps(benchmark::State& state)
{
    Session& s = session();
    if (!s.ready)
    {
        state.SkipWithError("the native decoder or its 3840 x 1920 video is not available");
        return;
    }
    Library& l = library();
    l.seek(0.0f);
    l.play();
    std::vector<double> eventMs;
    const int uploadsBefore = s.texture.uploads.load();
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        s.event(0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        eventMs.push_back(seconds * 1000.0);
    }
    l.pause();
    std::sort(eventMs.begin(), eventMs.end());
    double sum = 0.0;
    for (double ms : eventMs)
        sum += ms;
    const double mean = eventMs.empty() ? 0.0 : sum / eventMs.size();
    const double p99 =
        eventMs.empty() ? 0.0 : eventMs[std::min(eventMs.size() - 1, eventMs.size() * 99 / 100)];
    state.counters["mean_ms"] = mean;
    state.counters["p99_ms"] = p99;
    state.counters["budget_share_mean"] = mean / kFrameBudgetMs;
    state.counters["budget_share_p99"] = p99 / kFrameBudgetMs;
    state.counters["uploads_per_event"] =
        eventMs.empty() ? 0.0 : double(s.texture.uploads.load() - uploadsBefore) / eventMs.size();
}
BENCHMARK(NativeDecoderRenderEventAt60Fps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(180);

} // namespace
