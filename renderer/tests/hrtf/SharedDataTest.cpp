#include "data/HrtfKernels.h"
#include "hrtf/HrtfHqTable.h"
#include "hrtf/HrtfStandardTable.h"
#include "hrtf/SharedDataImpl.h"

#include "renderer/Exceptions.h"
#include "renderer/SharedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

using QLN::CoreError;
using QLN::HrtfHqTable;
using QLN::HrtfStandardTable;
using QLN::HrtfTableBase;
using QLN::SharedDataImpl;
using HrtfType = QLN::SharedData::HrtfType;
namespace kernels = QLN::hrtfkernels;

// ---------------------------------------------------------------------------------------------------------------
// Reference: the head model and both synthesis chains written out directly in double precision, with a plain
// convolution, from the description of the model (the kernels are shared data).

constexpr double kPi = 3.14159265358979323846;

double fold(double a)
{
    return a > 90.0 ? 180.0 - a : (a < -90.0 ? -180.0 - a : a);
}

// Direct sound and five pinna echoes in a zeroed buffer of size samples.
std::vector<double> pinna(double azimuth, double elevation, double rate, int size)
{
    const double rho[5] = {0.5, -1.0, 0.5, -0.25, 0.25};
    const double aTerm[5] = {1, 5, 5, 5, 5};
    const double bTerm[5] = {2, 4, 7, 11, 13};
    const double dTerm[5] = {1, 0.5, 0.5, 0.5, 0.5};
    const double k = rate / 44100.0;
    const double a = fold(azimuth) * kPi / 180.0;
    const double e = elevation * kPi / 180.0;
    std::vector<double> x(size, 0.0);
    x[0] = 1.0;
    for (int n = 0; n < 5; ++n)
    {
        const double t =
            k * aTerm[n] * std::cos(a / 2.0) * std::sin(k * dTerm[n] * (kPi / 2.0 - e)) + k * bTerm[n];
        const int m = t > 0.0 ? static_cast<int>(std::floor(t)) : 0;
        const double f = t - m;
        x[m < 1 ? 0 : m - 1] += rho[n] * (1.0 - f);
        x[m] += rho[n] * f;
    }
    return x;
}

// y[n] = sum over m of h[m] x[start + n - m] for n < count (inputs before start are 0); the rest of x is
// kept.
std::vector<double> convolve(const std::vector<double>& x, int start, int count, const float* h, int taps)
{
    std::vector<double> y(x.begin() + start, x.end());
    for (int n = 0; n < count; ++n)
    {
        double acc = 0.0;
        for (int m = 0; m < taps && m <= n; ++m)
            acc += static_cast<double>(h[m]) * x[start + n - m];
        y[n] = acc;
    }
    return y;
}

std::vector<double> referenceStandard(double azimuth, double elevation, double rate, int length)
{
    std::vector<double> x = pinna(azimuth, elevation, rate, length + 64);
    const bool lowRate = rate < 44100.0;
    if (lowRate)
    {
        x = convolve(x, 0, length + 20, kernels::kHrtfLowRateLowpass, 40);
        x.erase(x.begin(), x.begin() + 20);
    }
    const int shaped = length + (lowRate ? 13 : 0);
    if (rate >= 48000.0)
        x = convolve(x, 0, shaped, kernels::kHrtfShapingHighRate, 29);
    else
        x = convolve(x, 0, shaped, kernels::kHrtfShapingLowRate, 26);
    if (lowRate)
        x.erase(x.begin(), x.begin() + 13);

    std::vector<double> up(4 * length + 32, 0.0);
    for (int i = 0; i < length; ++i)
        up[4 * i] = x[i];
    up = convolve(up, 0, 4 * length + 32, kernels::kHrtfInterpolation, 14);
    up.erase(up.begin(), up.begin() + 7);
    up = convolve(up, 0, 4 * length + 25, kernels::kHrtfDecimationLowpass, 50);
    std::vector<double> out(length);
    for (int i = 0; i < length; ++i)
        out[i] = up[25 + 4 * i];
    return out;
}

