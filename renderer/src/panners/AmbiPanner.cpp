#include "panners/AmbiPanner.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

} // namespace

AmbiPanner::AmbiPanner(float sampleRate, int bufferSize, bool halfRate, AmbisonicsFormat format_)
    : Panner(sampleRate, halfRate ? bufferSize / 2 : bufferSize, ambisonicChannelCount(format_)),
      format(format_), encoder(static_cast<int>(format_))
{
    const auto n = static_cast<std::size_t>(numOutputChannels);
    channelOrders.resize(n);
    for (int c = 0; c < numOutputChannels; ++c)
        channelOrders[static_cast<std::size_t>(c)] = std::clamp(encoder.getChannelOrder(c), 0, 3);
    previous.assign(n, 0.0f);
    targets.assign(n, 0.0f);
    setSpread(0.0f);
    setDirection(0.0f, 0.0f);
}

void AmbiPanner::setDirection(float az, float el) noexcept
{
    azimuth = finiteOr(az, azimuth);
    elevation = finiteOr(el, elevation);
    const auto angles = SphericalHarmonicEncoder::anglesOf(azimuth, elevation, usesHybridFrame(format));
    encoder.setDirection(static_cast<float>(angles.azimuth), static_cast<float>(angles.polar));
    updateTargets();
}

void AmbiPanner::setSpread(float s) noexcept
{
    spread = finiteOr(s, spread);
    const double limited =
        std::clamp(static_cast<double>(spread), -double(kSpreadLimit), double(kSpreadLimit));
    for (int l = 0; l < 4; ++l)
    {
        const double w = (2.0 - l) * 0.65 * limited + (1.0 - limited);
        orderWeights[static_cast<std::size_t>(l)] = static_cast<float>(std::max(0.0, w));
    }
    updateTargets();
}

void AmbiPanner::updateTargets() noexcept
{
    const float* coefficients = encoder.getCoefficients();
    for (std::size_t c = 0; c < targets.size(); ++c)
        targets[c] = coefficients[c] * orderWeights[static_cast<std::size_t>(channelOrders[c])];
}

void AmbiPanner::render(const float* input, float* const* out, int n) noexcept
{
    // Each channel is written as input times a gain ramp (out = 0 + input * gain); a channel that is the
    // input itself is written last.
    int aliased = -1;
    const auto length = static_cast<float>(n);
    for (int k = 0; k <= numOutputChannels; ++k)
    {
        int c = k;
        if (k == numOutputChannels)
        {
            if (aliased < 0)
                break;
            c = aliased;
        }
        else if (out[c] == input)
        {
            aliased = c;
            continue;
        }
        float* channel = out[c];
        const float start = previous[static_cast<std::size_t>(c)];
        const float delta = (targets[static_cast<std::size_t>(c)] - start) / length;
        for (int i = 0; i < n; ++i)
            channel[i] = input[i] * (start + delta * static_cast<float>(i));
    }
    std::copy(targets.begin(), targets.end(), previous.begin());
}

} // namespace QLN
