/*
 * Delays a signal in place by exchanging each sample with the one stored in a ring, whose used
 * length is the delay.
 */
#include "blocks/FixedDelay.h"

#include "core/Checks.h"

#include <cmath>
#include <utility>

namespace QLN
{

namespace
{

int ringLength(int rate, float maxSeconds) noexcept
{
    const int length = truncateToInt(std::ceil(static_cast<double>(rate) * static_cast<double>(maxSeconds)));
    // At least one slot keeps the range in setDelay() valid and the modulo in process() off zero.
    return length > 0 ? length : 1;
}

} // namespace

FixedDelay::FixedDelay(int rate_, float maxSeconds)
    : rate(rate_), maxLength(ringLength(rate_, maxSeconds)), ring(maxLength)
{
    ring.clear();
}

int FixedDelay::setDelay(float seconds) noexcept
{
    int d = truncateToInt(static_cast<double>(rate) * static_cast<double>(seconds));
    if (d > maxLength)
        d = maxLength;
    if (d < 1)
        d = 1;
    delay = d;
    return delay;
}

void FixedDelay::process(float* x, int n) noexcept
{
    float* r = ring.data();
    const auto length = static_cast<std::uint64_t>(delay);
    for (int i = 0; i < n; ++i)
    {
        // With a delay of 3, sample 3 lands on slot 0 and takes out sample 0.
        std::swap(x[i], r[counter % length]);
        ++counter;
    }
}

} // namespace QLN
