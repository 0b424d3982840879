// Argument checks of the gain, delay, window and crossfade blocks: every failure carries its exact text
// and maps to its error code.

#include "blocks/CircularBuffer.h"
#include "blocks/Crossfade.h"
#include "blocks/GainRamp.h"
#include "blocks/Lowpass1.h"
#include "blocks/Table.h"
#include "blocks/XfadeDelay.h"
#include "core/FactoryGuard.h"
#include "source/DopplerReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

using QLN::CoreError;

// One constructor call that must fail. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct ThrowCase
{
    const char* name;
    std::function<void()> make;
    const char* what;
    CoreError code;
};

class BlockArgumentCheck : public ::testing::TestWithParam<ThrowCase>
{
};

// Runs each case twice: directly, to read the exception's text, and then inside guardedCreate, to
// see which error code it becomes.
TEST_P(BlockArgumentCheck, ThrowsItsExactTextAndMapsToItsCode)
{
    const ThrowCase& c = GetParam();
    try
    {
        c.make();
        // Records a failure without leaving the test, so the error code is still checked below.
        ADD_FAILURE() << "no exception";
    }
    catch (const QLN::ExceptionWithInfo& e)
    {
        EXPECT_STREQ(e.what(), c.what);
    }

    CoreError err = CoreError::NoError;
    // The callback returns null even if nothing is thrown, so it is the code in err, preset to
    // NoError, that shows the exception was caught and mapped.
    int* made = QLN::detail::guardedCreate<int>(&err,
                                                [&c]() -> int*
                                                {
                                                    c.make();
                                                    return nullptr;
                                                });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(err, c.code);
}

// These strings are compared whole, including the number and the name after "at:", so any change
// to a thrown text has to be made here too. CircularBuffer has two texts, one per argument, and
// DopplerReader reports itself as CbDoppler.
constexpr const char* kGainRampText = "Bad buffer size. Line: 607 at: GainRamp";
constexpr const char* kLowpassText = "Bad sample rate. Line: 937 at: Lowpass1";
constexpr const char* kLineRateText = "Bad sample rate. Line: 988 at: CircularBuffer";
constexpr const char* kLineSizeText = "Bad buffer size. Line: 989 at: CircularBuffer";
constexpr const char* kTableText = "Bad buffer size. Line: 1087 at: Table";
constexpr const char* kXfadeText = "Bad buffer size. Line: 1149 at: XfadeDelay";
constexpr const char* kCrossfadeText = "Bad buffer size. Line: 1254 at: Crossfade";
constexpr const char* kDopplerText = "Bad sample rate. Line: 1313 at: CbDoppler";

// NaN compares false with everything, so a check written as rate <= 0 would let it through; the
// LineNaNRate case requires it to be refused.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The lambdas only run inside the test, so building this table constructs no block. For
// CircularBuffer the type of the first argument selects the constructor: 1024 is a number of
// samples, 500.0f is milliseconds. In LineMsBelowOneSample, 0.1 ms at 8000 Hz is 0.8 of a sample,
// which counts as an empty line.
const ThrowCase kThrowCases[] = {
    {"GainRampZero", [] { QLN::GainRamp g(0); }, kGainRampText, CoreError::BadBufferSize},
    {"GainRampNegative", [] { QLN::GainRamp g(-512); }, kGainRampText, CoreError::BadBufferSize},
    {"Lowpass1ZeroRate", [] { QLN::Lowpass1 f(0.0f, 1000.0f); }, kLowpassText, CoreError::BadSampleRate},
    {"Lowpass1NegativeRate", [] { QLN::Lowpass1 f(-48000.0f, 1000.0f); }, kLowpassText,
     CoreError::BadSampleRate},
    {"LineZeroRate", [] { QLN::CircularBuffer b(1024, 0.0f); }, kLineRateText, CoreError::BadSampleRate},
    // The rate is tested before the size.
    {"LineZeroRateAndSize", [] { QLN::CircularBuffer b(0, 0.0f); }, kLineRateText, CoreError::BadSampleRate},
    {"LineNaNRate", [] { QLN::CircularBuffer b(1024, kNaN); }, kLineRateText, CoreError::BadSampleRate},
    {"LineZeroSize", [] { QLN::CircularBuffer b(0, 48000.0f); }, kLineSizeText, CoreError::BadBufferSize},
    {"LineNegativeSize", [] { QLN::CircularBuffer b(-1, 48000.0f); }, kLineSizeText,
     CoreError::BadBufferSize},
    // The millisecond form gets the same checks (it would otherwise build a line of no samples).
    {"LineMsZeroRate", [] { QLN::CircularBuffer b(500.0f, 0.0f); }, kLineRateText, CoreError::BadSampleRate},
    {"LineMsNegativeRate", [] { QLN::CircularBuffer b(500.0f, -44100.0f); }, kLineRateText,
     CoreError::BadSampleRate},
    {"LineMsZeroLength", [] { QLN::CircularBuffer b(0.0f, 48000.0f); }, kLineSizeText,
     CoreError::BadBufferSize},
    {"LineMsBelowOneSample", [] { QLN::CircularBuffer b(0.1f, 8000.0f); }, kLineSizeText,
     CoreError::BadBufferSize},
    {"TableZero", [] { QLN::Table t(0); }, kTableText, CoreError::BadBufferSize},
    {"TableNegative", [] { QLN::Table t(-4); }, kTableText, CoreError::BadBufferSize},
    {"XfadeDelayZeroBlock",
     []
     {
         // The line and table are valid, so the zero block size is the only thing that can throw.
         // The same holds for the helper objects in the cases below.
         QLN::CircularBuffer line(1024, 48000.0f);
         QLN::Table table(64);
         QLN::XfadeDelay x(&line, &table, 0, false);
     },
     kXfadeText, CoreError::BadBufferSize},
    {"CrossfadeZeroLength",
     []
     {
         QLN::Table table(64);
         QLN::Crossfade x(&table, 0);
     },
     kCrossfadeText, CoreError::BadBufferSize},
    {"CbDopplerZeroRate",
     []
     {
         QLN::CircularBuffer line(1024, 48000.0f);
         QLN::DopplerReader d(&line, 0.0f);
     },
     kDopplerText, CoreError::BadSampleRate},
    {"CbDopplerNegativeRate",
     []
     {
         QLN::CircularBuffer line(1024, 48000.0f);
         QLN::DopplerReader d(&line, -1.0f);
     },
     kDopplerText, CoreError::BadSampleRate},
};

// Names each instance after its case instead of its index, so a failure report shows which
// constructor call was involved.
INSTANTIATE_TEST_SUITE_P(AllBlocks, BlockArgumentCheck, ::testing::ValuesIn(kThrowCases),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

// The accepting side of the checks: sizes of one sample, a rate of 1 Hz and a zero second argument
// for Lowpass1 must all construct. An exception from any of them fails the test.
TEST(BlockArgumentCheck, ValidArgumentsConstruct)
{
    QLN::GainRamp gain(1);
    QLN::Lowpass1 lowpass(48000.0f, 0.0f);
    QLN::CircularBuffer line(1, 48000.0f);
    QLN::CircularBuffer msLine(500.0f, 48000.0f);
    // 500 ms at 48000 Hz is 0.5 * 48000 = 24000 samples.
    EXPECT_EQ(msLine.getSize(), 24000);
    QLN::Table table(1);
    QLN::XfadeDelay xfade(&line, &table, 1, true);
    QLN::Crossfade crossfade(&table, 1);
    QLN::DopplerReader doppler(&line, 1.0f);
}

} // namespace
