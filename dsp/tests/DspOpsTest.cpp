/*
 * Checks that the SSE and AVX kernel sets give the same bits, that the processor test chooses
 * between them correctly, and that subnormal numbers are flushed only while a guard lives. The
 * element-wise tests go through a small dispatcher, run(), and its scalar counterpart,
 * reference(), so that one test body serves every arithmetic kernel. The AVX set is built only
 * where the machine supports it. The floating-point mode belongs to a thread, so it is examined on
 * threads started for that purpose. Memory alignment and moves of the aligned buffer come last.
 */
#include "dsp/DspOps.h"
#include "KernelSetTesting.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/AudioBuffer.h"
#include "dsp/DenormalGuard.h"
#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace QLN
{
namespace
{

using testing::kAvx;
using testing::kSse;

// Has to be asked before the AVX kernels are called, since a processor without these instructions
// stops the program with an illegal instruction.
bool machineHasAvx2()
{
    return testing::kernelSetAvailable(kAvx);
}

// The kernels are chosen while the constructor runs, so the construction is handed over as a
// function to be called with the wanted set in force.
DspOps makeOps(int set)
{
    return testing::makeWithKernelSet(set, [] { return DspOps(); });
}

std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    return testing::randomSignal(n, seed, 2.0f);
}

// Stricter than ==: it tells 0 from -0, and it accepts two NaNs when their bits agree.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

TEST(DspOps, ConstructionPicksTheSetOfTheCachedProcessorTest)
{
    const int saved = DspOps::cachedProcessorTest();
    // -1 stands for "not tested yet", so the constructor below has to run the processor test and
    // store its answer.
    DspOps::setCachedProcessorTest(-1);
    DspOps ops;
    EXPECT_EQ(DspOps::cachedProcessorTest(), DspOps::hasAvx2());
    // The cached answer is shared by every later construction, so it is put back here; the last
    // line of the test confirms that makeOps leaves it alone as well.
    DspOps::setCachedProcessorTest(saved);

    // The two sets are told apart by their kernels, not by their results.
    const DspOps sse = makeOps(kSse);
    EXPECT_NE(sse.multiply, nullptr);
    EXPECT_NE(sse.isSilent, nullptr);
    if (machineHasAvx2())
    {
        const DspOps avx = makeOps(kAvx);
        EXPECT_NE(sse.multiply, avx.multiply);
        EXPECT_NE(sse.scaleAdd, avx.scaleAdd);
        EXPECT_EQ(ops.multiply, avx.multiply);
    }
    else
    {
        EXPECT_EQ(ops.multiply, sse.multiply);
    }
    EXPECT_EQ(DspOps::cachedProcessorTest(), saved);
}

// ---- the five arithmetic kernels -------------------------------------------------------------

enum class Kernel
{
    multiply,
    scale,
    add,
    offset,
    scaleAdd
};

constexpr Kernel kAllKernels[] = {Kernel::multiply, Kernel::scale, Kernel::add, Kernel::offset,
                                  Kernel::scaleAdd};
// Neither constant is a short binary fraction, so almost every product or sum has to be rounded,
// and a kernel that rounded differently would show.
constexpr float kGain = 0.7310586f;
constexpr float kValue = -0.3141592f;

const char* kernelName(Kernel k)
{
    switch (k)
    {
    case Kernel::multiply:
        return "multiply";
    case Kernel::scale:
        return "scale";
    case Kernel::add:
        return "add";
    case Kernel::offset:
        return "offset";
    case Kernel::scaleAdd:
        return "scaleAdd";
    }
    return "?";
}

// The element-wise result written out in plain float arithmetic (the build rounds every product).
float reference(Kernel k, float a, float b)
{
    switch (k)
    {
    case Kernel::multiply:
        return a * b;
    case Kernel::scale:
        return kGain * a;
    case Kernel::add:
        return a + b;
    case Kernel::offset:
        return kValue + a;
    case Kernel::scaleAdd:
    {
        // Two roundings, one after the product and one after the sum, which the kernels have to
        // reproduce to match bit for bit.
        const float product = kGain * a;
        return product + b;
    }
    }
    return 0.0f;
}

// The constant comes second in the argument list, before b where there is one. For scale and
// offset b is not used.
void run(const DspOps& ops, Kernel k, const float* a, const float* b, float* out, std::size_t n)
{
    switch (k)
    {
    case Kernel::multiply:
        ops.multiply(a, b, out, n);
        break;
    case Kernel::scale:
        ops.scale(a, kGain, out, n);
        break;
    case Kernel::add:
        ops.add(a, b, out, n);
        break;
    case Kernel::offset:
        ops.offset(a, kValue, out, n);
        break;
    case Kernel::scaleAdd:
        ops.scaleAdd(a, kGain, b, out, n);
        break;
    }
}

class ElementWiseKernels : public ::testing::TestWithParam<std::size_t>
{
};

// Lengths that hit: nothing, tails only (3 for SSE, 7 for AVX), exactly one group (4, 8), groups and
// tails of both widths.
INSTANTIATE_TEST_SUITE_P(Lengths, ElementWiseKernels,
                         ::testing::Values(0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1023));

TEST_P(ElementWiseKernels, BothSetsMatchThePlainArithmeticBitForBit)
{
    const std::size_t n = GetParam();
    std::vector<int> sets{kSse};
    if (machineHasAvx2())
        sets.push_back(kAvx);
    else
        std::cout << "[ note     ] no AVX2 here: only the SSE set is checked\n";

    const std::size_t pad = 9; // sentinel area behind the n samples, and an unaligned start
    // The two seeds differ for every n, so a and b are different signals and a kernel that read
    // one input twice would not pass unnoticed.
    const auto a = randomSignal(n + pad, 11 + static_cast<unsigned>(n));
    const auto b = randomSignal(n + pad, 97 + static_cast<unsigned>(n));
    constexpr float sentinel = 12345.0f;

    for (const Kernel k : kAllKernels)
    {
        std::vector<std::vector<float>> results;
        for (const int set : sets)
        {
            SCOPED_TRACE(std::string(kernelName(k)) + (set == kAvx ? " AVX" : " SSE") +
                         " n=" + std::to_string(n));
            const DspOps ops = makeOps(set);

            // Separate output, starting one float past an aligned boundary.
            std::vector<float> outStore(n + pad + 1, sentinel);
            // The element skipped here also serves as a guard in front of the output. Behind it
            // lie nine sentinels, more than the eight floats of an AVX register, so a whole stray
            // vector written past n is caught.
            float* out = outStore.data() + 1;
            // The inputs start one float in as well, which is why out[i] is compared with the
            // reference for index i + 1. For n = 0 only the sentinels are checked.
            run(ops, k, a.data() + 1, b.data() + 1, out, n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(out[i], reference(k, a[i + 1], b[i + 1]))) << "at " << i;
            for (std::size_t i = n; i < n + pad; ++i)
                ASSERT_EQ(out[i], sentinel) << "wrote past n at " << i;
            EXPECT_EQ(outStore[0], sentinel);

            // In place: out is the first input (add with out = a accumulates into a).
            std::vector<float> inPlace(a.begin() + 1, a.end());
            run(ops, k, inPlace.data(), b.data() + 1, inPlace.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(inPlace[i], out[i])) << "in place at " << i;
            // The eight floats behind the n samples must still be the original input, so a last
            // group processed at full width would show here.
            for (std::size_t i = n; i < inPlace.size(); ++i)
                ASSERT_TRUE(sameBits(inPlace[i], a[i + 1]));

            results.emplace_back(out, out + n);
        }
        // There are two results only where the AVX set could run; otherwise there is nothing to
        // compare.
        if (results.size() == 2)
        {
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(results[0][i], results[1][i]))
                    << kernelName(k) << " SSE and AVX differ at " << i << " of " << n;
        }
    }
}

