// The audio-path checks pass only if their counters see what the engine could take from the heap: blocks
// from operator new and the aligned blocks of the DSP buffers and filters, on the thread that runs the work.
#include "support/AudioPathRun.h"

#include "dsp/AlignedBuffer.h"
#include "dsp/FirFilter.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

TEST(AudioPathRun, CountsEveryKindOfAllocationAndExceptions)
{
    EXPECT_EQ(ombra_test::runAudioPath([] {}).allocations, 0);

    const ombra_test::AudioPathRun heap = ombra_test::runAudioPath(
        []
        {
            void* volatile p = ::operator new(16);
            ::operator delete(p);
        });
    EXPECT_EQ(heap.allocations, 1);
    EXPECT_FALSE(heap.threw);

    // An aligned buffer takes one aligned block; a filter takes two (its taps and its history).
    EXPECT_EQ(ombra_test::runAudioPath([] { QLN::AlignedBuffer buffer(64); }).allocations, 1);
    EXPECT_EQ(ombra_test::runAudioPath([] { QLN::FirFilter filter(31); }).allocations, 2);

    EXPECT_TRUE(ombra_test::runAudioPath([] { throw std::runtime_error("late"); }).threw);
}
