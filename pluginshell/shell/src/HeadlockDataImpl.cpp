/*
 * Passes blocks through two alternating slots, using counters that only grow: their difference
 * tells full from empty, their parity picks the slot.
 */
#include "HeadlockDataImpl.h"

#include <algorithm>
#include <utility>

namespace QLN
{

HeadlockDataImpl::HeadlockDataImpl() noexcept : slots{} {}

bool HeadlockDataImpl::write(Callable callable)
{
    // The callable is consumed whether or not it runs.
    const Callable consumed = std::move(callable);
    const std::uint64_t written = writeCount.load(std::memory_order_relaxed);
    const std::uint64_t read = readCount.load(std::memory_order_acquire);
    // With 5 written and 3 read both slots are filled; after one more read, write 5 goes to slot
    // 1.
    if (written - read >= 2)
        return false;
    StereoBuffer& slot = slots[written % 2];
    if (consumed)
        consumed(&slot);
    slot.numSamples = std::clamp(slot.numSamples, 0, kMaxSamples);
    writeCount.store(written + 1, std::memory_order_release);
    return true;
}

bool HeadlockDataImpl::read(Callable callable)
{
    const Callable consumed = std::move(callable);
    const std::uint64_t read = readCount.load(std::memory_order_relaxed);
    const std::uint64_t written = writeCount.load(std::memory_order_acquire);
    if (read == written)
        return false;
    if (consumed)
        consumed(&slots[read % 2]);
    // Released only after the callable returns, so the writer cannot refill a slot still being
    // read.
    readCount.store(read + 1, std::memory_order_release);
    return true;
}

} // namespace QLN
