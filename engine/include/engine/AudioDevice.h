#pragma once

#include "engine/EngineError.h"
#include "engine/InterleavedBlock.h"

#include <functional>
#include <string>

namespace QLN
{

/** The output (and optional capture) stream the engine plays through. The base class gives the
    behaviour of a device without capture and without status. */
class AudioDevice
{
  public:
    /** What the device calls from its own thread for each block it needs. */
    using RenderFunction = std::function<EngineError(InterleavedBlock& block, int numFrames)>;
    using InputFunction = std::function<void(const float* samples, int numChannels, int numSamples)>;

    virtual ~AudioDevice() = default;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual float getSampleRate() = 0;
    virtual int getBufferSize() = 0;
    virtual int getNumChannels() = 0;
    virtual int openInput(const char* deviceName, InputFunction callback)
    {
        (void)deviceName;
        (void)callback;
        return static_cast<int>(EngineError::NotSupported);
    }
    virtual int startInput() { return static_cast<int>(EngineError::NotSupported); }
    virtual int stopInput() { return static_cast<int>(EngineError::NotSupported); }
    virtual int closeInput() { return static_cast<int>(EngineError::NotSupported); }
    virtual int getStatus() { return static_cast<int>(EngineError::NotSupported); }
    virtual int getNumBuffers() { return 1; }
    virtual const char* getDeviceName() { return name.c_str(); }
    virtual int getOutputLatencySamples() { return getNumBuffers() * getBufferSize(); }
    virtual double getOutputLatencyMs()
    {
        const float rate = getSampleRate();
        return rate > 0.0f ? getOutputLatencySamples() / (rate * 0.001) : 0.0;
    }

    std::string name = "default";
};

} // namespace QLN
