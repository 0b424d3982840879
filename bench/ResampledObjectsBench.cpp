// Resampled audio objects beside OpenAL Soft's sources at the same pitch. Paired renders, block by block in
// turn (which goes first alternates), each block timed on the thread's CPU clock: n mono assets looping at
// playback rate 1.37 through the objects' band-limited resampler and the third-order ambisonic path to
// binaural stereo, and n OpenAL Soft sources of the same noise at pitch 1.37 through its 24-point
// band-limited sinc to HRTF stereo. One repetition's ratio is OpenAL's summed time over ours (ours per core
// over its sources per core); the figures are the median and the spread over the repetitions.
// Beside it, the converter alone: one voice at rate 1.37 through the band-limited resampler and through
// libsamplerate's fastest sinc (the objects' converter before).

#include "../engine/tests/sources/AudioObjectPcmBlob.h"
#include "engine/AudioEngine.h"
#include "engine/AudioObject.h"
#include "renderer/SampleRateConverter.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ObjectRenders.h"
#include "OpenAlLoopback.h"

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 1024;
constexpr float kPitch = 1.37f;
constexpr int kRepetitions = 7;
constexpr int kBlocksPerRepetition = 100;
constexpr int kWarmBlocks = 20;

using ombra_bench::pairedRatio;
using ombra_bench::reportPaired;

const std::vector<float>& noise()
{
    static const std::vector<float> samples = []
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> s(96000);
        for (float& v : s)
            v = d(rng);
        return s;
    }();
    return samples;
}

/** n audio objects playing the noise as a looping mono asset at the pitch, rendered to binaural stereo. */
class OurObjects
{
  public:
    explicit OurObjects(int n)
    {
        AudioEngineSettings settings = ombra_bench::binauralSettings(kRate, kBlock, n);
        if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
            return;
        for (int i = 0; i < n; ++i)
        {
            QLN::AudioObject* o = nullptr;
            if (engine->createAudioObject(&o, 1) != QLN::EngineError::Success)
                return;
            o->open(new QLN::MemStream(blob.data(), 0, blob.size()), true);
            o->setLooping(true);
            o->setPlaybackRate(kPitch);
            const double az = 2.0 * 3.14159265358979 * i / n;
            o->setPosition({2.0f * static_cast<float>(std::sin(az)),
                            0.3f * static_cast<float>(std::sin(3.0 * az)),
                            -2.0f * static_cast<float>(std::cos(az))});
            o->play();
        }
        made = true;
    }
    ~OurObjects()
    {
        if (engine != nullptr)
            QLN_DestroyAudioEngine(&engine);
    }
    bool ok() const { return made; }
    void render()
    {
        engine->getAudioMix(out.data(), 2 * kBlock, 2);
        benchmark::DoNotOptimize(out[0]);
    }

  private:
    std::vector<char> blob = objecttest::pcmBlob(noise(), 1, kRate);
    QLN::AudioEngine* engine = nullptr;
    std::vector<float> out = std::vector<float>(2 * kBlock);
    bool made = false;
};

#ifdef OMBRA_HAVE_OPENAL
/** OpenAL Soft's loopback device with n mono sources looping the noise at the pitch, HRTF on, each source
    on the 24-point band-limited sinc. error says what failed. */