TEST(DspOps, ScaleAddRoundsTheProductBeforeTheAddition)
{
    // Chosen so that a fused multiply-add would differ: (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24; rounded to float
    // the 2^-24 is lost, and subtracting 1 + 2^-11 then gives exactly 0, while a fused multiply-add would
    // give 2^-24.
    const float g = 1.0f + std::ldexp(1.0f, -12);
    // Nine elements run both the vector code and the scalar tail in either set: one group of eight
    // or two of four, and one left over. The output starts at -1, so an element that was never
    // written fails.
    std::vector<float> in(9, g), addend(9, -(1.0f + std::ldexp(1.0f, -11))), out(9, -1.0f);
    std::vector<int> sets{kSse};
    if (machineHasAvx2())
        sets.push_back(kAvx);
    for (const int set : sets)
    {
        const DspOps ops = makeOps(set);
        ops.scaleAdd(in.data(), g, addend.data(), out.data(), out.size());
        for (const float y : out)
            EXPECT_EQ(y, 0.0f) << (set == kAvx ? "AVX" : "SSE");
    }
}

// ---- isSilent ----------------------------------------------------------------------------------

TEST(DspOps, IsSilentThresholdIsInclusiveAndNanCountsAsSilent)
{
    std::vector<int> sets{kSse};
    if (machineHasAvx2())
        sets.push_back(kAvx);
    const float threshold = 1.5848933e-5f;
    // The next float after the threshold, so even an error of one rounding step in the comparison
    // is caught.
    const float above = std::nextafter(threshold, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int set : sets)
    {
        SCOPED_TRACE(set == kAvx ? "AVX" : "SSE");
        const DspOps ops = makeOps(set);
        // An empty signal is silent, and the null pointer must not be read.
        EXPECT_TRUE(ops.isSilent(nullptr, 0));

        // The loud sample visits every position, so each vector lane and each tail element has to
        // be looked at. Lengths 1 and 7 are shorter than an AVX group, 8 is exactly one, and 17 is
        // two and a tail.
        for (const std::size_t n : {1u, 7u, 8u, 17u})
            for (std::size_t pos = 0; pos < n; ++pos)
            {
                std::vector<float> v(n, 0.0f);
                v[pos] = threshold;
                EXPECT_TRUE(ops.isSilent(v.data(), n));
                v[pos] = -threshold;
                EXPECT_TRUE(ops.isSilent(v.data(), n));
                // The answer that follows from testing |x| > threshold, which is false for NaN.
                v[pos] = nan;
                EXPECT_TRUE(ops.isSilent(v.data(), n));
                v[pos] = above;
                EXPECT_FALSE(ops.isSilent(v.data(), n)) << "n=" << n << " pos=" << pos;
                v[pos] = -above;
                EXPECT_FALSE(ops.isSilent(v.data(), n)) << "n=" << n << " pos=" << pos;
                // Only the first n samples count.
                EXPECT_TRUE(ops.isSilent(v.data(), pos));
            }

        // The threshold is -96 dBFS.
        EXPECT_FLOAT_EQ(threshold, static_cast<float>(std::pow(10.0, -96.0 / 20.0)));
        // Compared within a few rounding steps, since pow() need not return exactly the float
        // nearest to the decimal constant.
        EXPECT_FLOAT_EQ(kSilenceThreshold, threshold);
    }
}