std::vector<double> referenceHq(double azimuth, double elevation, double rate, int length)
{
    std::vector<double> x = pinna(azimuth, elevation, rate, length + 64);
    const double a = fold(azimuth);
    const double s = 180.0 / (a + 180.0) * (elevation - 80.0);
    const double delay = std::fabs((1.0 - 0.00004 * s * s) * (180.0 - a) / 180.0 * 1.2 / 1000.0 * rate);
    x[static_cast<int>(std::min(delay, length - 1.0))] += 0.45;

    std::vector<double> up(4 * length + 25, 0.0);
    for (int i = 0; i < length; ++i)
        up[4 * i] = x[i];
    up = convolve(up, 0, 4 * length, kernels::kHrtfDecimationLowpass, 50);
    std::vector<double> y(length + 30, 0.0);
    for (int i = 0; i < length; ++i)
        y[i] = up[25 + 4 * i];
    y = convolve(y, 0, length, kernels::kHrtfHqShaping, 60);
    std::vector<double> out(y.begin() + 30, y.begin() + 30 + length);
    double sum = 0.0;
    for (double v : out)
        sum += v;
    for (double& v : out)
        v /= sum;
    return out;
}

void expectNear(const float* actual, const std::vector<double>& expected, double tolerance,
                const std::string& what)
{
    for (std::size_t n = 0; n < expected.size(); ++n)
        ASSERT_NEAR(actual[n], expected[n], tolerance) << what << " sample " << n;
}

std::vector<const HrtfTableBase*> tablesOf(const SharedDataImpl& data)
{
    return {&data.getStandardTable(), &data.getStandardTableHalfRate(), &data.getHqTable(),
            &data.getHqTableHalfRate()};
}

int lengthFor(int base, double rate)
{
    return static_cast<int>(std::ceil(rate / 44100.0 * base));
}

// ---------------------------------------------------------------------------------------------------------------
// Shared data at 48000 Hz with every table: built once, generation is the slow step.

class SharedData48k : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { data = new SharedDataImpl(48000.0f, HrtfType::All); }
    static void TearDownTestSuite()
    {
        delete data;
        data = nullptr;
    }

    static SharedDataImpl* data;
};

SharedDataImpl* SharedData48k::data = nullptr;

TEST_F(SharedData48k, TablesHaveTheirRatesAndLengths)
{
    EXPECT_TRUE(data->isHrtfTableGenerated());
    EXPECT_EQ(data->getSampleRate(), 48000.0f);

    struct Expected
    {
        const HrtfTableBase* table;
        float rate;
        int length;
    };
    const Expected cases[] = {{&data->getStandardTable(), 48000.0f, 35},
                              {&data->getStandardTableHalfRate(), 24000.0f, 18},
                              {&data->getHqTable(), 48000.0f, 100},
                              {&data->getHqTableHalfRate(), 24000.0f, 50}};
    for (const Expected& c : cases)
    {
        EXPECT_TRUE(c.table->isGenerated());
        EXPECT_EQ(c.table->getSampleRate(), c.rate);
        EXPECT_EQ(c.table->getLength(), c.length);
    }
    EXPECT_EQ(&data->getStandardTable(false), &data->getStandardTable());
    EXPECT_EQ(&data->getStandardTable(true), &data->getStandardTableHalfRate());
    EXPECT_EQ(&data->getHqTable(false), &data->getHqTable());
    EXPECT_EQ(&data->getHqTable(true), &data->getHqTableHalfRate());

    // The 0-degree column is twice as wide: -1 and +1 share index 90 in every table.
    for (const HrtfTableBase* t : tablesOf(*data))
    {
        EXPECT_EQ(t->lookup(-1.0f, 0.0f), t->lookup(1.0f, 0.0f));
        EXPECT_EQ(t->lookup(-1.0f, 0.0f), t->response(45, 90));
    }
}

// Every response of every table is finite; the standard ones are not silent; the high-quality ones sum to 1
// and end in zeros from their live length on.
TEST_F(SharedData48k, EveryStoredResponseIsWellFormed)
{
    for (const HrtfTableBase* table : tablesOf(*data))
    {
        const bool highQuality = table == &data->getHqTable() || table == &data->getHqTableHalfRate();
        const int length = table->getLength();
        for (int i = 0; i < HrtfTableBase::kNumElevations; ++i)
            for (int j = 0; j < HrtfTableBase::kNumAzimuths; ++j)
            {
                const float* r = table->response(i, j);
                double sum = 0.0;
                double energy = 0.0;
                for (int n = 0; n < length; ++n)
                {
                    ASSERT_TRUE(std::isfinite(r[n])) << "length " << length << " at " << i << " " << j;
                    sum += r[n];
                    energy += double(r[n]) * r[n];
                }
                ASSERT_GT(energy, 1e-4) << "length " << length << " at " << i << " " << j;
                if (!highQuality)
                    continue;
                ASSERT_NEAR(sum, 1.0, 1e-5) << "length " << length << " at " << i << " " << j;
                for (int n = static_cast<const HrtfHqTable*>(table)->getLiveLength(); n < length; ++n)
                    ASSERT_EQ(r[n], 0.0f)
                        << "length " << length << " at " << i << " " << j << " sample " << n;
            }
    }
}

