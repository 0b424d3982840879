/*
 * Filter output is compared with a separate double-precision reference, run over the same noise. A
 * FilterBank is driven as its users would: enable a slot, set its parameters, then process blocks,
 * with a changed design taking effect in process. Tests that split a signal into blocks compare
 * against one unbroken reference run, so lost filter state would show. MultichannelBiquad is also
 * tested alone, where the caller asks for the design itself. The last test runs control calls and
 * processing on two threads and checks the bank against a model of its slots.
 */
#include "engine/FilterBank.h"
#include "engine/MultichannelBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{

using QLN::EngineError;
using QLN::FilterBank;
using QLN::MultichannelBiquad;

constexpr float fs = 48000.0f;
constexpr double pi = 3.14159265358979323846;

/** The cookbook lowpass (0), highpass (1) and bandpass (2) run as a double-precision direct form. */
std::vector<double> cookbookFilter(int kind, double f0, double q, const std::vector<float>& x)
{
    // For f0 = 2000 and q = 1 at 48 kHz, w is pi / 12, c is about 0.966 and alpha about 0.129. q
    // must not be 0, as alpha divides by it.
    const double w = 2.0 * pi * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    double b[3];
    // The lowpass has gain 1 at 0 Hz: its b values sum to 2 * (1 - c), and so do the a values. The
    // highpass has gain 1 at half the sample rate and the bandpass at f0.
    if (kind == 0)
        b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2;
    else if (kind == 1)
        b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2;
    else
        b[0] = alpha, b[1] = 0, b[2] = -alpha;
    const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    std::vector<double> y(x.size());
    // Every call starts from rest. A bank that carries state across blocks must therefore be
    // compared with one call over the whole signal.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        // The coefficients are not normalised beforehand, so each output is divided by a0.
        y[n] = (b[0] * x[n] + b[1] * x1 + b[2] * x2 - a1 * y1 - a2 * y2) / a0;
        // The older value moves first; the other order would lose x1 before it is copied.
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// Lets one reference filter feed another, since cookbookFilter takes float input.
std::vector<float> toFloat(const std::vector<double>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

/** A planar block with its own channel arrays. */
struct Block
{
    // A fixed seed gives the same noise on every run. Output blocks are filled with noise from
    // another seed, so a sample that process fails to write does not match by chance.
    Block(int channels, int samples, unsigned seed) : data(static_cast<std::size_t>(channels))
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& ch : data)
        {
            ch.resize(static_cast<std::size_t>(samples));
            for (float& v : ch)
                v = dist(rng);
            // Taken after the resize, which may move the storage. The pointers refer to this
            // block's own data, so a copied Block would still point into the original.
            ptrs.push_back(ch.data());
        }
    }
    float* const* out() { return ptrs.data(); }
    const float* const* in() const { return ptrs.data(); }

    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// The tolerance is 2e-5 for expected values up to 1 and grows in proportion above: 6e-5 for a
// value of 3. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectClose(const std::vector<float>& got, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t n = 0; n < got.size(); ++n)
        ASSERT_NEAR(got[n], expected[n], 2e-5 * std::max(1.0, std::abs(expected[n])))
            << what << " sample " << n;
}

TEST(FilterBank, AllSlotsDisabledCopiesAndInPlaceLeavesTheSamplesAlone)
{
    FilterBank bank(fs, 3);
    // 67 samples leave a remainder after groups of 4, 8 or 16, so code that works in such groups
    // must also handle the tail.
    Block in(3, 67, 1), out(3, 67, 2);
    bank.process(in.in(), out.out(), 3, 67);
    EXPECT_EQ(out.data, in.data);

    const auto before = in.data;
    bank.process(in.in(), in.out(), 3, 67);
    EXPECT_EQ(in.data, before);
}