class OpenAlSources
{
  public:
    OpenAlSources(int n, std::string& error) : loopback(kRate, n)
    {
        if (loopback.error() != nullptr)
        {
            error = loopback.error();
            return;
        }
        auto stringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        const ALint resamplers = alIsExtensionPresent("AL_SOFT_source_resampler") && stringi != nullptr
                                     ? alGetInteger(AL_NUM_RESAMPLERS_SOFT)
                                     : 0;
        int bsinc24 = -1;
        for (ALint i = 0; i < resamplers; ++i)
        {
            const std::string name = stringi(AL_RESAMPLER_NAME_SOFT, i);
            if (name.find("24") != std::string::npos || name.find("23rd") != std::string::npos)
                bsinc24 = i;
        }
        if (bsinc24 < 0)
        {
            error = "OpenAL Soft has no 24-point band-limited sinc";
            return;
        }
        resamplerName = stringi(AL_RESAMPLER_NAME_SOFT, bsinc24);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, noise().data(),
                     static_cast<ALsizei>(noise().size() * sizeof(float)), static_cast<ALsizei>(kRate));
        sources.resize(static_cast<std::size_t>(n));
        alGenSources(n, sources.data());
        if (alGetError() != AL_NO_ERROR)
        {
            sources.clear();
            error = "OpenAL Soft made no sources";
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const ALuint s = sources[static_cast<std::size_t>(i)];
            const double az = 2.0 * 3.14159265358979 * i / n;
            alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcef(s, AL_PITCH, kPitch);
            alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, bsinc24);
            alSource3f(s, AL_POSITION, 2.0f * static_cast<float>(std::sin(az)),
                       0.3f * static_cast<float>(std::sin(3.0 * az)),
                       -2.0f * static_cast<float>(std::cos(az)));
            alSourcePlay(s);
        }
        if (alGetError() != AL_NO_ERROR)
            error = "OpenAL Soft refused the sources' settings";
    }
    ~OpenAlSources()
    {
        if (!sources.empty())
            alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
        if (buffer != 0)
            alDeleteBuffers(1, &buffer);
    }
    void render()
    {
        loopback.render(out.data(), kBlock);
        benchmark::DoNotOptimize(out[0]);
    }
    std::string resamplerName;

  private:
    ombra_bench::OpenAlLoopback loopback; // the first made and the last gone
    ALuint buffer = 0;
    std::vector<ALuint> sources;
    std::vector<float> out = std::vector<float>(2 * kBlock);
};

void objectsBesideOpenAl(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::string error;
        OpenAlSources peer(n, error);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        OurObjects ours(n);
        if (!ours.ok())
        {
            state.SkipWithError("the engine made no objects");
            break;
        }
        reportPaired(state,
                     pairedRatio([&] { peer.render(); }, [&] { ours.render(); }, kBlocksPerRepetition,
                                 kRepetitions, kWarmBlocks),
                     "openal", "objects");
        state.SetLabel(peer.resamplerName);
    }
}
#else
void objectsBesideOpenAl(benchmark::State& state)
{
    for (auto _ : state)
        state.SkipWithError(kOpenAlSoftMissing);
}
#endif

/** One mono voice at rate 1.37 (kBlock output frames per block) through a converter of the quality. */
class Voice
{
  public:
    explicit Voice(int quality)
        : converter(1, quality,
                    [this](float** data)
                    {
                        *data = const_cast<float*>(noise().data()) + next;
                        const long frames = 256;
                        next = (next + frames) % (noise().size() - frames);
                        return frames;
                    })
    {
        converter.setRatio(1.0 / kPitch);
    }
    void render()
    {
        converter.readFromCallback(out.data(), out.size());
        benchmark::DoNotOptimize(out[0]);
    }

  private:
    std::size_t next = 0;
    QLN::SampleRateConverter converter;
    std::vector<float> out = std::vector<float>(kBlock);
};

void converterBesideLibsamplerate(benchmark::State& state)
{
    for (auto _ : state)
    {
        // 32 voices per block so that a block's time stands well above the clock's resolution.
        std::vector<std::unique_ptr<Voice>> ours, before;
        for (int i = 0; i < 32; ++i)
        {
            ours.push_back(std::make_unique<Voice>(QLN::SampleRateConverter::kPolyphaseSinc));
            before.push_back(std::make_unique<Voice>(0));
        }
        reportPaired(state,
                     pairedRatio(
                         [&]
                         {
                             for (auto& v : before)
                                 v->render();
                         },
                         [&]
                         {
                             for (auto& v : ours)
                                 v->render();
                         },
                         kBlocksPerRepetition, kRepetitions, kWarmBlocks),
                     "libsamplerate_fastest", "polyphase");
    }
}

} // namespace

BENCHMARK(objectsBesideOpenAl)
    ->Name("ResampledObjectsBesideOpenAl")
    ->Arg(128)
    ->Arg(256)
    ->ArgName("objects")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(converterBesideLibsamplerate)
    ->Name("ResamplerPerVoiceBesideLibsamplerate")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
