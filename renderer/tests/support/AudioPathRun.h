#pragma once

#include "support/AllocationCounter.h"

#include "dsp/AudioBuffer.h"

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

/** Runs work (blocks and the setters between them) with the allocation counter on. */
template <typename Work> AudioPathRun runAudioPath(Work&& work)
{
    AudioPathRun result;
    AllocationCounter counter;
    try
    {
        work();
    }
    catch (...)
    {
        result.threw = true;
    }
    result.allocations = counter.count();
    return result;
}

/** Adds the energy of the first n samples of the first numChannels channels of buffer to energy, and
    clears finite when one of them is not a finite number. */
void accumulateBlock(const QLN::AudioBuffer<float>& buffer, int numChannels, int n, double& energy,
                     bool& finite);

/** Shared data at 48000 Hz with every HRTF table, built on first use and kept for the whole test run. */
QLN::SharedData* sharedDataWithAllTables();

} // namespace ombra_test