TEST(FilterBank, SlotsStartDisabledAndRefuseEverythingButEnable)
{
    FilterBank bank(fs, 2);
    for (int slot = 0; slot < FilterBank::numSlots; ++slot)
    {
        EXPECT_FALSE(bank.isEnabled(slot));
        EXPECT_FALSE(bank.isBypassed(slot));
        // A slot that was never enabled reports type 3, which is not one of the kinds that can be
        // designed.
        EXPECT_EQ(bank.getType(slot), 3);
        EXPECT_EQ(bank.setBypass(slot, true), EngineError::NotEnabled);
        EXPECT_EQ(bank.setParameter(slot, 0, 1000.0f), EngineError::NotEnabled);
        // A disabled slot reads as 0, although its stored parameters start at 1.
        EXPECT_EQ(bank.getParameter(slot, 0), 0.0f);
    }
    // Pins the number behind NotEnabled, which callers may see as a plain int.
    EXPECT_EQ(static_cast<int>(bank.setBypass(2, true)), -24);
}

TEST(FilterBank, SlotIndicesOutsideTheBankAreRefused)
{
    FilterBank bank(fs, 1);
    // -1 and 5 lie just outside the valid slots 0 to 4; the extremes show that the range check
    // itself copes with any int.
    for (int slot : {-1, 5, 6, 1000, INT_MIN, INT_MAX})
    {
        // Kind 0 is valid, so the refusal comes from the slot number alone.
        EXPECT_EQ(bank.enable(slot, 0), EngineError::NotEnabled) << slot;
        EXPECT_EQ(bank.disable(slot), EngineError::NotEnabled) << slot;
        EXPECT_EQ(bank.setBypass(slot, true), EngineError::NotEnabled) << slot;
        EXPECT_EQ(bank.setParameter(slot, 0, 100.0f), EngineError::NotEnabled) << slot;
        EXPECT_EQ(bank.getParameter(slot, 0), 0.0f) << slot;
        EXPECT_FALSE(bank.isEnabled(slot)) << slot;
        EXPECT_FALSE(bank.isBypassed(slot)) << slot;
        // Outside the bank the type is 0, unlike the 3 of an unused slot, so 0 alone does not
        // prove that a lowpass is set.
        EXPECT_EQ(bank.getType(slot), 0) << slot;
    }
}

TEST(FilterBank, ParametersAreClampedAndUnknownOnesRefused)
{
    FilterBank bank(fs, 1);
    ASSERT_EQ(bank.enable(4, 0), EngineError::Success);
    struct Case
    {
        int param;
        float value, stored;
    };
    // Parameter 0 is limited to 10 to 20000 and parameter 2 to 0 to 5; parameter 1 is raised to at
    // least 0. A clamped value still returns Success, so callers must read it back to learn what
    // was stored.
    const Case cases[] = {
        {0, 5.0f, 10.0f}, {0, 30000.0f, 20000.0f}, {0, 440.0f, 440.0f}, {1, -1.0f, 0.0f},
        {1, 3.5f, 3.5f},  {2, -2.0f, 0.0f},        {2, 7.0f, 5.0f},     {2, 2.5f, 2.5f},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(bank.setParameter(4, c.param, c.value), EngineError::Success);
        EXPECT_EQ(bank.getParameter(4, c.param), c.stored) << c.param << " " << c.value;
    }
    EXPECT_EQ(static_cast<int>(bank.setParameter(4, 3, 1.0f)), -23);
    EXPECT_EQ(bank.setParameter(4, -1, 1.0f), EngineError::InvalidParameter);
    EXPECT_EQ(bank.getParameter(4, 3), 0.0f);
}

