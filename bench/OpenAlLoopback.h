#pragma once

// OpenAL Soft's loopback device as the peer the audio object benchmarks compare with: float stereo at a
// rate, HRTF asked for, rendered a block at a time on the calling thread.

/** What a benchmark reports when the benchmarks were built without OpenAL Soft: an error, never a skip,
    so that the comparison is not dropped without a word. */
constexpr const char* kOpenAlSoftMissing = "OpenAL Soft was not found when the benchmarks were built "
                                           "(libopenal-dev; scripts/bootstrap.sh bench installs it)";

#ifdef OMBRA_HAVE_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstddef>
#include <random>
#include <vector>

namespace ombra_bench
{

/** A loopback device and its context (made current) for monoSources mono sources, float stereo at rate with
    HRTF asked for. error() says what failed, or is null when the context is there with HRTF on; the context
    stays when only HRTF is missing. Sources and buffers made on it must be deleted before it goes. */
class OpenAlLoopback
{
  public:
    OpenAlLoopback(float rate, int monoSources)
    {
        auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        renderSamples =
            reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (openLoopback == nullptr || renderSamples == nullptr ||
            (device = openLoopback(nullptr)) == nullptr)
        {
            failure = "OpenAL Soft has no loopback device";
            return;
        }
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                     ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT,
                                     ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY,
                                     static_cast<ALCint>(rate),
                                     ALC_HRTF_SOFT,
                                     ALC_TRUE,
                                     ALC_MONO_SOURCES,
                                     monoSources,
                                     ALC_STEREO_SOURCES,
                                     0,
                                     0};
        context = alcCreateContext(device, attributes);
        if (context == nullptr)
        {
            failure = "OpenAL Soft made no context";
            return;
        }
        alcMakeContextCurrent(context);
        ALCint status = 0;
        alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &status);
        hrtfOn = status == ALC_TRUE;
        if (!hrtfOn)
            failure = "OpenAL Soft gave no HRTF";
    }
    ~OpenAlLoopback()
    {
        if (context != nullptr)
        {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device != nullptr)
            alcCloseDevice(device);
    }
    OpenAlLoopback(const OpenAlLoopback&) = delete;
    OpenAlLoopback& operator=(const OpenAlLoopback&) = delete;

    /** Whether the context is there (and current). */
    bool open() const { return context != nullptr; }
    bool hrtf() const { return hrtfOn; }
    const char* error() const { return failure; }
    /** Renders frames of interleaved float stereo into out; only when open(). */
    void render(float* out, int frames) { renderSamples(device, out, frames); }

  private:
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    const char* failure = nullptr;
    bool hrtfOn = false;
};

/** n mono sources on a loopback device looping the same noise, each placed where place(i) says and
    moved there again by move(): what a game does with OpenAL Soft's sources. */
class OpenAlNoiseSources
{
  public:
    OpenAlNoiseSources(float rate, int block, int n)
        : loopback(rate, n), sources(static_cast<std::size_t>(n)), out(2 * static_cast<std::size_t>(block)),
          frames(block)
    {
        if (!loopback.open())
            return;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> noise(96000);
        for (float& s : noise)
            s = d(rng);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, noise.data(),
                     static_cast<ALsizei>(noise.size() * sizeof(float)), static_cast<ALsizei>(rate));
        alGenSources(n, sources.data());
        made = alGetError() == AL_NO_ERROR;
        for (int i = 0; made && i < n; ++i)
        {
            const ALuint s = sources[static_cast<std::size_t>(i)];
            alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcef(s, AL_SEC_OFFSET, static_cast<ALfloat>(i % 50) * 0.02f);
            alSourcePlay(s);
        }
    }
    ~OpenAlNoiseSources()
    {
        if (loopback.open())
        {
            if (made)
                alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
            alDeleteBuffers(1, &buffer);
        }
    }
    OpenAlNoiseSources(const OpenAlNoiseSources&) = delete;
    OpenAlNoiseSources& operator=(const OpenAlNoiseSources&) = delete;

    /** Whether the sources were made and play; hrtf() whether with HRTF on. */
    bool ok() const { return made; }
    bool hrtf() const { return loopback.hrtf(); }
    /** Source i at (x, y, z) in OpenAL's coordinates (right-handed, -z ahead). */
    void place(int i, float x, float y, float z)
    {
        alSource3f(sources[static_cast<std::size_t>(i)], AL_POSITION, x, y, z);
    }
    void render() { loopback.render(out.data(), frames); }

  private:
    OpenAlLoopback loopback; // the first made and the last gone
    ALuint buffer = 0;
    std::vector<ALuint> sources;
    std::vector<float> out;
    int frames;
    bool made = false;
};

} // namespace ombra_bench
#endif
