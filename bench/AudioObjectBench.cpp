// Audio objects per core: the largest number of playing objects whose block, rendered offline to
// binaural stereo at 48 kHz and 1024 frames, stays at the 99th percentile under half of the block's
// duration (the rest is left to the device thread). Mono generator callbacks, stereo generator callbacks,
// and mono assets played at rate 1.37 (decoded on the audio thread, through the converter). Beside them,
// OpenAL Soft renders the same number of mono sources to binaural stereo (HRTF on) through its loopback
// device, searched the same way.

#include "../engine/tests/sources/AudioObjectPcmBlob.h"
#include "engine/AudioEngine.h"
#include "engine/AudioObject.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#ifdef OMBRA_HAVE_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 1024;
constexpr int kWarmBlocks = 20;
constexpr int kMeasuredBlocks = 400;
constexpr double kShareOfBudget = 0.5;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/** The 99th percentile of a block's thread CPU time over the budget, for a render step. */
double p99OfBudget(const std::function<void()>& renderBlock)
{
    for (int b = 0; b < kWarmBlocks; ++b)
        renderBlock();
    std::vector<double> seconds(kMeasuredBlocks);
    for (auto& s : seconds)
    {
        const double t0 = threadSeconds();
        renderBlock();
        s = threadSeconds() - t0;
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[kMeasuredBlocks * 99 / 100] / (kBlock / static_cast<double>(kRate));
}

/** The largest n for which measure(n) stays under the share of the budget: doubling, then bisection.
    Reports the figure at that n. */
int largestWithinBudget(const std::function<double(int)>& measure, double& atLargest)
{
    int good = 0, bad = 0;
    atLargest = 0.0;
    for (int n = 8;; n *= 2)
    {
        const double p = measure(n);
        if (p < kShareOfBudget)
        {
            good = n;
            atLargest = p;
            if (n >= 4096)
                return good;
        }
        else
        {
            bad = n;
            break;
        }
    }
    while (bad - good > std::max(2, good / 32))
    {
        const int mid = (good + bad) / 2;
        const double p = measure(mid);
        if (p < kShareOfBudget)
        {
            good = mid;
            atLargest = p;
        }
        else
        {
            bad = mid;
        }
    }
    return good;
}

int monoNoise(float* samples, int numSamples, std::uint64_t numChannels, void* user)
{
    auto* state = static_cast<std::uint32_t*>(user);
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples) * numChannels; ++i)
    {
        *state = *state * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(*state >> 8) / 16777216.0f - 0.5f;
    }
    return 0;
}

enum class Kind
{
    MonoCallback,
    StereoCallback,
    MonoAssetAtRate,
};

/** Two seconds of mono noise as a "pcm" blob. */
const std::vector<char>& noiseBlob()
{
    static const std::vector<char> blob = []
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> samples(96000);
        for (float& s : samples)
            s = d(rng);
        return objecttest::pcmBlob(samples, 1, kRate);
    }();
    return blob;
}

double ourObjects(Kind kind, int n)
{
    AudioEngineSettings settings;
    settings.sampleRate = kRate;
    settings.bufferSize = kBlock;
    settings.deviceType = 2;
    settings.renderMode = 1;
    settings.numAudioObjects = n;
    QLN::AudioEngine* engine = nullptr;
    if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
        return 1e9;
    std::vector<std::uint32_t> states(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        QLN::AudioObject* o = nullptr;
        if (engine->createAudioObject(&o, 1) != QLN::EngineError::Success)
            break;
        states[static_cast<std::size_t>(i)] = 17u + static_cast<std::uint32_t>(i);
        switch (kind)
        {
        case Kind::MonoCallback:
            o->setAudioCallback(&monoNoise, 1, &states[static_cast<std::size_t>(i)]);
            break;
        case Kind::StereoCallback:
            o->setAudioCallback(&monoNoise, 2, &states[static_cast<std::size_t>(i)]);
            break;
        case Kind::MonoAssetAtRate:
            o->open(new QLN::MemStream(noiseBlob().data(), 0, noiseBlob().size()), true);
            o->setLooping(true);
            o->setPlaybackRate(1.37f);
            break;
        }
        const double az = 2.0 * 3.14159265358979 * i / n;
        const float el = 0.3f * static_cast<float>(std::sin(3.0 * az));
        o->setPosition(
            {2.0f * static_cast<float>(std::sin(az)), el, 2.0f * static_cast<float>(std::cos(az))});
        o->play();
    }
    std::vector<float> out(2 * kBlock);
    const double p = p99OfBudget([&] { engine->getAudioMix(out.data(), 2 * kBlock, 2); });
    QLN_DestroyAudioEngine(&engine);
    return p;
}

