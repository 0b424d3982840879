#pragma once

namespace ombra_test
{

/** Counts the heap allocations the calling thread makes while the counter lives, through the replacement
    operator new of this test binary. Audio-path tests wrap their blocks in one and expect zero. */
class AllocationCounter
{
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};

} // namespace ombra_test
