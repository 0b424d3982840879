#include "blocks/Table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class TableWindows : public ::testing::TestWithParam<int>
{
};

// Closed forms: position t = i on the rising half and size - 1 - i on the falling one; the triangle is
// t / half and the equal-power window sqrt(t / half), so its rising and falling entries at the same fade
// position have squares that add up to a constant.
TEST_P(TableWindows, MatchTheClosedForms)
{
    const int size = GetParam();
    const int half = size / 2;
    QLN::Table triangle(size);
    QLN::Table power(size);
    triangle.fillTriangle();
    power.fillEqualPowerWindow();
    EXPECT_EQ(triangle.getSize(), size);
    EXPECT_EQ(triangle.getHalf(), half);
    EXPECT_FLOAT_EQ(triangle.getInvHalf(), static_cast<float>(1.0 / half));

    for (int i = 0; i < size; ++i)
    {
        const double t = i < half ? i : size - 1 - i;
        EXPECT_NEAR(triangle.getData()[i], t / half, 1e-7) << i;
        EXPECT_NEAR(power.getData()[i], std::sqrt(t / half), 2e-7) << i;
    }
    EXPECT_EQ(power.getData()[0], 0.0f);
    EXPECT_EQ(power.getData()[size - 1], 0.0f);

    if (size % 2 == 0)
        for (int j = 0; j < half; ++j)
        {
            const double in = power.getData()[j];
            const double out = power.getData()[j + half];
            EXPECT_NEAR(in * in + out * out, (half - 1.0) / half, 1e-6) << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableWindows, ::testing::Values(2, 3, 4, 5, 16, 1024, 1025));

TEST(Table, SizeOneHasNoHalves)
{
    QLN::Table table(1);
    EXPECT_EQ(table.getHalf(), 0);
    EXPECT_TRUE(std::isinf(table.getInvHalf()));
    table.fillEqualPowerWindow();
    EXPECT_EQ(table.getData()[0], 0.0f); // not 0 * infinity
    table.fillTriangle();
    EXPECT_EQ(table.getData()[0], 0.0f);
}

} // namespace
