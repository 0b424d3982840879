/*
 * Converts between milliseconds and sample counts, and wakes the decoder thread when the refill is
 * its job.
 */
#include "AssetPlayback.h"

#include "utils/PeriodicWorker.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

std::uint64_t AssetPlayback::assetSamplesForMs(float ms) const noexcept
{
    const float samples = assetSampleRate.load() * 0.001f * std::max(std::isnan(ms) ? 0.0f : ms, 0.0f);
    // The cap keeps a huge time within 64 bits, as converting a float beyond that range is
    // undefined.
    return static_cast<std::uint64_t>(std::min(samples, 9.0e18f));
}

double AssetPlayback::samplesToMs(std::uint64_t samples, float rate) noexcept
{
    return rate > 0.0f ? static_cast<double>(samples) / (rate * 0.001) : 0.0;
}

float AssetPlayback::samplesToMsFloat(std::uint64_t samples, float rate) noexcept
{
    return rate > 0.0f ? static_cast<float>(samples) / (rate * 0.001f) : 0.0f;
}

void AssetPlayback::wakeDecoderThread() noexcept
{
    // With an inline refill the decoder thread's turn would return at once, so the wake is spared.
    if (decoderThread != nullptr && !decodeInline.load())
        decoderThread->wake();
}

} // namespace QLN
