#pragma once

#include "pluginshell/HeadlockData.h"

#include <atomic>
#include <cstdint>

namespace QLN
{

/** The exchange's two slots and the counters of completed writes and reads. Each side changes only its own
    counter, after it has finished with its slot, and reads the other side's counter before it touches a
    slot; filled slots = writeCount - readCount, which is never more than 2. */
class HeadlockDataImpl final : public HeadlockData
{
  public:
    /** Both slots zero, both counters 0. */
    HeadlockDataImpl() noexcept;

    bool read(Callable callable) override;
    bool write(Callable callable) override;

  private:
    StereoBuffer slots[2];
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
};

} // namespace QLN
