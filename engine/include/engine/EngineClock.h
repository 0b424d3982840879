#pragma once

#include <atomic>
#include <cstdint>

namespace QLN
{

/** A moment as value / ticksPerSecond seconds. Two values are markers: -10 (with 1 tick per second)
    means "now", -1 an empty slot. */
struct TimeStamp
{
    static constexpr std::int64_t now = -10;
    static constexpr std::int64_t empty = -1;

    std::int64_t value = empty;
    std::int32_t ticksPerSecond = 1;

    /** value / ticksPerSecond x 1,000,000, in double. */
    double microseconds() const noexcept
    {
        return static_cast<double>(value) / static_cast<double>(ticksPerSecond) * 1000000.0;
    }
};

/** The playback engine's sample clock: the frames rendered since the start, at the engine's rate.
    The audio thread advances it once per block; any thread may read it. */
class EngineClock
{
  public:
    explicit EngineClock(float rate = 1.0f) noexcept : ticksPerSecond(toRate(rate)) {}

    /** Sets the rate (truncated to an integer, at least 1) and restarts at 0. */
    void setRate(float rate) noexcept
    {
        ticksPerSecond = toRate(rate);
        ticks.store(0);
    }
    void advance(std::int64_t n) noexcept { ticks.fetch_add(n); }
    void reset() noexcept { ticks.store(0); }

    std::int64_t getTicks() const noexcept { return ticks.load(); }
    std::int32_t getTicksPerSecond() const noexcept { return ticksPerSecond; }
    double seconds() const noexcept { return static_cast<double>(getTicks()) / ticksPerSecond; }

    /** This clock's time n frames later, as a time stamp in frames. */
    TimeStamp offsetBy(std::int64_t n) const noexcept { return {getTicks() + n, ticksPerSecond}; }
    TimeStamp now() const noexcept { return offsetBy(0); }

    /** The current time plus ms milliseconds, in microseconds: whole microseconds of max(ms, 0)
        added to the clock's time, truncated. */
    TimeStamp plusMs(float ms) const noexcept;

  private:
    static std::int32_t toRate(float rate) noexcept;

    std::atomic<std::int64_t> ticks{0};
    std::int32_t ticksPerSecond;
};

} // namespace QLN
