#pragma once

#include "engine/AudioDevice.h"

#include <string>

namespace QLN
{

/** A stereo capture stream whose blocks go to a caller's function on the library's capture thread.
    The audio library must be initialised for the input's whole life (the output device does that). */
class PortAudioInput
{
  public:
    /** Throws AudioDeviceFailedException (place "PortAudioInput") when no capture stream of 2 channels
        at rate opens on the named device (an empty or unknown name: the default input device). */
    PortAudioInput(float rate, int framesPerBuffer, const std::string& deviceName,
                   AudioDevice::InputFunction callback);
    /** Stops and closes the stream. */
    ~PortAudioInput();

    PortAudioInput(const PortAudioInput&) = delete;
    PortAudioInput& operator=(const PortAudioInput&) = delete;

    /** 0, or -1 when the library refused. */
    int start();
    int stop();

  private:
    friend struct PortAudioInputCallbacks;

    void* stream = nullptr;
    int channels = 2;
    AudioDevice::InputFunction callback;
};

} // namespace QLN