// The stored responses match the head model computed directly, for directions in front, behind (folded) and
// at the poles; the columns behind the ears equal a fresh synthesis of their own azimuth.
TEST_F(SharedData48k, StoredResponsesMatchTheDirectComputation)
{
    const int elevationIndices[] = {0, 1, 30, 45, 62, 90};
    const int azimuthIndices[] = {0, 1, 20, 44, 45, 60, 89, 90, 91, 120, 135, 136, 160, 179};
    for (bool halfRate : {false, true})
    {
        const HrtfTableBase& standard = data->getStandardTable(halfRate);
        const HrtfTableBase& hq = data->getHqTable(halfRate);
        const double rate = halfRate ? 24000.0 : 48000.0;
        for (int i : elevationIndices)
            for (int j : azimuthIndices)
            {
                const double az = 2 * j - 180;
                const double el = 2 * i - 90;
                const std::string where = "rate " + std::to_string(rate) + " az " + std::to_string(az) +
                                          " el " + std::to_string(el);
                expectNear(standard.response(i, j), referenceStandard(az, el, rate, standard.getLength()),
                           2e-5, "standard " + where);
                expectNear(hq.response(i, j), referenceHq(az, el, rate, hq.getLength()), 2e-5, "hq " + where);
            }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups, on one table at a rate where it is quick to build.

class HrtfLookup : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        generated = new HrtfHqTable();
        generated->generate(16000.0f);
    }
    static void TearDownTestSuite()
    {
        delete generated;
        generated = nullptr;
    }

    static HrtfHqTable* generated;
};

HrtfHqTable* HrtfLookup::generated = nullptr;

TEST_F(HrtfLookup, ResponsesBehindTheEarsAreThoseOfTheFoldedAzimuth)
{
    const HrtfTableBase& table = *generated;
    const int length = table.getLength();
    // a > 90 reads as 180 - a, a < -90 as -180 - a.
    const float pairs[][2] = {{150.0f, 30.0f},   {92.0f, 88.0f},  {178.0f, 2.0f},
                              {-150.0f, -30.0f}, {-180.0f, 0.0f}, {-92.0f, -88.0f}};
    for (const auto& pair : pairs)
        for (float el : {-90.0f, -20.0f, 0.0f, 44.0f, 90.0f})
        {
            const float* behind = table.lookup(pair[0], el);
            const float* front = table.lookup(pair[1], el);
            ASSERT_NE(behind, front);
            EXPECT_TRUE(std::equal(behind, behind + length, front)) << pair[0] << " " << el;
        }
    // Different azimuths in front of the ears do differ.
    const float* a = table.lookup(10.0f, 0.0f);
    const float* b = table.lookup(60.0f, 0.0f);
    EXPECT_FALSE(std::equal(a, a + length, b));
}

struct LookupCase
{
    float azimuth;
    float elevation;
    int elevationIndex;
    int azimuthIndex;
};

TEST_F(HrtfLookup, LookupTruncatesTowardsZeroOnTheTwoDegreeGrid)
{
    const HrtfTableBase& table = *generated;
    const LookupCase cases[] = {
        {0.0f, 0.0f, 45, 90},
        {1.0f, 0.0f, 45, 90},
        {-1.0f, 0.0f, 45, 90},
        {1.9f, 1.9f, 45, 90},
        {-1.9f, -1.9f, 45, 90},
        {2.0f, 2.0f, 46, 91},
        {-2.0f, -2.0f, 44, 89},
        {3.0f, -3.0f, 44, 91},
        {-3.0f, 3.0f, 46, 89},
        {179.0f, 89.0f, 89, 179},
        {-179.0f, -89.0f, 1, 1},
        {-180.0f, -90.0f, 0, 0},
        {178.0f, 90.0f, 90, 179},
        {45.5f, -30.5f, 30, 112},
        {-90.0f, 10.0f, 50, 45},
        // Outside the grid: held at its edge.
        {180.0f, 0.0f, 45, 179},
        {360.0f, 200.0f, 90, 179},
        {-400.0f, -95.0f, 0, 0},
        {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0, 179},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 45, 90},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(table.lookup(c.azimuth, c.elevation), table.response(c.elevationIndex, c.azimuthIndex))
            << "az " << c.azimuth << " el " << c.elevation;
}

