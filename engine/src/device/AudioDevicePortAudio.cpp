/*
 * Runs one PortAudio output stream whose callback fills the device's buffers from a
 * DeviceCallbackCore, with an optional capture stream beside it. The constructor opens the stream
 * stopped, and start() and stop() may then alternate. The controlling thread and the library's
 * thread meet in atomics: stopRequested tells the finished callback whether the end was asked for,
 * and renderError brings it the render function's code. PortAudio stays initialised from
 * constructor to destructor, and the capture stream depends on that.
 */
#include "AudioDevicePortAudio.h"

#include "PortAudioDevices.h"
#include "engine/EngineExceptions.h"

#include <portaudio.h>

#include <cstdio>

namespace QLN
{

namespace
{
constexpr const char* kPlace = "AudioDevicePortAudio";
constexpr float kFallbackRate = 48000.0f;
} // namespace

// A friend of the device, so that static functions with the signatures PortAudio expects can reach
// its private members.
struct AudioDevicePortAudioCallbacks
{
    static int output(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags statusFlags, void* user)
    {
        auto* self = static_cast<AudioDevicePortAudio*>(user);
        self->callbacks.fetch_add(1, std::memory_order_relaxed);
        if ((statusFlags & paOutputUnderflow) != 0)
            self->underflows.fetch_add(1, std::memory_order_relaxed);
        const EngineError result =
            self->core->process(static_cast<float*>(output), static_cast<int>(frameCount));
        if (result == EngineError::Success)
            return paContinue;
        // Stored before the abort is returned, so that finished() finds the reason once the stream
        // goes inactive. The core has already filled the rest of the buffer with silence.
        self->renderError.store(static_cast<int>(result));
        return paAbort;
    }