void objectsPerCore(benchmark::State& state, Kind kind)
{
    for (auto _ : state)
    {
        double p = 0.0;
        const int n = largestWithinBudget([kind](int count) { return ourObjects(kind, count); }, p);
        state.counters["objects_per_core"] = n;
        state.counters["p99_of_budget"] = p;
    }
}

#ifdef OMBRA_HAVE_OPENAL
/** OpenAL Soft's loopback device: n mono sources looping noise around the listener, rendered to float
    stereo with HRTF. Returns a large figure when HRTF cannot be had. */
double openAlSources(int n, bool& hrtfOn)
{
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples =
        reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (openLoopback == nullptr || renderSamples == nullptr)
        return 1e9;
    ALCdevice* device = openLoopback(nullptr);
    if (device == nullptr)
        return 1e9;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 static_cast<ALCint>(kRate),
                                 ALC_HRTF_SOFT,
                                 ALC_TRUE,
                                 ALC_MONO_SOURCES,
                                 n,
                                 ALC_STEREO_SOURCES,
                                 0,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (context == nullptr)
    {
        alcCloseDevice(device);
        return 1e9;
    }
    alcMakeContextCurrent(context);
    ALCint status = 0;
    alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &status);
    hrtfOn = status == ALC_TRUE;

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> noise(96000);
    for (float& s : noise)
        s = d(rng);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, noise.data(),
                 static_cast<ALsizei>(noise.size() * sizeof(float)), static_cast<ALsizei>(kRate));
    std::vector<ALuint> sources(static_cast<std::size_t>(n));
    alGenSources(n, sources.data());
    const bool made = alGetError() == AL_NO_ERROR;
    for (int i = 0; made && i < n; ++i)
    {
        const ALuint s = sources[static_cast<std::size_t>(i)];
        const double az = 2.0 * 3.14159265358979 * i / n;
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSource3f(s, AL_POSITION, 2.0f * static_cast<float>(std::sin(az)),
                   0.3f * static_cast<float>(std::sin(3.0 * az)), -2.0f * static_cast<float>(std::cos(az)));
        alSourcef(s, AL_SEC_OFFSET, static_cast<ALfloat>(i % 50) * 0.02f);
        alSourcePlay(s);
    }
    std::vector<float> out(2 * kBlock);
    const double p = made ? p99OfBudget([&] { renderSamples(device, out.data(), kBlock); }) : 1e9;
    if (made)
        alDeleteSources(n, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return p;
}

void openAlSourcesPerCore(benchmark::State& state)
{
    for (auto _ : state)
    {
        bool hrtf = false;
        double p = 0.0;
        const int n = largestWithinBudget([&hrtf](int count) { return openAlSources(count, hrtf); }, p);
        if (!hrtf)
            state.SkipWithError("OpenAL Soft gave no HRTF");
        state.counters["sources_per_core"] = n;
        state.counters["p99_of_budget"] = p;
    }
}
#else
// Without OpenAL Soft the peer is reported as an error, which fails scripts/bench.sh: the comparison is
// never dropped without a word.
void openAlSourcesPerCore(benchmark::State& state)
{
    for (auto _ : state)
        state.SkipWithError("OpenAL Soft was not found when the benchmarks were built (libopenal-dev; "
                            "scripts/bootstrap.sh bench installs it)");
}
#endif
BENCHMARK(openAlSourcesPerCore)
    ->Name("OpenAlSoftHrtfSources/mono")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_CAPTURE(objectsPerCore, mono_callback, Kind::MonoCallback)
    ->Name("AudioObjectsPerCore/mono_callback")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectsPerCore, stereo_callback, Kind::StereoCallback)
    ->Name("AudioObjectsPerCore/stereo_callback")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectsPerCore, mono_asset_rate_1_37, Kind::MonoAssetAtRate)
    ->Name("AudioObjectsPerCore/mono_asset_rate_1.37")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