TEST_F(HrtfLookup, ClampedLookupKeepsThePannersRange)
{
    const HrtfTableBase& table = *generated;
    const LookupCase cases[] = {
        // Azimuth truncated to an integer and clamped to [-179, 179], elevation clamped to [-89, 89].
        {180.0f, 0.0f, 45, 179},
        {-180.0f, 0.0f, 45, 1},
        {179.9f, 0.0f, 45, 179},
        {-179.9f, 0.0f, 45, 1},
        {1000.0f, 90.0f, 89, 179},
        {0.0f, -90.0f, 1, 90},
        {0.0f, 89.5f, 89, 90},
        {-1.0f, 0.0f, 45, 90},
        {3.7f, 3.7f, 46, 91},
        {-3.7f, -3.7f, 44, 89},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 45, 90},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(table.lookupClamped(c.azimuth, c.elevation),
                  table.response(c.elevationIndex, c.azimuthIndex))
            << "az " << c.azimuth << " el " << c.elevation;
}

TEST_F(HrtfLookup, GridPointsOutsideTheTableHaveNoResponse)
{
    const HrtfTableBase& table = *generated;
    EXPECT_EQ(table.response(-1, 0), nullptr);
    EXPECT_EQ(table.response(91, 0), nullptr);
    EXPECT_EQ(table.response(0, -1), nullptr);
    EXPECT_EQ(table.response(0, 180), nullptr);
    EXPECT_EQ(table.response(1, 0), table.response(0, 0) + 180 * table.getLength());
}

// ---------------------------------------------------------------------------------------------------------------
// Which tables each HrtfType builds (at a low rate, where they are quick to build).

// Expected lengths at 2000 Hz of the tables a type builds, 0 for the tables it does not build.
struct TypeCase
{
    int type;
    int standardFull;
    int standardHalf;
    int hqFull;
    int hqHalf;
};

class SharedDataTypes : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(SharedDataTypes, BuildsTheTablesOfItsType)
{
    const TypeCase& c = GetParam();
    const SharedDataImpl data(2000.0f, static_cast<HrtfType>(c.type));
    EXPECT_EQ(data.isHrtfTableGenerated(), c.standardFull > 0 || c.hqHalf > 0);

