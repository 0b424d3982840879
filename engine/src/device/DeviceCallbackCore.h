#pragma once

#include "SampleFifo.h"
#include "engine/AudioDevice.h"
#include "renderer/SampleRateConverter.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace QLN
{

/** What a device's output callback does, without the audio library: it renders engine blocks, converts
    them from the engine's rate to the device's and serves the device's buffers through a FIFO, so that
    engine blocks and device buffers of different lengths meet.

    The engine block is the converter's input for one device buffer (bufferSize x engineRate /
    deviceRate, truncated). Each callback first takes what the FIFO holds and renders whole engine
    blocks only while that is not enough, so the FIFO never drifts empty: a device buffer is never
    served silence because the truncated block length yields slightly less than a buffer per block.
    One thread at a time calls process (the device's callback thread). */
class DeviceCallbackCore
{
  public:
    DeviceCallbackCore(int numChannels, float engineRate, float deviceRate, int deviceBufferFrames,
                       AudioDevice::RenderFunction render);

    /** Writes frameCount interleaved frames into out. Returns the first code other than Success that the
        render function gave (what was not rendered then is silence), else Success. */
    EngineError process(float* out, int frameCount) noexcept;

    int getEngineBlockFrames() const noexcept { return engineBlockFrames; }
    int getNumChannels() const noexcept { return numChannels; }
    /** Callbacks that had to pad their buffer with silence (the render failed or produced nothing). */
    std::uint64_t getPaddedCallbacks() const noexcept
    {
        return paddedCallbacks.load(std::memory_order_relaxed);
    }
    /** Engine blocks rendered so far. */
    std::uint64_t getRenderedBlocks() const noexcept
    {
        return renderedBlocks.load(std::memory_order_relaxed);
    }

  private:
    int numChannels;
    AudioDevice::RenderFunction render;
    SampleRateConverter converter;
    int engineBlockFrames;
    std::vector<float> engineBuffer;
    std::vector<float> converted;
    SampleFifo fifo;
    std::atomic<std::uint64_t> paddedCallbacks{0};
    std::atomic<std::uint64_t> renderedBlocks{0};
};

} // namespace QLN
