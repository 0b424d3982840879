#pragma once

#include "testsupport/AllocationCounter.h"

namespace enginetest
{

/** Counts, on the calling thread while it lives, the heap allocations (through the test binary's
    counting operator new) and the mutex locks it takes. Locks are counted only where no sanitizer
    intercepts the lock calls itself (locksCounted()). */
class AudioThreadProbe
{
  public:
    AudioThreadProbe();
    ~AudioThreadProbe();
    AudioThreadProbe(const AudioThreadProbe&) = delete;
    AudioThreadProbe& operator=(const AudioThreadProbe&) = delete;

    long allocations() const;
    long locks() const;
    static bool locksCounted();

  private:
    ombra_test::AllocationCounter allocationCounter;
};

} // namespace enginetest
