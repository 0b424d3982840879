#pragma once

#include "utils/PeriodicWorker.h"

#include <atomic>
#include <cstdint>
#include <string>

/** A clock that follows the machine's monotonic clock while it runs: its worker adds the time between two
    ticks (one period apart) while the state is running, keeps it while paused and forces it to 0 while
    held. */
class FreeRunningClock
{
  public:
    enum State : int
    {
        kHeld = 0,
        kPaused = 1,
        kRunning = 2,
    };

    /** Starts the worker and returns once it runs. Throws std::system_error when it cannot start. */
    FreeRunningClock(std::int64_t periodMs, bool raisePriority, std::string name);
    ~FreeRunningClock();

    FreeRunningClock(const FreeRunningClock&) = delete;
    FreeRunningClock& operator=(const FreeRunningClock&) = delete;

    void setState(State newState) noexcept { state.store(newState); }
    int getState() const noexcept { return state.load(); }

    std::uint64_t getElapsedNs() const noexcept { return elapsedNs.load(); }
    /** A seek; the next tick overwrites it with 0 while the clock is held. */
    void setElapsedNs(std::uint64_t ns) noexcept { elapsedNs.store(ns); }

  private:
    void tick() noexcept;

    std::atomic<int> state{kHeld};
    std::atomic<std::uint64_t> elapsedNs{0};
    // Touched by the worker's thread only.
    std::int64_t lastTickNs;
    std::int64_t nowNs = 0;
    PeriodicWorker worker; // last: it stops before the fields its ticks use go away
};
