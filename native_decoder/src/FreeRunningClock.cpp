/*
 * Keeps a playback time by adding up, on a worker thread, the measured time between ticks, as the
 * state set from other threads tells it.
 */
#include "FreeRunningClock.h"

#include "platform/Clock.h"

#include <limits>

FreeRunningClock::FreeRunningClock(std::int64_t periodMs, bool raisePriority, std::string name)
    : lastTickNs(std::numeric_limits<std::int64_t>::min()),
      worker(
          std::move(name), [this] { tick(); }, periodMs, raisePriority)
{
}

FreeRunningClock::~FreeRunningClock() = default;

void FreeRunningClock::tick() noexcept
{
    // The minimum value marks that no tick has run yet: the first one has no span to add and just
    // notes the time.
    if (lastTickNs != std::numeric_limits<std::int64_t>::min())
    {
        nowNs = QLN::Platform::monotonicNanoseconds();
        switch (state.load())
        {
        case kHeld:
            elapsedNs.store(0);
            break;
        case kRunning:
            elapsedNs.fetch_add(static_cast<std::uint64_t>(nowNs - lastTickNs));
            break;
        default:
            break;
        }
    }
    lastTickNs = QLN::Platform::monotonicNanoseconds();
}
