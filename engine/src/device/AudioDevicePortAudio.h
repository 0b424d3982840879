#pragma once

#include "DeviceCallbackCore.h"
#include "PortAudioInput.h"
#include "engine/AudioDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace QLN
{

/** The engine's output device over PortAudio (ALSA here): one stream of 32-bit float samples whose
    callback renders the engine through a DeviceCallbackCore, and an optional stereo capture stream.

    When the stream ends without stop() having asked for it (the render function failed, or the
    library lost the device), the failure function is called once on the library's thread with the
    reason: the render function's code, or AudioDeviceFailed. */
class AudioDevicePortAudio final : public AudioDevice
{
  public:
    using FailureFunction = std::function<void(EngineError code)>;

    /** Opens the stream (stopped). sampleRate: the engine's rate, 48000 when it is not one of 44100,
        48000, 96000, 22050 and 24000; the device runs at it when it can, else at its default rate.
        An empty or unknown name opens the default output device. Throws AudioDeviceFailedException. */
    AudioDevicePortAudio(float sampleRate, int bufferSize, int numChannels, RenderFunction render,
                         const std::string& deviceName);
    ~AudioDevicePortAudio() override;

    AudioDevicePortAudio(const AudioDevicePortAudio&) = delete;
    AudioDevicePortAudio& operator=(const AudioDevicePortAudio&) = delete;

    /** Set before start(); called from the library's thread. */
    void setFailureFunction(FailureFunction function) { failure = std::move(function); }

    int start() override;
    int stop() override;
    float getSampleRate() override { return sampleRate; }
    int getBufferSize() override { return core->getEngineBlockFrames(); }
    int getNumChannels() override { return numChannels; }
    int openInput(const char* deviceName, InputFunction callback) override;
    int startInput() override;
    int stopInput() override;
    int closeInput() override;
    int getStatus() override { return static_cast<int>(EngineError::NotSupported); }
    int getNumBuffers() override { return 1; }
    const char* getDeviceName() override { return deviceName.c_str(); }
    int getOutputLatencySamples() override;

    float getDeviceSampleRate() const noexcept { return deviceSampleRate; }
    /** Callbacks so far; those the library flagged as late (an output underflow); those that had to
        pad their buffer with silence. */
    std::uint64_t getCallbackCount() const noexcept { return callbacks.load(std::memory_order_relaxed); }
    std::uint64_t getUnderflowCount() const noexcept { return underflows.load(std::memory_order_relaxed); }
    std::uint64_t getPaddedCallbacks() const noexcept { return core->getPaddedCallbacks(); }
    /** True while the stream runs. */
    bool isRunning() const;

    /** The engine rates the device takes as they are. */
    static bool isAcceptedRate(float rate) noexcept;

  private:
    friend struct AudioDevicePortAudioCallbacks;

    void closeStream() noexcept;

    void* stream = nullptr;
    int numChannels;
    float sampleRate;
    float deviceSampleRate = 0.0f;
    std::string deviceName;
    std::unique_ptr<DeviceCallbackCore> core;
    std::unique_ptr<PortAudioInput> input;
    FailureFunction failure;
    std::atomic<bool> stopRequested{true};
    std::atomic<int> renderError{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> underflows{0};
};

} // namespace QLN
