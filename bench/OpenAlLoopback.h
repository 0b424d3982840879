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

} // namespace ombra_bench
#endif