TEST(FilterBank, EnabledSlotsFilterInOrderWithTheCookbookDesigns)
{
    const int n = 300;
    FilterBank bank(fs, 2);
    // Slots 1 and 3 are used with disabled slots around them, so the signal has to pass through
    // the gaps unchanged.
    ASSERT_EQ(bank.enable(1, 0), EngineError::Success);
    ASSERT_EQ(bank.setParameter(1, 0, 2000.0f), EngineError::Success);
    ASSERT_EQ(bank.setParameter(1, 1, 0.7071f), EngineError::Success);
    ASSERT_EQ(bank.enable(3, 1), EngineError::Success);
    ASSERT_EQ(bank.setParameter(3, 0, 150.0f), EngineError::Success);
    ASSERT_EQ(bank.setParameter(3, 1, 1.5f), EngineError::Success);
    EXPECT_TRUE(bank.isEnabled(1));
    EXPECT_EQ(bank.getType(3), 1);

    Block in(2, n, 3), out(2, n, 4);
    // Two blocks: the redesign happens once and the state carries over.
    bank.process(in.in(), out.out(), 2, 100);
    const float* in2[2] = {in.data[0].data() + 100, in.data[1].data() + 100};
    float* out2[2] = {out.data[0].data() + 100, out.data[1].data() + 100};
    bank.process(in2, out2, 2, n - 100);

    for (int c = 0; c < 2; ++c)
    {
        // The reference runs over all 300 samples at once. State dropped between the two blocks
        // would show from sample 100 on.
        const auto expected =
            cookbookFilter(1, 150.0, 1.5, toFloat(cookbookFilter(0, 2000.0, 0.7071, in.data[c])));
        expectClose(out.data[static_cast<std::size_t>(c)], expected, "lowpass then highpass");
    }
}

TEST(FilterBank, BypassedAndDisabledSlotsPassTheirInput)
{
    FilterBank bank(fs, 1);
    ASSERT_EQ(bank.enable(0, 2), EngineError::Success);
    ASSERT_EQ(bank.setParameter(0, 0, 1000.0f), EngineError::Success);
    ASSERT_EQ(bank.setBypass(0, true), EngineError::Success);
    EXPECT_TRUE(bank.isBypassed(0));

    Block in(1, 50, 5), out(1, 50, 6);
    bank.process(in.in(), out.out(), 1, 50);
    EXPECT_EQ(out.data, in.data);

    ASSERT_EQ(bank.setBypass(0, false), EngineError::Success);
    ASSERT_EQ(bank.disable(0), EngineError::Success);
    EXPECT_FALSE(bank.isEnabled(0));
    // The getter hides the parameters while the slot is disabled; they are kept all the same, as
    // the re-enabled slot shows.
    EXPECT_EQ(bank.getParameter(0, 0), 0.0f);
    bank.process(in.in(), out.out(), 1, 50);
    EXPECT_EQ(out.data, in.data);

    // Re-enabled, it filters again with the stored parameters.
    ASSERT_EQ(bank.enable(0, 2), EngineError::Success);
    EXPECT_EQ(bank.getParameter(0, 0), 1000.0f);
    bank.process(in.in(), out.out(), 1, 50);
    // q was never set, so the reference uses the default of 1.
    expectClose(out.data[0], cookbookFilter(2, 1000.0, 1.0, in.data[0]), "bandpass after re-enabling");
}

TEST(FilterBank, UnknownKindIsReportedAndTheSlotKeepsItsDesign)
{
    const int n = 200;
    FilterBank bank(fs, 1);
    ASSERT_EQ(bank.enable(2, 0), EngineError::Success);
    ASSERT_EQ(bank.setParameter(2, 0, 3000.0f), EngineError::Success);
    Block in(1, n, 7), out(1, n, 8);
    bank.process(in.in(), out.out(), 1, n / 2);

    // An unknown kind returns an error, yet the slot stays enabled and goes on filtering with its
    // last valid design.
    EXPECT_EQ(static_cast<int>(bank.enable(2, 5)), -23);
    EXPECT_EQ(bank.enable(2, -1), EngineError::InvalidParameter);
    EXPECT_TRUE(bank.isEnabled(2));
    // The type is the kind last asked for, here the refused -1, and not the lowpass still in use.
    EXPECT_EQ(bank.getType(2), -1);
    const float* in2[1] = {in.data[0].data() + n / 2};
    float* out2[1] = {out.data[0].data() + n / 2};
    bank.process(in2, out2, 1, n / 2);

    // One reference run over both halves shows that the refused calls changed neither the
    // coefficients nor the filter state.
    expectClose(out.data[0], cookbookFilter(0, 3000.0, 1.0, in.data[0]), "lowpass kept");
}

