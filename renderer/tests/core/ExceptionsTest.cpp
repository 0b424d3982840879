/*
 * Checks how exceptions thrown while an object is being built turn into CoreError codes, and what
 * the enumeration helpers report. Each row of the guard table pairs a throwing function with a
 * code; the parameterised test runs that function inside guardedCreate and reads the code left in
 * err. Further tests cover the success path, the owning wrapper and the text of an exception. The
 * last ones pin error numbers and the per-format and per-layout counts, including values just
 * outside the valid range.
 */
#include "core/FactoryGuard.h"
#include "renderer/Enumerations.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using QLN::CoreError;

TEST(ExceptionWithInfo, TextJoinsMessageLineAndPlace)
{
    const QLN::SampleRateException e(QLN::kBadSampleRateMessage, 15, "SharedDataImpl");
    EXPECT_STREQ(e.what(), "Bad sample rate. Line: 15 at: SharedDataImpl");

    // The copy is compared by characters, not by pointer, so it may hold its own buffer.
    const QLN::SampleRateException copy = e;
    EXPECT_STREQ(copy.what(), e.what());
}

struct GuardCase
{
    const char* name;
    // A plain function pointer, so a row's lambda must capture nothing.
    void (*raise)();
    CoreError expected;
};

class FactoryGuard : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(FactoryGuard, MapsEachExceptionToItsCode)
{
    // No row expects NoError, so a guard that forgot to write err would fail every case.
    CoreError err = CoreError::NoError;
    int* made = QLN::detail::guardedCreate<int>(&err,
                                                []
                                                {
                                                    GetParam().raise();
                                                    // Not reached, because raise() throws first, but it
                                                    // gives the lambda its int* return type.
                                                    return new int(1);
                                                });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(err, GetParam().expected);
}

// bad_array_new_length derives from bad_alloc, so both rows expect OutOfMemory. The last two rows
// need fallbacks: one for an unlisted standard exception, one for a thrown int, which no
// std::exception handler catches.
const GuardCase kGuardCases[] = {
    {"BufferSize",
     [] { throw QLN::BufferSizeException(QLN::kBadBufferSizeMessage, 22, "DistanceAttenuation"); },
     CoreError::BadBufferSize},
    {"SampleRate", [] { throw QLN::SampleRateException(QLN::kBadSampleRateMessage, 15, "SharedDataImpl"); },
     CoreError::BadSampleRate},
    {"ZeroOrLess", [] { throw QLN::ZeroOrLessException(); }, CoreError::ZeroOrLess},
    {"BadAlloc", [] { throw std::bad_alloc(); }, CoreError::OutOfMemory},
    {"BadArrayNewLength", [] { throw std::bad_array_new_length(); }, CoreError::OutOfMemory},
    {"Format",
     [] { throw QLN::BadAmbisonicsFormatException(QLN::kBadAmbisonicsFormatMessage, 69, "SpatialiserImpl"); },
     CoreError::BadAmbisonicsFormat},
    {"Speakers",
     []
     {
         throw QLN::BadSpeakerConfigurationException(QLN::kBadSpeakerConfigurationMessage, 79,
                                                     "SpeakerConfigurator");
     },
     CoreError::BadSpeakerConfiguration},
    {"Hrtf",
     []
     { throw QLN::HrtfTableNotGeneratedException(QLN::kHrtfTableNotGeneratedMessage, 27, "HrtfHqPanner"); },
     CoreError::HrtfTableNotGenerated},
    {"Runtime", [] { throw std::runtime_error("Unsupported upsample ratio"); }, CoreError::UnknownError},
    {"NotAnException", [] { throw 42; }, CoreError::UnknownError},
};

// The prefix names this suite Exceptions/FactoryGuard, apart from the plain FactoryGuard tests
// below. Row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Exceptions, FactoryGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FactoryGuard, SuccessStoresZeroOverAnEarlierCode)
{
    // Starts from a failure code to show that success overwrites it.
    CoreError err = CoreError::BadSampleRate;
    std::unique_ptr<int> made(QLN::detail::guardedCreate<int>(&err, [] { return new int(7); }));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*made, 7);
    EXPECT_EQ(err, CoreError::NoError);
}

TEST(FactoryGuard, OwningFormIsEmptyExactlyOnFailure)
{
    CoreError err = CoreError::NoError;
    auto failed = QLN::detail::wrapOwned(QLN::detail::guardedCreate<int>(
        &err, []() -> int* { throw QLN::BufferSizeException(QLN::kBadBufferSizeMessage, 1, "x"); }));
    EXPECT_FALSE(failed);
    EXPECT_EQ(err, CoreError::BadBufferSize);
}

TEST(CoreError, CodesKeepTheirNumbers)
{
    EXPECT_EQ(static_cast<int>(CoreError::NullChannel), -2);
    EXPECT_EQ(static_cast<int>(CoreError::NullArgument), -3);
    EXPECT_EQ(static_cast<int>(CoreError::UnknownRoom), -8);
    EXPECT_EQ(static_cast<int>(CoreError::NotEnoughChannels), 13);
}

struct FormatCase
{
    int value;
    int order;
    int channels;
    bool hybrid;
};

TEST(AmbisonicsFormat, OrderChannelsAndFrameFromOneTable)
{
    // Full sets have (order + 1)^2 channels, so order 3 gives 16; values 1 and 6 are second order
    // with 8 instead of 9. Rows -1 and 8 lie just outside the range.
    const FormatCase cases[] = {
        {-1, 0, 0, false}, {0, 1, 4, true},  {1, 2, 8, true},  {2, 1, 4, false},  {3, 2, 9, false},
        {4, 1, 4, false},  {5, 2, 9, false}, {6, 2, 8, false}, {7, 3, 16, false}, {8, 0, 0, false},
    };
    for (const auto& c : cases)
    {
        const auto f = static_cast<QLN::AmbisonicsFormat>(c.value);
        EXPECT_EQ(QLN::ambisonicOrder(f), c.order) << c.value;
        EXPECT_EQ(QLN::ambisonicChannelCount(f), c.channels) << c.value;
        EXPECT_EQ(QLN::usesHybridFrame(f), c.hybrid) << c.value;
        EXPECT_EQ(QLN::isValidAmbisonicsFormat(f), c.channels > 0) << c.value;
    }
}

TEST(SpeakerConfiguration, PointCounts)
{
    // Indexed by the enumeration's value: 3 gives 42 points.
    const int expected[] = {18, 29, 7, 42, 162, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(QLN::speakerConfigurationPointCount(static_cast<QLN::SpeakerConfiguration>(i)),
                  expected[i]);
    EXPECT_EQ(QLN::speakerConfigurationPointCount(static_cast<QLN::SpeakerConfiguration>(6)), 0);
    EXPECT_EQ(QLN::speakerConfigurationPointCount(static_cast<QLN::SpeakerConfiguration>(-1)), 0);
}

} // namespace
