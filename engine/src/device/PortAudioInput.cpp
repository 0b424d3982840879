/*
 * Opens a PortAudio capture stream and passes each block it delivers to a function as interleaved
 * floats. The constructor leaves the stream stopped, start() and stop() switch it, and the
 * destructor closes it. The library is not initialised here: the owner must do that first and keep
 * it so until the destructor has run.
 */
#include "PortAudioInput.h"

#include "PortAudioDevices.h"
#include "engine/EngineExceptions.h"

#include <portaudio.h>

#include <cstdio>

namespace QLN
{

namespace
{
constexpr const char* kPlace = "PortAudioInput";
}

struct PortAudioInputCallbacks
{
    static int input(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioInput*>(user);
        // A block without data is skipped, and the stream goes on. The last argument counts
        // samples, not frames: 256 frames of 2 channels are passed as 512.
        if (input != nullptr && self->callback)
            self->callback(static_cast<const float*>(input), self->channels,
                           static_cast<int>(frameCount) * self->channels);
        return paContinue;
    }
};

PortAudioInput::PortAudioInput(float rate, int framesPerBuffer, const std::string& deviceName,
                               AudioDevice::InputFunction function)
    : callback(std::move(function))
{
    const int device = PortAudioDevices::chooseDevice(Pa_GetDefaultInputDevice(), deviceName);
    if (device == paNoDevice)
        throw AudioDeviceFailedException(__LINE__, kPlace);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
    {
        std::fprintf(stderr, "Failed to get device info");
        throw AudioDeviceFailedException(__LINE__, kPlace);
    }
    PaStreamParameters parameters =
        PortAudioDevices::floatParameters(device, channels, info->defaultLowInputLatency);
    // Nothing converts captured audio here, so a device that refuses the rate is an error.
    if (Pa_IsFormatSupported(&parameters, nullptr, rate) != paFormatIsSupported)
        throw AudioDeviceFailedException(__LINE__, kPlace);
    PaStream* opened = nullptr;
    if (Pa_OpenStream(&opened, &parameters, nullptr, rate, static_cast<unsigned long>(framesPerBuffer),
                      paClipOff, &PortAudioInputCallbacks::input, this) != paNoError)
    {
        std::fprintf(stderr, "Failed to initialise input stream");
        throw AudioDeviceFailedException(__LINE__, kPlace);
    }
    // Nothing after the successful open can throw, so no failure path has a stream to close.
    stream = opened;
}

PortAudioInput::~PortAudioInput()
{
    // Stopping waits for a running callback, which still uses this object. On a stream that is
    // already stopped it only returns an error, which is ignored.
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

int PortAudioInput::start()
{
    return Pa_StartStream(stream) == paNoError ? 0 : -1;
}

int PortAudioInput::stop()
{
    return Pa_StopStream(stream) == paNoError ? 0 : -1;
}

} // namespace QLN