TEST(FilterBank, ChangingTheKindRedesignsFromTheStoredParameters)
{
    FilterBank bank(fs, 1);
    ASSERT_EQ(bank.enable(0, 0), EngineError::Success);
    ASSERT_EQ(bank.setParameter(0, 0, 800.0f), EngineError::Success);
    ASSERT_EQ(bank.setParameter(0, 1, 0.9f), EngineError::Success);
    Block in(1, 120, 9), out(1, 120, 10);
    bank.process(in.in(), out.out(), 1, 120);

    ASSERT_EQ(bank.enable(0, 1), EngineError::Success);
    EXPECT_EQ(bank.getType(0), 1);
    bank.process(in.in(), out.out(), 1, 120);
    // The reference starts at zero although the slot has already filtered 120 samples: a new kind
    // clears the state but keeps frequency and q.
    expectClose(out.data[0], cookbookFilter(1, 800.0, 0.9, in.data[0]), "highpass from rest");
}

TEST(FilterBank, ARefusedRedesignKeepsFilteringWithThePreviousCoefficients)
{
    const int n = 160;
    FilterBank bank(fs, 1);
    ASSERT_EQ(bank.enable(0, 0), EngineError::Success);
    ASSERT_EQ(bank.setParameter(0, 0, 1200.0f), EngineError::Success);
    ASSERT_EQ(bank.setParameter(0, 1, 0.8f), EngineError::Success);
    Block in(1, n, 11), out(1, n, 12);
    bank.process(in.in(), out.out(), 1, n / 2);

    ASSERT_EQ(bank.setParameter(0, 1, 0.0f), EngineError::Success); // q 0 cannot be designed
    // Success from setParameter means only that the value was stored. The getter returns the new 0
    // while the filter still runs with q = 0.8.
    EXPECT_EQ(bank.getParameter(0, 1), 0.0f);
    const float* in2[1] = {in.data[0].data() + n / 2};
    float* out2[1] = {out.data[0].data() + n / 2};
    bank.process(in2, out2, 1, n / 2);
    expectClose(out.data[0], cookbookFilter(0, 1200.0, 0.8, in.data[0]), "previous lowpass");
}

TEST(MultichannelBiquad, KindsAndDesignResults)
{
    // Arguments are the rate, the kind and the channel count. Kind 3 can be constructed but has no
    // design, which is why setType below refuses it.
    MultichannelBiquad f(fs, 3, 2);
    EXPECT_EQ(f.getParameter(0), 1.0f);
    EXPECT_EQ(f.getParameter(1), 1.0f);
    EXPECT_EQ(f.getParameter(2), 1.0f);
    EXPECT_FALSE(f.isBypassed());
    EXPECT_EQ(f.updateCoefficients(), EngineError::InvalidParameter); // no design selected

    // No design: silence.
    Block in(2, 9, 13), out(2, 9, 14);
    f.process(in.in(), out.out(), 2, 9);
    for (const auto& ch : out.data)
        for (float v : ch)
            EXPECT_EQ(v, 0.0f);

    for (int kind : {3, 7, -1, 8})
        EXPECT_EQ(static_cast<int>(f.setType(fs, kind)), -23) << kind;
    for (int kind : {0, 1, 2})
    {
        EXPECT_EQ(f.setType(fs, kind), EngineError::Success);
        EXPECT_EQ(f.setParameter(0, 500.0f), EngineError::Success);
        EXPECT_EQ(f.updateCoefficients(), EngineError::Success);
    }
    EXPECT_EQ(f.setParameter(1, 0.0f), EngineError::Success);
    // A q of 0 is accepted as a value and refused only when the coefficients are computed.
    EXPECT_EQ(f.updateCoefficients(), EngineError::InvalidParameter);
    EXPECT_EQ(f.setParameter(7, 1.0f), EngineError::InvalidParameter);
}

