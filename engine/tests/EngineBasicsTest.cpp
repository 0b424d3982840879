/*
 * Small engine parts are driven here directly, with no audio device: the exceptions and their
 * mapping to error codes, the layout table, the sample clock, the gain ramp and the scheduler.
 * Each test builds its own objects, so tests share no state. Within a test the steps depend on
 * each other: clock, ramp and scheduler keep state between calls, and later expectations hold only
 * after the earlier calls. Scheduler tests pass windows that follow one another, as successive
 * audio blocks would.
 */
#include "ChannelGainRamp.h"
#include "Scheduler.h"
#include "engine/ChannelLayout.h"
#include "engine/EngineClock.h"
#include "engine/EngineExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace QLN;

TEST(EngineExceptions, MessagesCarryTheTextLineAndPlace)
{
    // Each case wraps its throw in a callable, so the loop can raise the exceptions one by one
    // inside the same try block.
    struct Case
    {
        std::function<void()> raise;
        const char* what;
    } cases[] = {
        {[] { throw FileException(789, "QLN::AudioEngineImpl::setupCore"); },
         "File cannot be parsed. Line: 789 at: QLN::AudioEngineImpl::setupCore"},
        {[] { throw EngineErrorException(EngineError::DecoderNotCreated, 12, "here"); },
         "Failed with error -10 Line: 12 at: here"},
        {[] { throw CoreNotInitialisedException(55, "QLN::AudioObjectImpl::AudioObjectImpl"); },
         "Core failed to initialise. Line: 55 at: QLN::AudioObjectImpl::AudioObjectImpl"},
        {[] { throw AudioDeviceFailedException(3, "AudioDevicePortAudio"); },
         "Audio device failed to initialise. Line: 3 at: AudioDevicePortAudio"},
    };
    for (const auto& c : cases)
    {
        try
        {
            c.raise();
            // FAIL() returns from the test function, so a case that throws nothing also ends the
            // remaining cases.
            FAIL() << "nothing thrown";
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST(EngineExceptions, FactoriesMapThemInTheirCatchOrder)
{
    // An empty callable gives Success, and the engine's own exceptions keep their code.
    // FileException has no code of its own here and ends as OtherFailure, like a plain
    // runtime_error. The thrown int does not derive from std::exception, so only a catch-all can
    // map it.
    struct Case
    {
        std::function<void()> raise;
        EngineError code;
    } cases[] = {
        {[] {}, EngineError::Success},
        {[] { throw CoreNotInitialisedException(1, "x"); }, EngineError::CoreNotInitialised},
        {[] { throw AudioDeviceFailedException(1, "x"); }, EngineError::AudioDeviceFailed},
        {[] { throw EngineErrorException(EngineError::OpusHeaderNotParsed, 1, "x"); },
         EngineError::OpusHeaderNotParsed},
        {[] { throw std::bad_alloc(); }, EngineError::OutOfMemory},
        {[] { throw FileException(1, "x"); }, EngineError::OtherFailure},
        {[] { throw std::runtime_error("x"); }, EngineError::OtherFailure},
        {[] { throw 42; }, EngineError::OtherFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catchEngineExceptions(c.raise), c.code);
}

TEST(ChannelLayout, ChannelCountsOfEveryLayout)
{
    // Indexed by layout number: entry 0 is 10 channels, entry 26 is 18. The 29 entries must match
    // the loop's upper bound of 28, or the loop reads past the array.
    const int expected[] = {10, 8, 8, 6, 6, 4, 2, 2, 2, 2,  1,  1,  1, 1, 1,
                            1,  1, 1, 2, 1, 1, 4, 6, 9, 11, 16, 18, 1, 2};
    for (int layout = 0; layout <= 28; ++layout)
        EXPECT_EQ(getNumChannelsForLayout(layout), expected[layout]) << "layout " << layout;
    // Numbers just past the table, below it and far away give 0 channels rather than an error.
    for (int layout : {29, 30, -1, 1000})
        EXPECT_EQ(getNumChannelsForLayout(layout), 0) << "layout " << layout;
}

TEST(EngineClock, PlusMsGivesMicrosecondsFromTheSampleTime)
{
    EngineClock clock;
    EXPECT_EQ(clock.getTicksPerSecond(), 1);
    // The fraction of the rate is dropped: 48000.7 becomes 48000 ticks per second.
    clock.setRate(48000.7f);
    EXPECT_EQ(clock.getTicksPerSecond(), 48000);
    clock.advance(24000); // 0.5 s
    // 24000 ticks at 48000 per second are 500000 us, to which ms * 1000 is added. 1.2345 ms is
    // 1234.5 us and gives 501234, so the half is cut off, not rounded up. A negative delay counts
    // as zero: -20 ms stays at 500000.
    struct Case
    {
        float ms;
        std::int64_t us;
    } cases[] = {{0.0f, 500000}, {500.0f, 1000000}, {1.2345f, 501234}, {-20.0f, 500000}};
    for (const auto& c : cases)
    {
        const TimeStamp t = clock.plusMs(c.ms);
        EXPECT_EQ(t.ticksPerSecond, 1000000);
        EXPECT_EQ(t.value, c.us) << c.ms;
    }
    EXPECT_DOUBLE_EQ(clock.seconds(), 0.5);
    // offsetBy counts in samples, not microseconds: 24000 + 10.
    EXPECT_EQ(clock.offsetBy(10).value, 24010);
    // Setting the rate also puts the tick count back to zero, so this step has to come last.
    clock.setRate(44100.0f);
    EXPECT_EQ(clock.getTicks(), 0);
}

TEST(ChannelGainRamp, ASpansExactlyItsRampLength)
{
    constexpr int block = 64;
    ChannelGainRamp ramp(block);
    std::vector<float> ones(block, 1.0f), out(block);
    ramp.apply(ones.data(), out.data(), block); // 1 -> 1
    for (float v : out)
        EXPECT_EQ(v, 1.0f);

    // Without a length the ramp takes the one given to the constructor, here one block.
    ramp.setTarget(0.0f);
    ramp.apply(ones.data(), out.data(), block);
    // Linear from 1 towards 0: frame i has gain 1 - i / block.
    for (int i = 0; i < block; ++i)
        EXPECT_NEAR(out[i], 1.0f - static_cast<float>(i) / block, 1e-6f) << i;
    // Frame 63 of the ramp still had gain 1/64; the target is reached with this next block. The
    // comparison is exact because a settled gain must be the target itself, without rounding left
    // over from the steps.
    ramp.apply(ones.data(), out.data(), block);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    // A ramp longer than the block continues across blocks; finishing it jumps to its target.
    ramp.setTarget(1.0f, 2 * block, false);
    // The ramp goes from 0 to 1 over 128 frames, so frame 63 has gain 63/128 and the gain after
    // the block is 64/128 = 0.5.
    ramp.apply(ones.data(), out.data(), block);
    EXPECT_NEAR(out[block - 1], (block - 1) / (2.0f * block), 1e-6f);
    EXPECT_NEAR(ramp.getCurrent(), 0.5f, 1e-6f);
    // With finish set, the gain jumps from 0.5 to the old target 1 before the new ramp starts.
    // Length 0 stands for the default length, hence a full block remaining.
    ramp.setTarget(0.25f, 0, true);
    EXPECT_EQ(ramp.getCurrent(), 1.0f);
    EXPECT_EQ(ramp.getRemaining(), block);
    // Negative targets are raised to 0.
    ramp.setTarget(-3.0f, 0, false);
    EXPECT_EQ(ramp.getTarget(), 0.0f);
}

TEST(ChannelGainRamp, SkippingMovesTheGainAsApplyingDoes)
{
    // One ramp applied, one skipped, over blocks that end inside and across ramps of several lengths: the
    // skipped one keeps the same gain, bit for bit, so that its next applied block equals the other's.
    constexpr int block = 48;
    ChannelGainRamp applied(block), skipped(block);
    std::vector<float> ones(block, 1.0f), out(block), out2(block);
    struct Step
    {
        float target;
        int rampFrames;
        bool finish;
        int frames;
    };
    for (const Step& s :
         {Step{0.3f, 0, false, 17}, Step{0.3f, 0, false, block}, Step{2.0f, 5 * block, false, 31},
          Step{0.7f, 3 * block, true, block}, Step{0.0f, 0, false, 200}, Step{1.0f, 0, false, 1}})
    {
        applied.setTarget(s.target, s.rampFrames, s.finish);
        skipped.setTarget(s.target, s.rampFrames, s.finish);
        // The count advances by s.frames while n is capped at the buffer size, so the step of 200
        // frames runs once with 48. The step of 17 runs six times and ends inside and past a
        // 48-frame ramp.
        for (int done = 0; done < 2 * block; done += s.frames)
        {
            const int n = std::min(s.frames, block);
            applied.apply(ones.data(), out.data(), n);
            skipped.skip(n);
            EXPECT_EQ(skipped.getCurrent(), applied.getCurrent());
            EXPECT_EQ(skipped.getRemaining(), applied.getRemaining());
        }
        applied.apply(ones.data(), out.data(), block);
        skipped.apply(ones.data(), out2.data(), block);
        EXPECT_EQ(out, out2);
    }

    // A settled gain of 1 leaves a block in place as it is (denormals and all).
    ChannelGainRamp unity(block);
    unity.apply(ones.data(), block);
    std::vector<float> samples(block, 1e-40f);
    // -0.0f == 0.0f is true, so comparing the vectors cannot show a lost sign; the signbit loop
    // can.
    samples[3] = -0.0f;
    const std::vector<float> before = samples;
    unity.apply(samples.data(), block);
    for (int i = 0; i < block; ++i)
        EXPECT_EQ(std::signbit(samples[i]), std::signbit(before[i])) << i;
    EXPECT_EQ(samples, before);
}

namespace
{
enum Kind
{
    KindA,
    KindB,
    KindC,
    KindD
};
using TestScheduler = Scheduler<Kind>;
// A clock of 1000 ticks per second: a block of 100 ticks is 100 ms.
TimeStamp at(std::int64_t ticks)
{
    return {ticks, 1000};
}
// Event times in microseconds meet windows in milliseconds, so the scheduler must compare across
// tick rates: us(250000) equals at(250).
TimeStamp us(std::int64_t micro)
{
    return {micro, 1000000};
}
} // namespace

TEST(Scheduler, FiresEventsInTheBlockThatHoldsTheirTime)
{
    TestScheduler s;
    std::vector<int> fired;
    ASSERT_TRUE(s.scheduleAt(KindA, us(250000), [&] { fired.push_back(0); }));
    EXPECT_EQ(s.dispatch(at(0), at(100)), 0);
    EXPECT_EQ(s.dispatch(at(100), at(200)), 0);
    EXPECT_EQ(s.dispatch(at(200), at(300)), 1);
    EXPECT_EQ(fired, std::vector<int>{0});
    EXPECT_EQ(s.dispatch(at(300), at(400)), 0);

    // The window is start <= t < end.
    EXPECT_TRUE(s.isInWindow(at(100), at(100), at(200)));
    EXPECT_FALSE(s.isInWindow(at(200), at(100), at(200)));
}

TEST(Scheduler, TheNewestEventOfAKindReplacesTheOlderAndOthersFireOldestFirst)
{
    TestScheduler s;
    std::vector<int> fired;
    ASSERT_TRUE(s.scheduleNow(KindC, [&] { fired.push_back(1); }));
    ASSERT_TRUE(s.scheduleNow(KindB, [&] { fired.push_back(2); }));
    ASSERT_TRUE(s.scheduleNow(KindC, [&] { fired.push_back(3); }));
    EXPECT_EQ(s.dispatch(at(0), at(100)), 2);
    // B was made before the surviving C.
    EXPECT_EQ(fired, (std::vector<int>{2, 3}));
}

TEST(Scheduler, The1025thEventIsRefusedUntilABlockTakesThem)
{
    TestScheduler s;
    // All events have the same kind, yet each takes a place: replacement happens in dispatch, not
    // when scheduling. The dispatch below therefore reduces 1024 events to one.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(s.scheduleNow(KindA, {})) << i;
    EXPECT_FALSE(s.scheduleNow(KindA, {}));
    EXPECT_EQ(s.dispatch(at(0), at(100)), 1);
    EXPECT_TRUE(s.scheduleNow(KindA, {}));
}

TEST(Scheduler, NothingScheduledBeforeClearFires)
{
    TestScheduler s;
    int fired = 0;
    ASSERT_TRUE(s.scheduleAt(KindA, us(150000), [&] { ++fired; }));
    // This leaves one event pending and the next one still undispatched, so clear() has to empty
    // both places.
    EXPECT_EQ(s.dispatch(at(0), at(100)), 0); // now pending
    ASSERT_TRUE(s.scheduleNow(KindB, [&] { ++fired; }));
    s.clear();
    ASSERT_TRUE(s.scheduleNow(KindC, [&] { fired += 10; }));
    // The cleared event's time, 150 ms, lies in this window, so it would fire here and make the
    // sum 11.
    EXPECT_EQ(s.dispatch(at(100), at(200)), 1);
    EXPECT_EQ(fired, 10);
    EXPECT_EQ(s.dispatch(at(200), at(300)), 0);
}

TEST(Scheduler, AnEventWhoseTimeHasPassedFiresInTheNextBlock)
{
    TestScheduler s;
    int fired = 0;
    // 50 ms lies before the window that starts at 100 ms; a late event is fired, not dropped.
    ASSERT_TRUE(s.scheduleAt(KindD, us(50000), [&] { ++fired; }));
    EXPECT_EQ(s.dispatch(at(100), at(200)), 1);
    EXPECT_EQ(fired, 1);
}
