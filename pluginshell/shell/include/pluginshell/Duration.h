#pragma once

#include <atomic>
#include <cstdint>

namespace QLN
{

/** A playback time: a position in samples and the sample rate it counts in. Seconds are position divided by
    sampleRate. Both fields are atomic, so one thread may publish a time while others copy it; a copy reads
    the position first and the rate after it. */
class Duration
{
  public:
    explicit Duration(std::int64_t position_ = 0, std::int32_t sampleRate_ = 1) noexcept
        : position(position_), sampleRate(sampleRate_)
    {
    }

    Duration(const Duration& other) noexcept
        : position(other.position.load()), sampleRate(other.sampleRate.load())
    {
    }

    Duration& operator=(const Duration& other) noexcept
    {
        if (this != &other)
        {
            position.store(other.position.load());
            sampleRate.store(other.sampleRate.load());
        }
        return *this;
    }

    std::atomic<std::int64_t> position;   ///< samples
    std::atomic<std::int32_t> sampleRate; ///< samples per second
};

} // namespace QLN