TEST(MultichannelBiquad, ExtraChannelsAreCopiedAndBypassCopiesAll)
{
    // The filter has state for one channel but is given three below: the first is filtered, the
    // others are copied.
    MultichannelBiquad f(fs, 0, 1);
    ASSERT_EQ(f.setParameter(0, 2000.0f), EngineError::Success);
    // Used alone, the filter is told to compute its coefficients; in the bank tests no such call
    // is needed.
    ASSERT_EQ(f.updateCoefficients(), EngineError::Success);

    Block in(3, 40, 15), out(3, 40, 16);
    f.process(in.in(), out.out(), 3, 40);
    expectClose(out.data[0], cookbookFilter(0, 2000.0, 1.0, in.data[0]), "channel 0");
    EXPECT_EQ(out.data[1], in.data[1]);
    EXPECT_EQ(out.data[2], in.data[2]);

    f.setBypass(true);
    EXPECT_TRUE(f.isBypassed());
    Block out2(3, 40, 17);
    f.process(in.in(), out2.out(), 3, 40);
    EXPECT_EQ(out2.data, in.data);
}

/** What the control side expects of one slot after a run of calls. */
struct SlotModel
{
    // These defaults must match a new bank, as the control thread may never touch some of a slot's
    // settings.
    bool enabled = false;
    int type = 3;
    bool bypassed = false;
    float parameters[3] = {1.0f, 1.0f, 1.0f};
};

