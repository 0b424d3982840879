#pragma once

#include "testsupport/AllocationCounter.h"

#include "dsp/AudioBuffer.h"

#include <thread>

namespace QLN
{
class SharedData;
}

namespace ombra_test
{

/** What a stretch of audio-thread work did: the heap allocations of the calling thread and whether an
    exception left it. */
struct AudioPathRun
{
    long allocations = 0;
    bool threw = false;
};

/** Counts the aligned blocks (posix_memalign, behind the platform's aligned buffers and filters) that the
    calling thread takes while it lives; operator new does not see them. */
class AlignedAllocationCounter
{
  public:
    AlignedAllocationCounter() noexcept;
    ~AlignedAllocationCounter();
    AlignedAllocationCounter(const AlignedAllocationCounter&) = delete;
    AlignedAllocationCounter& operator=(const AlignedAllocationCounter&) = delete;

    long count() const noexcept;
};

/** Runs work (blocks and the setters between them) with both allocation counters on. A host's audio
    thread is not the thread that built the objects, so the work runs on a thread of its own: state that
    is made per thread on first use is counted too. */
template <typename Work> AudioPathRun runAudioPath(Work&& work)
{
    AudioPathRun result;
    std::thread audioThread(
        [&]
        {
            AllocationCounter counter;
            AlignedAllocationCounter alignedCounter;
            try
            {
                work();
            }
            catch (...)
            {
                result.threw = true;
            }
            result.allocations = counter.count() + alignedCounter.count();
        });
    audioThread.join();
    return result;
}

/** Adds the energy of the first n samples of the first numChannels channels of buffer to energy, and
    clears finite when one of them is not a finite number. */
void accumulateBlock(const QLN::AudioBuffer<float>& buffer, int numChannels, int n, double& energy,
                     bool& finite);

/** Shared data at 48000 Hz with every HRTF table, built on first use and kept for the whole test run. */
QLN::SharedData* sharedDataWithAllTables();

} // namespace ombra_test