    const int lengths[4] = {c.standardFull, c.standardHalf, c.hqFull, c.hqHalf};
    const float rates[4] = {2000.0f, 1000.0f, 2000.0f, 1000.0f};
    const std::vector<const HrtfTableBase*> tables = tablesOf(data);
    for (int t = 0; t < 4; ++t)
    {
        const HrtfTableBase* table = tables[t];
        ASSERT_EQ(table->isGenerated(), lengths[t] > 0) << t;
        if (table->isGenerated())
        {
            EXPECT_EQ(table->getLength(), lengths[t]) << t;
            EXPECT_EQ(table->getSampleRate(), rates[t]) << t;
            EXPECT_NE(table->lookup(0.0f, 0.0f), nullptr);
        }
        else
        {
            // A table that is not generated gives no response.
            EXPECT_EQ(table->lookup(0.0f, 0.0f), nullptr);
            EXPECT_EQ(table->lookupClamped(0.0f, 0.0f), nullptr);
            EXPECT_EQ(table->response(0, 0), nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SharedDataTypes,
                         ::testing::Values(TypeCase{0, 2, 1, 5, 3}, TypeCase{1, 2, 1, 0, 0},
                                           TypeCase{2, 0, 0, 5, 3}, TypeCase{3, 2, 0, 0, 0},
                                           TypeCase{4, 0, 0, 0, 0}, TypeCase{5, 0, 0, 0, 0},
                                           TypeCase{-1, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return info.param.type < 0 ? std::string("Minus1")
                                                        : "Type" + std::to_string(info.param.type);
                         });

TEST(SharedDataStandardOnly, Type3At48kBuildsOnlyTheStandardFullRateTable)
{
    const SharedDataImpl data(48000.0f, HrtfType::StandardFullRate);
    EXPECT_TRUE(data.isHrtfTableGenerated());
    EXPECT_EQ(data.getStandardTable().getLength(), 35);
    EXPECT_FALSE(data.getStandardTableHalfRate().isGenerated());
    EXPECT_FALSE(data.getHqTable().isGenerated());
    EXPECT_FALSE(data.getHqTableHalfRate().isGenerated());
    EXPECT_EQ(data.getHqTable().lookup(0.0f, 0.0f), nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Lengths at other rates: ceil(base * rate / 44100).

TEST(HrtfTableLength, ScalesWithTheRate)
{
    struct Case
    {
        int base;
        float rate;
        int length;
    };
    const Case cases[] = {
        {32, 44100.0f, 32}, {32, 48000.0f, 35},   {32, 24000.0f, 18},   {32, 22050.0f, 16},
        {32, 96000.0f, 70}, {32, 88200.0f, 64},   {32, 192000.0f, 140}, {32, 8000.0f, 6},
        {32, 1.0f, 1},      {91, 44100.0f, 91},   {91, 48000.0f, 100},  {91, 24000.0f, 50},
        {91, 22050.0f, 46}, {91, 192000.0f, 397}, {91, 384000.0f, 793}, {91, 1e-30f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HrtfTableBase::responseLength(c.base, c.rate), c.length) << c.base << " " << c.rate;
    EXPECT_EQ(HrtfStandardTable().getLength(), 32);
    EXPECT_EQ(HrtfHqTable().getLength(), 91);

    // A length no table could hold in memory is refused before anything is allocated.
    EXPECT_THROW(HrtfTableBase::responseLength(91, 1e15f), std::bad_alloc);
    EXPECT_THROW(HrtfTableBase::responseLength(32, std::numeric_limits<float>::max()), std::bad_alloc);
}

// ---------------------------------------------------------------------------------------------------------------
// Single responses at rates the fixtures do not cover.

TEST(HrtfStandardTable, ResponsesMatchTheDirectComputationOnEveryPath)
{
    // 44100: the 26-tap shaping without the low-rate lowpass; 22050 and 11025: the low-rate path; 96000 and
    // 384000: the 29-tap path at high rates.
    for (double rate : {44100.0, 22050.0, 11025.0, 96000.0, 384000.0})
    {
        HrtfStandardTable table;
        const int length = lengthFor(HrtfStandardTable::kBaseLength, rate);
        std::vector<float> out(length, -1.0f);
        for (double az : {-170.0, -90.0, -30.0, 0.0, 44.0, 90.0, 124.0})
            for (double el : {-90.0, -40.0, 0.0, 16.0, 90.0})
            {
                table.generateResponse(static_cast<float>(az), static_cast<float>(el),
                                       static_cast<float>(rate), length, out.data());
                expectNear(out.data(), referenceStandard(az, el, rate, length), 2e-5,
                           "rate " + std::to_string(rate) + " az " + std::to_string(az) + " el " +
                               std::to_string(el));
            }
    }
}

// The high-quality work buffers follow the response length, so rates above 192000 do not overflow them.
TEST(HrtfHqTable, ResponsesMatchTheDirectComputationUpToHighRates)
{
    for (double rate : {44100.0, 32000.0, 96000.0, 192000.0, 384000.0, 768000.0})
    {
        HrtfHqTable table;
        const int length = lengthFor(HrtfHqTable::kBaseLength, rate);
        std::vector<float> out(length, -1.0f);
        for (double az : {-180.0, -100.0, -90.0, -10.0, 0.0, 60.0, 90.0, 170.0})
            for (double el : {-90.0, -50.0, 0.0, 30.0, 80.0, 90.0})
            {
                table.generateResponse(static_cast<float>(az), static_cast<float>(el),
                                       static_cast<float>(rate), length, out.data());
                const std::string where = "rate " + std::to_string(rate) + " az " + std::to_string(az) +
                                          " el " + std::to_string(el);
                expectNear(out.data(), referenceHq(az, el, rate, length), 2e-5, where);
                for (int n = length - HrtfHqTable::kZeroTail; n < length; ++n)
                    ASSERT_EQ(out[n], 0.0f) << where;
            }
    }
}

// Responses of 30 samples or fewer keep nothing of the shaping filter's output; dividing by their sum (0)
// would fill the table with NaN. They are a unit impulse instead.
TEST(HrtfHqTable, ResponsesTooShortForTheShapingAdvanceAreAUnitImpulse)
{
    for (float rate : {8000.0f, 11025.0f, 14000.0f})
    {
        HrtfHqTable table;
        const int length = lengthFor(HrtfHqTable::kBaseLength, rate);
        ASSERT_LE(length, 30);
        std::vector<float> out(length, -1.0f);
        table.generateResponse(30.0f, 10.0f, rate, length, out.data());
        EXPECT_EQ(out[0], 1.0f);
        for (int n = 1; n < length; ++n)
            EXPECT_EQ(out[n], 0.0f) << rate << " " << n;
    }
    // The first rate that keeps one sample: it carries the whole sum.
    HrtfHqTable table;
    std::vector<float> out(31, -1.0f);
    table.generateResponse(30.0f, 10.0f, 14700.0f, 31, out.data());
    EXPECT_FLOAT_EQ(out[0], 1.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// Levels of the standard table across rates, measured on its responses alone (direct DFT in double), so that
// they hold whatever the chain does inside.

const double kLevelAzimuths[] = {-90.0, -50.0, -20.0, 0.0, 10.0, 40.0, 70.0, 90.0, 130.0, 180.0};
const double kLevelElevations[] = {-90.0, -60.0, -30.0, 0.0, 20.0, 50.0, 80.0, 90.0};

std::vector<double> standardResponse(HrtfStandardTable& table, double azimuth, double elevation, double rate)
{
    const int length = lengthFor(HrtfStandardTable::kBaseLength, rate);
    std::vector<float> out(length, -1.0f);
    table.generateResponse(static_cast<float>(azimuth), static_cast<float>(elevation),
                           static_cast<float>(rate), length, out.data());
    return std::vector<double>(out.begin(), out.end());
}

double sumOf(const std::vector<double>& h)
{
    double sum = 0.0;
    for (double v : h)
        sum += v;
    return sum;
}

// Mean of |H(f)|^2 over 32 log-spaced frequencies of the octave band centred on centre Hz, in dB.
double octaveBandDb(const std::vector<double>& h, double rate, double centre)
{
    constexpr int kPoints = 32;
    double power = 0.0;
    for (int p = 0; p < kPoints; ++p)
    {
        const double f = centre * std::pow(2.0, (p + 0.5) / kPoints - 0.5);
        std::complex<double> acc = 0.0;
        for (std::size_t n = 0; n < h.size(); ++n)
            acc += h[n] * std::polar(1.0, -2.0 * kPi * f / rate * static_cast<double>(n));
        power += std::norm(acc);
    }
    return 10.0 * std::log10(power / kPoints);
}

// Below 44100 Hz the chain advances its first two filters by 20 and 13 samples; the responses keep their
// direct sound all the same, and sound like those at 44100 Hz: the low-frequency gain (the sum of the
// response) within 1 dB, the octave bands from 125 Hz to 4 kHz within 2 dB once the head model's own change
// between the two rates is taken out. The model places each echo with linear weights one sample before its
// delay, a time that grows as the rate falls, so its notches move by themselves (by up to about 3 dB in a
// band at 22050 Hz); that change is measured on the model's direct sound and echoes alone.
TEST(HrtfStandardTableLevels, LowRatesKeepTheLevelsOf44100)
{
    const double bands[] = {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0};
    HrtfStandardTable reference;
    for (double rate : {22050.0, 24000.0, 32000.0})
    {
        HrtfStandardTable table;
        for (double az : kLevelAzimuths)
            for (double el : kLevelElevations)
            {
                const std::string where = "rate " + std::to_string(rate) + " az " + std::to_string(az) +
                                          " el " + std::to_string(el);
                const std::vector<double> low = standardResponse(table, az, el, rate);
                const std::vector<double> full = standardResponse(reference, az, el, 44100.0);
                ASSERT_GT(sumOf(low), 0.0) << where;
                EXPECT_NEAR(20.0 * std::log10(sumOf(low) / sumOf(full)), 0.0, 1.0) << where;

                const std::vector<double> modelLow = pinna(az, el, rate, 64);
                const std::vector<double> modelFull = pinna(az, el, 44100.0, 64);
                for (double band : bands)
                {
                    const double change = octaveBandDb(low, rate, band) - octaveBandDb(full, 44100.0, band);
                    const double modelChange =
                        octaveBandDb(modelLow, rate, band) - octaveBandDb(modelFull, 44100.0, band);
                    EXPECT_NEAR(change, modelChange, 2.0) << where << " band " << band;
                }
            }
    }
}

// At every rate the low-frequency gain is that of the chain's kernels, within 1 dB: the product of their
// sums, the oversampling by 4 dividing the interpolation filter's.
TEST(HrtfStandardTableLevels, LowFrequencyGainFollowsTheKernelSums)
{
    const auto sum = [](const float* taps, int count)
    {
        double total = 0.0;
        for (int n = 0; n < count; ++n)
            total += taps[n];
        return total;
    };
    const double lowpass = sum(kernels::kHrtfLowRateLowpass, kernels::kLowRateLowpassTaps);
    const double shapingHigh = sum(kernels::kHrtfShapingHighRate, kernels::kShapingHighRateTaps);
    const double shapingLow = sum(kernels::kHrtfShapingLowRate, kernels::kShapingLowRateTaps);
    const double oversampling = sum(kernels::kHrtfInterpolation, kernels::kInterpolationTaps) / 4.0 *
                                sum(kernels::kHrtfDecimationLowpass, kernels::kDecimationLowpassTaps);

    for (double rate : {22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        const double expected =
            (rate < 44100.0 ? lowpass : 1.0) * (rate >= 48000.0 ? shapingHigh : shapingLow) * oversampling;
        HrtfStandardTable table;
        for (double az : kLevelAzimuths)
            for (double el : kLevelElevations)
            {
                const double gain = sumOf(standardResponse(table, az, el, rate));
                ASSERT_GT(gain, 0.0) << rate << " " << az << " " << el;
                EXPECT_NEAR(20.0 * std::log10(gain / expected), 0.0, 1.0) << rate << " " << az << " " << el;
            }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The constant kernels.

struct KernelCase
{
    const char* name;
    const float* taps;
    int count;
    int expectedCount;
    double sum;
    bool symmetric;
    // Taps before this one are 0: the chain advances the kernel's output by at least as many samples and
    // would otherwise throw away the start of its response to the direct sound.
    int leadingZeros;
};

class HrtfKernel : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P(HrtfKernel, HasItsLengthDcSumAndShape)
{
    const KernelCase& c = GetParam();
    EXPECT_EQ(c.count, c.expectedCount);
    double sum = 0.0;
    for (int n = 0; n < c.count; ++n)
        sum += c.taps[n];
    EXPECT_NEAR(sum, c.sum, 1e-6);
    if (c.symmetric)
    {
        for (int n = 0; n < c.count / 2; ++n)
            EXPECT_EQ(c.taps[n], c.taps[c.count - 1 - n]) << n;
    }
    for (int n = 0; n < c.leadingZeros; ++n)
        EXPECT_EQ(c.taps[n], 0.0f) << n;
    EXPECT_NE(c.taps[c.leadingZeros], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(All, HrtfKernel,
                         ::testing::Values(KernelCase{"LowRateLowpass", kernels::kHrtfLowRateLowpass,
                                                      kernels::kLowRateLowpassTaps, 40, 1.0, false, 21},
                                           KernelCase{"ShapingHighRate", kernels::kHrtfShapingHighRate,
                                                      kernels::kShapingHighRateTaps, 29, 0.9135, true, 0},
                                           KernelCase{"ShapingLowRate", kernels::kHrtfShapingLowRate,
                                                      kernels::kShapingLowRateTaps, 26, 0.8394, false, 13},
                                           KernelCase{"Interpolation", kernels::kHrtfInterpolation,
                                                      kernels::kInterpolationTaps, 14, 4.026, true, 0},
                                           KernelCase{"DecimationLowpass", kernels::kHrtfDecimationLowpass,
                                                      kernels::kDecimationLowpassTaps, 50, 1.0, true, 0},
                                           KernelCase{"HqShaping", kernels::kHrtfHqShaping,
                                                      kernels::kHqShapingTaps, 60, 1.109, false, 30}),
                         [](const ::testing::TestParamInfo<KernelCase>& info)
                         { return std::string(info.param.name); });

// Gain in dB of a kernel at frequency f (fraction of its sample rate).
double gainDb(const float* h, int taps, double f)
{
    std::complex<double> acc = 0.0;
    for (int n = 0; n < taps; ++n)
        acc += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * kPi * f * n);
    return 20.0 * std::log10(std::max(std::abs(acc), 1e-300));
}

TEST(HrtfKernelResponse, LowpassFiltersPassTheBandAndStopAliases)
{
    // Decimation by 4: flat to half the base band, within 0.5 dB to 0.6 of it, at least 60 dB down beyond
    // 1.2 of it.
    for (double f = 0.0; f <= 0.0625; f += 0.0025)
        EXPECT_NEAR(gainDb(kernels::kHrtfDecimationLowpass, 50, f), 0.0, 0.1) << f;
    for (double f = 0.0625; f <= 0.075; f += 0.0025)
        EXPECT_NEAR(gainDb(kernels::kHrtfDecimationLowpass, 50, f), 0.0, 0.5) << f;
    for (double f = 0.15; f <= 0.5; f += 0.005)
        EXPECT_LT(gainDb(kernels::kHrtfDecimationLowpass, 50, f), -60.0) << f;

    // Low-rate lowpass: it also carries a correction of the shaping filter's resonance of up to about 5 dB
    // (the table levels below check the result), so only its ends are checked here: unit gain at DC, within
    // 6 dB of it up to 0.3 of the rate, at least 38 dB down from 0.45.
    EXPECT_NEAR(gainDb(kernels::kHrtfLowRateLowpass, 40, 0.0), 0.0, 1e-5);
    for (double f = 0.0; f <= 0.3; f += 0.01)
        EXPECT_NEAR(gainDb(kernels::kHrtfLowRateLowpass, 40, f), 0.0, 6.0) << f;
    for (double f = 0.45; f <= 0.5; f += 0.005)
        EXPECT_LT(gainDb(kernels::kHrtfLowRateLowpass, 40, f), -38.0) << f;

    // Interpolation after zero-stuffing by 4: the images of the base band's lower half (around 0.25 of the
    // oversampled rate) are at least 30 dB below the band.
    const double band = gainDb(kernels::kHrtfInterpolation, 14, 0.0);
    for (double f = 0.2; f <= 0.5; f += 0.005)
        EXPECT_LT(gainDb(kernels::kHrtfInterpolation, 14, f), band - 9.0) << f;
    for (double f = 0.24; f <= 0.5; f += 0.005)
        EXPECT_LT(gainDb(kernels::kHrtfInterpolation, 14, f), band - 30.0) << f;
}

// ---------------------------------------------------------------------------------------------------------------
// Factories and errors.

TEST(SharedDataFactory, RatesThatAreNotPositiveNumbersGiveMinus5)
{
    const float rates[] = {0.0f,
                           -0.0f,
                           -48000.0f,
                           -1e-30f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float rate : rates)
    {
        CoreError err = CoreError::UnknownError;
        QLN::SharedData* made = QLN_CreateSharedData(&err, rate, HrtfType::StandardFullRate);
        EXPECT_EQ(made, nullptr) << rate;
        EXPECT_EQ(err, CoreError::BadSampleRate) << rate;

        err = CoreError::OutOfMemory;
        std::unique_ptr<QLN::SharedData> owned = QLN::CreateSharedDataUPtr(err, rate, HrtfType::None);
        EXPECT_FALSE(owned) << rate;
        EXPECT_EQ(err, CoreError::BadSampleRate) << rate;
    }
}

TEST(SharedDataFactory, SuccessStoresZero)
{
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<QLN::SharedData> made(QLN_CreateSharedData(&err, 48000.0f, HrtfType::None));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(err, CoreError::NoError);
    EXPECT_FALSE(made->isHrtfTableGenerated());

    err = CoreError::BadSampleRate;
    std::unique_ptr<QLN::SharedData> owned =
        QLN::CreateSharedDataUPtr(err, 2000.0f, HrtfType::StandardFullRate);
    ASSERT_TRUE(owned);
    EXPECT_EQ(err, CoreError::NoError);
    EXPECT_TRUE(owned->isHrtfTableGenerated());

    // A null error pointer is tolerated.
    std::unique_ptr<QLN::SharedData> quiet(QLN_CreateSharedData(nullptr, 8000.0f, HrtfType::None));
    EXPECT_NE(quiet, nullptr);
    EXPECT_EQ(QLN_CreateSharedData(nullptr, 0.0f, HrtfType::None), nullptr);
}

// Rates above 768000 Hz are refused before anything is allocated, whatever the tables asked for.
TEST(SharedDataFactory, RatesAboveTheHighestAudioRateGiveMinus5)
{
    EXPECT_EQ(SharedDataImpl::kMaxSampleRate, 768000.0f);
    const float rates[] = {std::nextafter(768000.0f, 1e30f), 800000.0f, 1e7f, 1e15f,
                           std::numeric_limits<float>::max()};
    for (float rate : rates)
        for (HrtfType type : {HrtfType::All, HrtfType::StandardFullRate, HrtfType::None})
        {
            CoreError err = CoreError::NoError;
            EXPECT_EQ(QLN_CreateSharedData(&err, rate, type), nullptr) << rate;
            EXPECT_EQ(err, CoreError::BadSampleRate) << rate;

            err = CoreError::NoError;
            EXPECT_FALSE(QLN::CreateSharedDataUPtr(err, rate, type)) << rate;
            EXPECT_EQ(err, CoreError::BadSampleRate) << rate;
        }

    // The highest rate itself is accepted.
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<QLN::SharedData> highest(QLN_CreateSharedData(&err, 768000.0f, HrtfType::None));
    EXPECT_NE(highest, nullptr);
    EXPECT_EQ(err, CoreError::NoError);
}

TEST(SharedDataImpl, BadRateThrowsWithTheEngineText)
{
    for (float rate : {0.0f, 1e15f})
    {
        try
        {
            SharedDataImpl data(rate, HrtfType::StandardFullRate);
            FAIL() << "no exception at " << rate;
        }
        catch (const QLN::SampleRateException& e)
        {
            EXPECT_STREQ(e.what(), "Bad sample rate. Line: 15 at: SharedDataImpl") << rate;
        }
    }
}

} // namespace