// A control thread enables, disables, bypasses and configures slots while the audio thread processes
// blocks. Every call answers as it would alone, the audio stays finite, and afterwards the bank holds
// the last settings and filters with them.
TEST(FilterBankConcurrent, ControlThreadChangesSlotsWhileTheAudioThreadProcesses)
{
    constexpr int kChannels = 2, kBlock = 64, kBlocks = 3000, kCalls = 3000;
    FilterBank bank(fs, kChannels);
    std::atomic<bool> go{false};
    std::atomic<bool> controlDone{false};
    // The model and the error count are plain data: only the control thread touches them until
    // join, and the main thread reads them after that.
    SlotModel model[FilterBank::numSlots];
    int wrongResults = 0;

    std::thread control(
        [&]
        {
            std::mt19937 rng(21);
            std::uniform_int_distribution<int> pick(0, 99);
            std::uniform_real_distribution<float> frequency(50.0f, 15000.0f), q(0.5f, 2.0f),
                gain(-1.0f, 6.0f);
            // Waits until the audio side is ready, so that the calls overlap with processing
            // instead of finishing before it starts.
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int call = 0; call < kCalls; ++call)
            {
                const int slot = pick(rng) % FilterBank::numSlots;
                SlotModel& m = model[slot];
                const int what = pick(rng);
                EngineError expected = EngineError::Success, got;
                // Out of 100 draws, 15 enable, 10 disable, 15 set the bypass and 60 set a
                // parameter.
                if (what < 15)
                {
                    const int kind = pick(rng) % 4 == 3 ? 5 : pick(rng) % 3; // now and then an unknown kind
                    got = bank.enable(slot, kind);
                    // Set even for the unknown kind 5: the bank reports the error but still
                    // enables the slot and records the kind.
                    m.enabled = true;
                    m.type = kind;
                    if (kind > 2)
                        expected = EngineError::InvalidParameter;
                }
                else if (what < 25)
                {
                    got = bank.disable(slot);
                    // Type, bypass and parameters stay in the model because the bank keeps them.
                    // Disabling a slot that is already off also succeeds.
                    m.enabled = false;
                }
                else if (what < 40)
                {
                    const bool bypass = pick(rng) % 2 == 0;
                    got = bank.setBypass(slot, bypass);
                    // A refused call must leave the stored setting alone, so the model changes
                    // only for an enabled slot.
                    if (m.enabled)
                        m.bypassed = bypass;
                    else
                        expected = EngineError::NotEnabled;
                }
                else
                {
                    const int param = pick(rng) % 3;
                    // Frequency and q stay inside the bank's limits and are stored as they are.
                    // The third value runs from -1 to 6, so it is sometimes clamped to 0 or 5.
                    const float value = param == 0 ? frequency(rng) : param == 1 ? q(rng) : gain(rng);
                    got = bank.setParameter(slot, param, value);
                    if (m.enabled)
                        m.parameters[param] = param == 2 ? std::clamp(value, 0.0f, 5.0f) : value;
                    else
                        expected = EngineError::NotEnabled;
                }
                // Errors are counted here and checked once after the join, not reported from this
                // thread.
                if (got != expected)
                    ++wrongResults;
                if (call % 8 == 0)
                    std::this_thread::yield();
            }
            controlDone.store(true, std::memory_order_release);
        });

    Block in(kChannels, kBlock, 23), out(kChannels, kBlock, 24);
    int blocks = 0;
    bool finite = true;
    go.store(true, std::memory_order_release);
    // At least kBlocks blocks, and on until the control thread has finished (bounded all the same).
    for (; blocks < kBlocks || (!controlDone.load(std::memory_order_acquire) && blocks < 100 * kBlocks);
         ++blocks)
    {
        bank.process(in.in(), out.out(), kChannels, kBlock);
        // The input lies within -1 and 1, so a huge or non-finite output points to an unstable
        // filter, such as one run with coefficients from two different designs.
        for (const auto& ch : out.data)
            for (float v : ch)
                finite = finite && std::isfinite(v) && std::fabs(v) < 1e6f;
    }
    // Has to come before the model is read; it makes the control thread's last writes visible
    // here.
    control.join();

    EXPECT_EQ(wrongResults, 0);
    EXPECT_TRUE(finite);
    for (int slot = 0; slot < FilterBank::numSlots; ++slot)
    {
        const SlotModel& m = model[slot];
        EXPECT_EQ(bank.isEnabled(slot), m.enabled) << slot;
        EXPECT_EQ(bank.getType(slot), m.type) << slot;
        EXPECT_EQ(bank.isBypassed(slot), m.bypassed) << slot;
        for (int param = 0; param < 3; ++param)
            EXPECT_EQ(bank.getParameter(slot, param), m.enabled ? m.parameters[param] : 0.0f) << slot;
    }

    // All slots off: a plain copy. Then one highpass, designed afresh from rest.
    for (int slot = 0; slot < FilterBank::numSlots; ++slot)
        ASSERT_EQ(bank.disable(slot), EngineError::Success);
    Block in2(kChannels, 200, 25), out2(kChannels, 200, 26);
    bank.process(in2.in(), out2.out(), kChannels, 200);
    EXPECT_EQ(out2.data, in2.data);
    ASSERT_EQ(bank.enable(2, 1), EngineError::Success);
    // Bypass and parameters outlive disabling, so whatever the random run left in this slot has to
    // be overwritten before the comparison.
    ASSERT_EQ(bank.setBypass(2, false), EngineError::Success);
    ASSERT_EQ(bank.setParameter(2, 0, 400.0f), EngineError::Success);
    ASSERT_EQ(bank.setParameter(2, 1, 0.8f), EngineError::Success);
    bank.process(in2.in(), out2.out(), kChannels, 200);
    for (int c = 0; c < kChannels; ++c)
        expectClose(out2.data[static_cast<std::size_t>(c)],
                    cookbookFilter(1, 400.0, 0.8, in2.data[static_cast<std::size_t>(c)]),
                    "highpass after the run");
}

} // namespace
