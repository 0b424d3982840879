#include "DeviceCallbackCore.h"

#include <algorithm>

namespace QLN
{

namespace
{
// Room for the converter's output of one engine block: the block times the ratio, with a margin for
// what the converter held back from the block before.
constexpr std::uint64_t kConverterMarginFrames = 64;
// Renders in a row that give the FIFO nothing before a callback gives up and pads with silence.
constexpr int kFruitlessRendersAllowed = 4;
} // namespace

DeviceCallbackCore::DeviceCallbackCore(int channels, float engineRate, float deviceRate,
                                       int deviceBufferFrames, AudioDevice::RenderFunction renderFunction)
    : numChannels(std::max(channels, 1)), render(std::move(renderFunction)),
      converter(numChannels, engineRate, deviceRate, 0),
      engineBlockFrames(static_cast<int>(std::max<std::uint64_t>(
          converter.inputFramesFor(static_cast<std::uint64_t>(std::max(deviceBufferFrames, 1))), 1))),
      engineBuffer(static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(engineBlockFrames)),
      converted(static_cast<std::size_t>(numChannels) *
                (2 * converter.outputFramesFor(static_cast<std::uint64_t>(engineBlockFrames)) +
                 kConverterMarginFrames)),
      fifo(numChannels * std::max(deviceBufferFrames, 1) * 4)
{
}

EngineError DeviceCallbackCore::process(float* out, int frameCount) noexcept
{
    if (out == nullptr || frameCount <= 0)
        return EngineError::Success;
    const int needed = frameCount * numChannels;
    int written = 0;
    int fruitless = 0;
    EngineError result = EngineError::Success;
    for (;;)
    {
        written += fifo.read(out + written, needed - written);
        if (written == needed)
            break;
        if (result != EngineError::Success || fruitless >= kFruitlessRendersAllowed)
        {
            std::fill(out + written, out + needed, 0.0f);
            paddedCallbacks.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        // The FIFO is empty here, so a whole converted block always fits.
        const int samples = engineBlockFrames * numChannels;
        InterleavedBlock block{engineBuffer.data(), samples, engineBlockFrames, numChannels, false};
        result = render ? render(block, engineBlockFrames) : EngineError::Success;
        renderedBlocks.fetch_add(1, std::memory_order_relaxed);
        const auto produced = converter.process(engineBuffer.data(), static_cast<std::uint64_t>(samples),
                                                converted.data(), converted.size(), false);
        fifo.write(converted.data(), static_cast<int>(produced));
        fruitless = produced == 0 ? fruitless + 1 : 0;
    }
    return result;
}

} // namespace QLN
