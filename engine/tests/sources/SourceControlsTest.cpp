/*
 * Two table-driven tests pin down edge cases of source volume and of the aux send level without
 * building an engine. The first makes the same setter call through the common decoder interface on
 * an object, a file and a queue, renders one block of the queue, then compares the linear and
 * decibel read-backs with a column per kind. The second feeds a sequence of blocks to a single
 * AuxSend, so each row depends on the level the row before it left behind.
 */
#include "AudioObjectImpl.h"
#include "AuxSend.h"
#include "SpatDecoderFileImpl.h"
#include "SpatDecoderQueueImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

using namespace QLN;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

/** The three kinds of source side by side, made without an engine. A queue's volume is its transport's
    target, which changes when a block is dispatched: settle() renders one block of each queue. */
struct Sources
{
    // Declared first because members are initialised in declaration order and all three sources
    // take the clock in their constructors.
    EngineClock clock{kRate};
    AudioObjectImpl object{kRate, kBlock, 4096, clock, nullptr};
    SpatDecoderFileImpl file{kRate, kBlock, 4096, 1, clock, nullptr};
    SpatDecoderQueueImpl queue{kRate, kBlock, 4096, 1, clock};

    void settle()
    {
        AudioBuffer<float> bus(kBlock, 21);
        // Only the queue is rendered: the object and the file are expected to report their new
        // gain without a block.
        queue.render(bus, kBlock);
    }
};
} // namespace

TEST(SourceControls, VolumeEdgeCasesAsEachKindOfSourceTakesThem)
{
    const float inf = INFINITY;
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture and each carries
        // its own literal arguments.
        bool (*set)(SpatDecoderInterface&);
        bool accepted[3];               // object, file, queue
        std::optional<float> volume[3]; // getVolume afterwards (none: not pinned here)
        std::optional<float> decibels[3];
    };
    const std::optional<float> unpinned;
    // Decibels are 20 log10 of the gain: -20 dB reads back as 0.1, and 0 as minus infinity. A gain
    // of -1 has no logarithm, hence NaN for the object and the file, while the queue's clamped 0
    // gives minus infinity.
    const Case cases[] = {
        {"a ramp time that is not a number is no ramp for an object, refused by the others",
         [](SpatDecoderInterface& s) { return s.setVolume(0.5f, NAN, false); },
         {true, false, false},
         {0.5f, unpinned, 1.0f},
         {20.0f * std::log10(0.5f), unpinned, 0.0f}},
        {"a gain that is not a number is refused",
         [](SpatDecoderInterface& s) { return s.setVolume(NAN, 0.0f, false); },
         {false, false, false},
         {1.0f, 1.0f, 1.0f},
         {0.0f, 0.0f, 0.0f}},
        {"decibels that are not a number are refused",
         [](SpatDecoderInterface& s) { return s.setVolumeDecibels(NAN, 0.0f, false); },
         {false, false, false},
         {1.0f, 1.0f, 1.0f},
         {0.0f, 0.0f, 0.0f}},
        {"minus infinite decibels are silence",
         [](SpatDecoderInterface& s) { return s.setVolumeDecibels(-INFINITY, 0.0f, true); },
         {true, true, true},
         {0.0f, 0.0f, 0.0f},
         {-inf, -inf, -inf}},
        {"a negative gain is kept as given by an object and a file, a queue's ramps stop at 0",
         [](SpatDecoderInterface& s) { return s.setVolume(-1.0f, -5.0f, false); },
         {true, true, true},
         {-1.0f, -1.0f, 0.0f},
         {NAN, NAN, -inf}},
        {"a ramp far longer than the block is accepted; the target shows at once",
         [](SpatDecoderInterface& s) { return s.setVolumeDecibels(-20.0f, 1.0e9f, false); },
         {true, true, true},
         {0.1f, 0.1f, 0.1f},
         {-20.0f, -20.0f, -20.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // New sources for each case, so a refused call must still show the initial gain of 1 and 0
        // dB.
        Sources s;
        // The order must match the columns of the table: object, file, queue.
        SpatDecoderInterface* kinds[3] = {&s.object, &s.file, &s.queue};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(c.set(*kinds[k]), c.accepted[k]) << "kind " << k;
        s.settle();
        for (int k = 0; k < 3; ++k)
        {
            if (c.volume[k])
            {
                EXPECT_FLOAT_EQ(kinds[k]->getVolume(), *c.volume[k]) << "kind " << k;
            }
            if (!c.decibels[k])
                continue;
            const float expected = *c.decibels[k];
            const float dB = kinds[k]->getVolumeDecibels();
            // NaN equals nothing, itself included, and the difference of two equal infinities is
            // NaN, so neither can go through the tolerance check below.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(dB)) << "kind " << k << ": " << dB;
            else if (std::isinf(expected))
                EXPECT_EQ(dB, expected) << "kind " << k;
            else
                EXPECT_NEAR(dB, expected, 1e-4f) << "kind " << k;
        }
    }
}

TEST(AuxSend, EachBlockRampsFromTheLevelOfTheBlockBeforeWhetherItWasSentOrNot)
{
    constexpr int n = 100;
    AuxSend aux;
    struct Step
    {
        bool flag;
        float level;
        bool skip; // the block does not reach the aux bus
        // Inactive does not mean a flat ramp: the row that drops to level 0 is not sent, yet its
        // gains still run from 1 to 0.
        bool active;
        float from;
        float to;
    };
    const Step steps[] = {
        {true, 0.5f, false, false, 0.0f, 0.5f},   // flag set: not sent, but the level moves on
        {false, 0.25f, false, true, 0.5f, 0.25f}, // down from the unsent block's level
        {false, 0.25f, false, true, 0.25f, 0.25f},
        {false, 1.0f, true, false, 0.0f, 0.0f},   // a direct block: the level moves on unheard
        {false, 0.0f, false, false, 1.0f, 0.0f},  // level 0: not sent
        {false, 0.75f, false, true, 0.0f, 0.75f}, // up from 0
    };
    int index = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(index++);
        aux.setFlag(s.flag);
        aux.setLevel(s.level);
        if (s.skip)
        {
            // There is no ramp to check here; the next row shows the effect by starting from 1.0,
            // the level set for this skipped block.
            aux.skipBlock();
            continue;
        }
        const AuxSend::Ramp ramp = aux.nextBlock(n);
        EXPECT_EQ(ramp.active, s.active);
        // The ramp divides by n, so its last sample stops one step short: from 0 to 0.5 over 100
        // samples, sample 99 has 0.495, and 0.5 itself is the first gain of the next block.
        for (int i : {0, 1, n / 2, n - 1})
            EXPECT_NEAR(ramp.gainAt(i), s.from + (s.to - s.from) * static_cast<float>(i) / n, 1e-6f) << i;
    }
}
