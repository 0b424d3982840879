#include "panners/PannerFade.h"

#include <algorithm>

namespace QLN
{

void PannerFade::setLength(int n) noexcept
{
    // A length of 0 would make every gain 0 * infinity.
    length = n > 0 ? n : 1;
    invLength = 1.0f / static_cast<float>(length);
}

void PannerFade::start(bool fadingIn_) noexcept
{
    fadingIn = fadingIn_;
    position = fadingIn ? 0 : length;
}

void PannerFade::advance(bool up, int n) noexcept
{
    // In 64 bits so that a huge step cannot overflow before the clamp.
    const long long moved = static_cast<long long>(position) + (up ? n : -static_cast<long long>(n));
    position = static_cast<int>(std::clamp<long long>(moved, 0, length));
    gain = static_cast<float>(position) * invLength;
    active = gain > 0.0f;
}

void PannerFade::applyGain(AudioBuffer<float>& buffer, int numChannels, int numSamples) const noexcept
{
    const int channels = std::min(numChannels, buffer.numChannels);
    const int samples = std::min(numSamples, buffer.numSamples);
    if (samples <= 0 || gain == 1.0f) // full gain leaves every sample as it is
        return;
    for (int c = 0; c < channels; ++c)
        buffer.ops.scale(buffer.channels[c], gain, buffer.channels[c], static_cast<std::size_t>(samples));
}

} // namespace QLN