// ---- the processor test ------------------------------------------------------------------------

struct Registers
{
    const char* what;
    // Raw register words, so each combination can be tried on any machine. XCR0 is needed beside
    // the feature bits because it tells which registers the operating system saves; without the
    // AVX state enabled there, AVX instructions fault even on a processor that has them.
    unsigned leaf1Ecx;
    unsigned long long xcr0;
    unsigned leaf7Ebx;
    unsigned extendedEcx;
    int expected;
};

// Bit 12 is FMA, bit 22 MOVBE and bit 27 OSXSAVE, which says that XCR0 may be read at all.
constexpr unsigned kLeaf1All = (1u << 12) | (1u << 22) | (1u << 27);
constexpr unsigned long long kXcr0All = 0x7; // x87, SSE, AVX state
// Bit 3 is BMI1, bit 5 AVX2 and bit 8 BMI2.
constexpr unsigned kLeaf7All = (1u << 3) | (1u << 5) | (1u << 8);
constexpr unsigned kLzcnt = 1u << 5;

class DecideAvx2 : public ::testing::TestWithParam<Registers>
{
};

// Each "no ..." row clears a single bit of an otherwise complete set, so it fails exactly when
// that bit is ignored. The row with 0x6 shows that the x87 bit is not required, and the row of all
// ones that extra bits do no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, DecideAvx2,
    ::testing::Values(Registers{"everything", kLeaf1All, kXcr0All, kLeaf7All, kLzcnt, 1},
                      Registers{"everything with unrelated bits", 0xffffffffu, ~0ull, 0xffffffffu,
                                0xffffffffu, 1},
                      Registers{"only the tested bits", kLeaf1All, 0x6, kLeaf7All, kLzcnt, 1},
                      Registers{"no FMA", kLeaf1All & ~(1u << 12), kXcr0All, kLeaf7All, kLzcnt, 0},
                      Registers{"no MOVBE", kLeaf1All & ~(1u << 22), kXcr0All, kLeaf7All, kLzcnt, 0},
                      Registers{"no OSXSAVE", kLeaf1All & ~(1u << 27), kXcr0All, kLeaf7All, kLzcnt, 0},
                      Registers{"no SSE state saved", kLeaf1All, kXcr0All & ~0x2ull, kLeaf7All, kLzcnt, 0},
                      Registers{"no AVX state saved", kLeaf1All, kXcr0All & ~0x4ull, kLeaf7All, kLzcnt, 0},
                      Registers{"no BMI1", kLeaf1All, kXcr0All, kLeaf7All & ~(1u << 3), kLzcnt, 0},
                      Registers{"no AVX2", kLeaf1All, kXcr0All, kLeaf7All & ~(1u << 5), kLzcnt, 0},
                      Registers{"no BMI2", kLeaf1All, kXcr0All, kLeaf7All & ~(1u << 8), kLzcnt, 0},
                      Registers{"no LZCNT", kLeaf1All, kXcr0All, kLeaf7All, 0xffffffffu & ~kLzcnt, 0},
                      Registers{"nothing", 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Registers>& info)
    {
        // Test names may not contain spaces, so "no FMA" becomes "no_FMA". The cast is needed
        // because isalnum is undefined for negative char values.
        std::string name = info.param.what;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_P(DecideAvx2, GivesTheSetForTheRegisterValues)
{
    const Registers& r = GetParam();
    EXPECT_EQ(DspOps::decideAvx2(r.leaf1Ecx, r.xcr0, r.leaf7Ebx, r.extendedEcx), r.expected);
}

TEST(DspOps, HasAvx2NeverClaimsWhatTheProcessorLacks)
{
    // The compiler's own feature test, independent of ours: the AVX set needs at least these.
    const bool required = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    // The check goes one way only. With all four features present the answer may still be 0,
    // because the decision also asks for MOVBE, LZCNT and the saved register state.
    if (!required)
    {
        EXPECT_EQ(DspOps::hasAvx2(), 0);
    }
    std::cout << "[ note     ] processor test on this machine: " << DspOps::hasAvx2() << "\n";
}

// ---- flush-to-zero and denormals-are-zero ------------------------------------------------------

struct SubnormalReadings
{
    // A reading that is not taken stays false. On a thread that starts flushed, keptOutside is
    // skipped and the test expects exactly that.
    bool modeKept = false;        // building the kernels (and an audio buffer) left the thread's mode
    bool keptOutside = false;     // outside a guard: subnormal inputs and results survive the kernels
    bool inputTimesOne = false;   // inside: subnormal x 1 reads as 0
    bool inputTimesLarge = false; // inside: subnormal x 2^40 (a normal product) is 0: the input read as 0
    bool resultFlushed = false;   // inside: a product that would be subnormal is 0
    bool plainArithmetic = false; // inside: the same holds for ordinary float code on the thread
    // Whole register values; the test masks them with kModes, because arithmetic also sets sticky
    // exception flags in the same register.
    std::uint32_t insideMode = 0;
    std::uint32_t afterMode = 0;
};

bool allZero(const std::vector<float>& v)
{
    for (const float y : v)
        if (y != 0.0f)
            return false;
    return true;
}

bool noneZero(const std::vector<float>& v)
{
    for (const float y : v)
        if (y == 0.0f)
            return false;
    return true;
}

/** On a fresh thread started in the IEEE mode, or with flush-to-zero and denormals-are-zero already set. */
SubnormalReadings readSubnormalsOnFreshThread(int set, bool startFlushed)
{
    SubnormalReadings r;
    std::thread worker(
        [&r, set, startFlushed]
        {
            // Both mode bits are cleared first and then set if wanted, so the start does not
            // depend on what the new thread inherited. Rounding and exception settings are kept.
            const std::uint32_t start = (Platform::readMxcsr() & ~DenormalGuard::kModes) |
                                        (startFlushed ? DenormalGuard::kModes : 0u);
            Platform::writeMxcsr(start);
            const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
            const float large = std::ldexp(1.0f, 40);

            const DspOps ops = makeOps(set);
            const AudioBuffer<float> buffer(16, 2);
            // Read straight after the two constructions and before any arithmetic, which could set
            // exception flags and spoil the comparison of the whole register.
            r.modeKept = Platform::readMxcsr() == start;

            // 9 samples: vector groups and a scalar tail.
            std::vector<float> tiny(9, subnormal), ones(9, 1.0f), larges(9, large), smalls(9, 1.0e-20f);
            std::vector<float> out(9, -1.0f);
            // On a thread that already flushes, these products would be zero without any guard, so
            // there is nothing to learn here.
            if (!startFlushed)
            {
                ops.multiply(tiny.data(), ones.data(), out.data(), 9);
                r.keptOutside = noneZero(out);
                ops.multiply(smalls.data(), smalls.data(), out.data(), 9); // 1e-40 is subnormal
                r.keptOutside = r.keptOutside && noneZero(out);
            }
            {
                // The block ends the guard's life before afterMode is read below; without it the
                // reading would still show the guard's mode.
                const DenormalGuard guard;
                r.insideMode = Platform::readMxcsr();
                ops.multiply(tiny.data(), ones.data(), out.data(), 9);
                r.inputTimesOne = allZero(out);
                // About 1.4e-42 times 1.1e12 is 1.5e-30, a normal number. Flushing results alone
                // would leave it, so a zero proves that the input was read as zero.
                ops.multiply(tiny.data(), larges.data(), out.data(), 9);
                r.inputTimesLarge = allZero(out);
                ops.multiply(smalls.data(), smalls.data(), out.data(), 9);
                r.resultFlushed = allZero(out);
                // volatile makes the multiplications happen at run time under the guard's mode;
                // otherwise the compiler could work them out beforehand by the ordinary rules.
                volatile float sub = subnormal, one = 1.0f, big = large, small = 1.0e-20f;
                r.plainArithmetic = sub * one == 0.0f && sub * big == 0.0f && small * small == 0.0f;
            }
            r.afterMode = Platform::readMxcsr();
            Platform::writeMxcsr(start);
        });
    // The worker writes to r by reference, so it has to finish before r is returned. Destroying a
    // thread that was not joined would also end the program.
    worker.join();
    return r;
}

// Building kernels or buffers never changes the thread's mode (a host's own thread, in a plug-in); the
// guard sets both modes while it lives and gives the thread its own mode back.
TEST(DspOps, ConstructionLeavesTheThreadsModeAndTheGuardRestoresIt)
{
    std::vector<int> sets{kSse};
    if (machineHasAvx2())
        sets.push_back(kAvx);
    for (const int set : sets)
        for (bool startFlushed : {false, true})
        {
            SCOPED_TRACE(std::string(set == kAvx ? "AVX" : "SSE") +
                         (startFlushed ? ", flushing already" : ""));
            const SubnormalReadings r = readSubnormalsOnFreshThread(set, startFlushed);
            EXPECT_TRUE(r.modeKept);
            EXPECT_EQ(r.keptOutside, !startFlushed);
            EXPECT_TRUE(r.inputTimesOne);
            EXPECT_TRUE(r.inputTimesLarge);
            EXPECT_TRUE(r.resultFlushed);
            EXPECT_TRUE(r.plainArithmetic);
            EXPECT_EQ(r.insideMode & DenormalGuard::kModes, DenormalGuard::kModes);
            EXPECT_EQ(r.afterMode & DenormalGuard::kModes, startFlushed ? DenormalGuard::kModes : 0u);
        }
}

// ---- AlignedBuffer -----------------------------------------------------------------------------

TEST(AlignedBuffer, IsSixteenByteAlignedClearsAndMoves)
{
    for (const int size : {1, 3, 4, 17, 1000})
    {
        AlignedBuffer buffer(size);
        EXPECT_EQ(buffer.size(), size);
        // Sixteen bytes is the width of an SSE register, which aligned loads and stores require.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 16, 0u);
        // The added half keeps every element, the first included, away from zero before clear().
        for (int i = 0; i < size; ++i)
            buffer[i] = static_cast<float>(i) + 0.5f;
        buffer.clear();
        for (int i = 0; i < size; ++i)
            ASSERT_EQ(buffer[i], 0.0f);
    }

    AlignedBuffer a(8);
    for (int i = 0; i < 8; ++i)
        a[i] = static_cast<float>(i);
    // Remembered to show that a move hands over the memory itself instead of copying the samples.
    const float* storage = a.data();

    AlignedBuffer b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.size(), 8);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.data(), nullptr);
    a.clear(); // harmless on a moved-from buffer

    AlignedBuffer c(3);
    // The target already owns three elements here; it has to take over both the storage and the
    // size of the source.
    c = std::move(b);
    EXPECT_EQ(c.data(), storage);
    EXPECT_EQ(c.size(), 8);
    EXPECT_EQ(b.size(), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], static_cast<float>(i));

    // Size zero is allowed, and clear() then has nothing to write.
    AlignedBuffer empty(0);
    EXPECT_EQ(empty.size(), 0);
    empty.clear();
}

} // namespace
} // namespace QLN