    /** Runs when the stream has become inactive, whether stop() asked for it or not. */
    static void finished(void* user)
    {
        auto* self = static_cast<AudioDevicePortAudio*>(user);
        if (self->stopRequested.load())
            return;
        const int code = self->renderError.load();
        if (self->failure)
            self->failure(code != 0 ? static_cast<EngineError>(code) : EngineError::AudioDeviceFailed);
    }
};

// The comparison is exact, which works because these whole numbers have exact float values. A rate
// of 32000 is refused, and the constructor then takes 48000.
bool AudioDevicePortAudio::isAcceptedRate(float rate) noexcept
{
    return rate == 44100.0f || rate == 48000.0f || rate == 96000.0f || rate == 22050.0f || rate == 24000.0f;
}

AudioDevicePortAudio::AudioDevicePortAudio(float rate, int bufferSize, int channels, RenderFunction render,
                                           const std::string& requestedName)
    : numChannels(channels), sampleRate(isAcceptedRate(rate) ? rate : kFallbackRate)
{
    name = "default";
    if (Pa_Initialize() != paNoError)
    {
        std::fprintf(stderr, "Failed to initialise PA");
        throw AudioDeviceFailedException(__LINE__, kPlace);
    }
    // From here on every failure gives the library's initialisation back.
    auto fail = [](int line) -> AudioDeviceFailedException
    {
        Pa_Terminate();
        return AudioDeviceFailedException(line, kPlace);
    };
    if (Pa_GetDeviceCount() <= 0)
    {
        std::fprintf(stderr, "No audio devices detected");
        throw fail(__LINE__);
    }
    const int device = PortAudioDevices::chooseDevice(Pa_GetDefaultOutputDevice(), requestedName);
    if (device == paNoDevice)
        throw fail(__LINE__);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
    {
        std::fprintf(stderr, "Failed to get device info");
        throw fail(__LINE__);
    }
    PaStreamParameters parameters =
        PortAudioDevices::floatParameters(device, numChannels, info->defaultLowOutputLatency);
    // If a device refuses an engine rate of 24000 and has a default of 48000, the stream runs at
    // 48000 and the core converts between the two.
    deviceSampleRate = Pa_IsFormatSupported(nullptr, &parameters, sampleRate) == paFormatIsSupported
                           ? sampleRate
                           : static_cast<float>(info->defaultSampleRate);

    // The core exists before the stream, whose callback uses it.
    try
    {
        core = std::make_unique<DeviceCallbackCore>(numChannels, sampleRate, deviceSampleRate, bufferSize,
                                                    std::move(render));
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so the
        // initialisation is given back by hand.
        Pa_Terminate();
        throw;
    }
    PaStream* opened = nullptr;
    // PortAudio keeps this pointer for its callbacks, so the object has to stay at its address
    // while the stream is open.
    if (Pa_OpenStream(&opened, nullptr, &parameters, deviceSampleRate, static_cast<unsigned long>(bufferSize),
                      paClipOff, &AudioDevicePortAudioCallbacks::output, this) != paNoError)
    {
        std::fprintf(stderr, "Failed to initialise stream");
        throw fail(__LINE__);
    }
    stream = opened;
    // PortAudio accepts this callback only while the stream is stopped, so it is set before any
    // start().
    Pa_SetStreamFinishedCallback(opened, &AudioDevicePortAudioCallbacks::finished);
    deviceName = info->name != nullptr ? info->name : "";
}

AudioDevicePortAudio::~AudioDevicePortAudio()
{
    // Both streams must be closed before Pa_Terminate. Left to the member's own destruction, input
    // would be closed after it.
    closeStream();
    input.reset();
    Pa_Terminate();
}

void AudioDevicePortAudio::closeStream() noexcept
{
    if (stream == nullptr)
        return;
    stopRequested.store(true);
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
}

int AudioDevicePortAudio::start()
{
    if (stream == nullptr)
        return -1;
    // A stream that ended by itself (an abort from the callback) is stopped properly before it runs again.
    if (Pa_IsStreamStopped(stream) == 0 && Pa_IsStreamActive(stream) == 0)
        Pa_StopStream(stream);
    // Both are reset before the stream starts, since the callback may run before Pa_StartStream
    // returns. An old code left here would be reported as the reason for a later, unrelated end.
    renderError.store(0);
    stopRequested.store(false);
    return Pa_StartStream(stream) == paNoError ? 0 : -1;
}

int AudioDevicePortAudio::stop()
{
    if (stream == nullptr)
        return -1;
    // Set before the stop, because the finished callback runs during it and would otherwise report
    // a failure.
    stopRequested.store(true);
    return Pa_StopStream(stream) == paNoError ? 0 : -1;
}

bool AudioDevicePortAudio::isRunning() const
{
    // PortAudio returns a negative code on error, so only an exact 1 counts as running.
    return stream != nullptr && Pa_IsStreamActive(stream) == 1;
}

int AudioDevicePortAudio::getOutputLatencySamples()
{
    if (stream == nullptr)
        return 0;
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    if (info == nullptr)
        return 0;
    const float latencyMs = static_cast<float>(info->outputLatency * 1000.0);
    // Counted in frames at the engine's rate, even when the device runs at another: 0.02 s at
    // 48000 is 20 ms * 48 = 960.
    return static_cast<int>(latencyMs * (sampleRate * 0.001));
}

int AudioDevicePortAudio::openInput(const char* inputName, InputFunction callback)
{
    std::unique_ptr<PortAudioInput> made;
    try
    {
        // Built beside any existing input, which is replaced only on success; a failed open leaves
        // the old one in place.
        made = std::make_unique<PortAudioInput>(sampleRate, core->getEngineBlockFrames(),
                                                inputName != nullptr ? inputName : "", std::move(callback));
    }
    catch (...)
    {
        return -1;
    }
    input = std::move(made);
    return 0;
}

int AudioDevicePortAudio::startInput()
{
    return input ? input->start() : static_cast<int>(EngineError::NotEnabled);
}

int AudioDevicePortAudio::stopInput()
{
    return input ? input->stop() : static_cast<int>(EngineError::NotEnabled);
}

int AudioDevicePortAudio::closeInput()
{
    if (!input)
        return static_cast<int>(EngineError::NotEnabled);
    input.reset();
    return 0;
}

} // namespace QLN
