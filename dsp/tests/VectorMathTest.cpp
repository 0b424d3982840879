/*
 * Checks the matrix, strided-copy, noise and exponential routines against slow, plain references
 * computed here. Results that may round differently are compared within a tolerance, while two
 * routes to the same result must agree bit for bit. Many output arrays carry spare elements with a
 * marker value, so that a write outside the result shows. The noise routines draw from one
 * process-wide state, so their tests run in a fixture that resets it.
 */
#include "dsp/VectorMath.h"

#include "dsp/AlignedBuffer.h"
#include "geometry/Vector3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{

// The generator is taken by reference and moves on with each call, so successive arrays differ,
// while the fixed seed in each test keeps a failure repeatable.
std::vector<float> randomFloats(std::mt19937& gen, int n)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = d(gen);
    return v;
}

/** Row-major product in double; also returns, per element, the sum of |terms| for a rounding bound. */
void referenceProduct(const float* a, const float* b, int rows, int inner, int cols, std::vector<double>& out,
                      std::vector<double>& magnitude)
{
    out.assign(static_cast<std::size_t>(rows * cols), 0.0);
    magnitude.assign(out.size(), 0.0);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int k = 0; k < inner; ++k)
            {
                // Widening one factor makes the multiplication run in double, where the product of
                // two floats is exact.
                const double t = double(a[i * inner + k]) * b[k * cols + j];
                out[i * cols + j] += t;
                // Terms of opposite sign can cancel to a tiny sum while their rounding errors
                // remain, so the error bound has to scale with the magnitudes and not with the
                // result.
                magnitude[i * cols + j] += std::fabs(t);
            }
}

// ---------------------------------------------------------------------------------------------
// matrixVector and friends

TEST(MatrixVector, MatchesDoubleReferenceForEveryColumnRemainder)
{
    std::mt19937 gen(11);
    // The sizes cover every remainder modulo 4 for both rows and columns.
    for (int rows : {1, 2, 3, 4, 5, 7, 9})
        for (int cols : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13})
        {
            const std::vector<float> m = randomFloats(gen, rows * cols);
            const std::vector<float> v = randomFloats(gen, cols);
            std::vector<float> out(static_cast<std::size_t>(rows) + 1, 123.0f);
            QLN::matrixVector(out.data(), m.data(), v.data(), rows, cols);

            std::vector<double> ref, mag;
            referenceProduct(m.data(), v.data(), rows, cols, 1, ref, mag);
            // Float rounding costs at most about 6e-8 of the magnitudes per term, so 13 columns
            // stay near 8e-7, inside the 1e-6 allowed.
            for (int r = 0; r < rows; ++r)
                EXPECT_NEAR(out[r], ref[r], 1e-6 * mag[r] + 1e-12) << rows << "x" << cols << " row " << r;
            EXPECT_EQ(out[rows], 123.0f) << "wrote past the last row";
        }
}

TEST(MatrixVector, AlignedFastPathGivesTheSameBitsAsTheGeneralPath)
{
    std::mt19937 gen(12);
    for (int rows : {1, 3, 4, 5, 8, 11})
        for (int cols : {4, 8, 12, 16})
        {
            const std::vector<float> m = randomFloats(gen, rows * cols);
            const std::vector<float> v = randomFloats(gen, cols);

            // Aligned copies take the fast path.
            QLN::AlignedBuffer am(rows * cols), av(cols), aout(rows);
            std::copy(m.begin(), m.end(), am.data());
            std::copy(v.begin(), v.end(), av.data());
            // Without 16-byte alignment both halves of the test could take the general path and
            // the comparison would prove nothing.
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(am.data()) % 16, 0u);
            QLN::matrixVector(aout.data(), am.data(), av.data(), rows, cols);

            // Copies one float off alignment take the general path.
            QLN::AlignedBuffer um(rows * cols + 1), uv(cols + 1), uout(rows + 1);
            // One float is 4 bytes, so starting at element 1 leaves the 16-byte boundary; the
            // buffers are one element longer to make room.
            std::copy(m.begin(), m.end(), um.data() + 1);
            std::copy(v.begin(), v.end(), uv.data() + 1);
            QLN::matrixVector(uout.data() + 1, um.data() + 1, uv.data() + 1, rows, cols);

            // A byte comparison also tells +0 from -0. Both paths therefore have to add their
            // products in an order that rounds alike.
            EXPECT_EQ(std::memcmp(aout.data(), uout.data() + 1, sizeof(float) * rows), 0)
                << rows << "x" << cols;
        }
}

TEST(MatrixVector, ZeroColumnsGiveZeros)
{
    const float m[1] = {5.0f};
    const float v[1] = {7.0f};
    // The output starts at 1 and the inputs are nonzero, so a 0 can only come from the routine
    // writing the empty sum.
    float out[3] = {1, 1, 1};
    QLN::matrixVector(out, m, v, 3, 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
}

TEST(MatrixPoint, MultipliesThePointAsAVector)
{
    // A 3x3 matrix: the same values as matrixVector on (x, y, z).
    const float m[9] = {0.5f, -1.0f, 2.0f, 3.0f, 0.25f, -0.75f, 1.5f, 4.0f, -2.0f};
    const QLN::Vector3 p{1.5f, -2.0f, 0.5f};
    const float v[3] = {p.x, p.y, p.z};
    float expected[3], out[3];
    QLN::matrixVector(expected, m, v, 3, 3);
    QLN::matrixPoint(out, m, &p, 3, 3);
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    // Row 0 gives 0.5 x 1.5 + (-1) x (-2) + 2 x 0.5 = 3.75, and every step is exact in float, so
    // equality is fair.
    EXPECT_EQ(out[0], 0.5f * 1.5f + 2.0f + 1.0f);

    // Rows beyond the third are not computed; their storage is not needed.
    const float m4[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
    QLN::matrixPoint(out, m4, &p, 4, 3);
    EXPECT_EQ(out[0], p.x);
    EXPECT_EQ(out[1], p.y);
    EXPECT_EQ(out[2], p.z);
}

TEST(MatrixPoint, NeverReadsBeyondThePointOrLeavesGarbage)
{
    // A 3x4 matrix: the point has no fourth coordinate, so the fourth column meets nothing.
    const float m[12] = {1, 0, 0, 100, 0, 1, 0, 100, 0, 0, 1, 100};
    const QLN::Vector3 p{1, 2, 3};
    float out[3];
    QLN::matrixPoint(out, m, &p, 3, 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 3.0f);

    // Two rows: the third result does not exist and reads 0.
    float two[3] = {7, 7, 7};
    QLN::matrixPoint(two, m, &p, 2, 4);
    EXPECT_EQ(two[0], 1.0f);
    EXPECT_EQ(two[1], 2.0f);
    EXPECT_EQ(two[2], 0.0f);
}

TEST(MatrixMultiply, RotationTimesVectorEqualsMatrixVector)
{
    // 3x3 rotation about y by 0.3 rad times a 3x1 vector.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float rot[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    const float vec[3] = {0.25f, -1.5f, 2.0f};
    float product[3], expected[3];
    // With one column, the second factor is laid out exactly like a vector, so both routines see
    // the same data.
    QLN::matrixMultiply(product, rot, vec, 3, 3, 1);
    QLN::matrixVector(expected, rot, vec, 3, 3);
    EXPECT_EQ(std::memcmp(product, expected, sizeof product), 0);
}

TEST(MatrixMultiply, MatchesDoubleReferenceAndColumnwiseMatrixVector)
{
    std::mt19937 gen(13);
    for (int rowsA : {1, 2, 3, 4, 5, 9})
        for (int inner : {1, 3, 4, 5, 8, 9})
            for (int colsB : {1, 2, 3, 4, 7})
            {
                const std::vector<float> a = randomFloats(gen, rowsA * inner);
                const std::vector<float> b = randomFloats(gen, inner * colsB);
                std::vector<float> out(static_cast<std::size_t>(rowsA * colsB) + 1, 123.0f);
                QLN::matrixMultiply(out.data(), a.data(), b.data(), rowsA, inner, colsB);
                EXPECT_EQ(out.back(), 123.0f);

                std::vector<double> ref, mag;
                referenceProduct(a.data(), b.data(), rowsA, inner, colsB, ref, mag);
                for (std::size_t k = 0; k < ref.size(); ++k)
                    EXPECT_NEAR(out[k], ref[k], 1e-6 * mag[k] + 1e-12)
                        << rowsA << "x" << inner << "x" << colsB;

                // Column j of the product is matrixVector of a with column j of b, to the bit.
                std::vector<float> column(static_cast<std::size_t>(inner)),
                    result(static_cast<std::size_t>(rowsA));
                for (int j = 0; j < colsB; ++j)
                {
                    // Column j of a row-major matrix lies colsB elements apart: with colsB = 3,
                    // column 1 is elements 1, 4, 7 and so on.
                    for (int k = 0; k < inner; ++k)
                        column[k] = b[k * colsB + j];
                    QLN::matrixVector(result.data(), a.data(), column.data(), rowsA, inner);
                    // Exact equality ties the two routines together: changing the order of
                    // summation in only one of them can fail here even when both stay accurate.
                    for (int i = 0; i < rowsA; ++i)
                        EXPECT_EQ(out[i * colsB + j], result[i]);
                }
            }
}

TEST(TransposeInPlace, ThreeByFiveBecomesFiveByThree)
{
    float m[15];
    for (int i = 0; i < 15; ++i)
        m[i] = float(i); // element (r, c) of the 3x5 matrix is 5 r + c
    QLN::transposeInPlace(m, 3, 5);
    // New element (r, c) must be old element (c, r), whose value was 5 c + r. For example, new (1,
    // 2) sits at index 5 and holds 11.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m[r * 3 + c], float(c * 5 + r)) << r << "," << c;
}

TEST(TransposeInPlace, EveryShapeMatchesTheDefinition)
{
    // The 36 shapes include single rows and columns, whose storage order must not change, and
    // squares, where elements swap in pairs.
    for (int rows = 1; rows <= 6; ++rows)
        for (int cols = 1; cols <= 6; ++cols)
        {
            std::vector<float> m(static_cast<std::size_t>(rows * cols));
            for (std::size_t i = 0; i < m.size(); ++i)
                m[i] = float(i);
            QLN::transposeInPlace(m.data(), rows, cols);
            for (int r = 0; r < cols; ++r)
                for (int c = 0; c < rows; ++c)
                    ASSERT_EQ(m[r * rows + c], float(c * cols + r)) << rows << "x" << cols;
        }
}

TEST(Strided, GatherAndScatterTouchExactlyTheirElements)
{
    constexpr float kUntouched = -99.0f;
    for (int n = 0; n <= 9; ++n)
        for (int stride : {1, 2, 3})
            for (int offset : {0, 1, 2})
            {
                // The last element used is offset + (n - 1) x stride; the span also includes the
                // place where one more would fall. With n = 3, stride 2 and offset 1, the targets
                // are 1, 3 and 5, and index 7 must stay untouched.
                const int span = offset + n * stride + 1;
                std::vector<float> src(static_cast<std::size_t>(span));
                for (int i = 0; i < span; ++i)
                    src[i] = float(i);

                std::vector<float> gathered(static_cast<std::size_t>(n) + 1, kUntouched);
                QLN::gatherStrided(gathered.data(), src.data(), n, stride, offset);
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(gathered[i], float(offset + i * stride));
                EXPECT_EQ(gathered[n], kUntouched);

                std::vector<float> values(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                    values[i] = 1000.0f + float(i);
                std::vector<float> dst(static_cast<std::size_t>(span), kUntouched);
                QLN::scatterStrided(dst.data(), values.data(), n, stride, offset);
                for (int k = 0; k < span; ++k)
                {
                    const int rel = k - offset;
                    // The test for rel >= 0 is needed because a negative multiple of the stride
                    // also has remainder 0: with offset 2 and stride 2, k = 0 gives rel = -2.
                    const bool target = rel >= 0 && rel % stride == 0 && rel / stride < n;
                    EXPECT_EQ(dst[k], target ? 1000.0f + float(rel / stride) : kUntouched)
                        << "n " << n << " stride " << stride << " offset " << offset << " k " << k;
                }
            }
}

TEST(Strided, ZeroStuffingAndDecimationRoundTrip)
{
    const float in[5] = {1, 2, 3, 4, 5};
    float stuffed[20] = {};
    // Scattering writes only every fourth element; the zeros between them come from the
    // initializer of the array.
    QLN::scatterStrided(stuffed, in, 5, 4, 0);
    const float expected[20] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(std::memcmp(stuffed, expected, sizeof stuffed), 0);
    float back[5];
    QLN::gatherStrided(back, stuffed, 5, 4, 0);
    EXPECT_EQ(std::memcmp(back, in, sizeof back), 0);
}

// ---------------------------------------------------------------------------------------------
// Generator, anti-denormal table, fast exponential

/** The generator written out independently: state *= 663608941 modulo 2^32; the value in [-1, 1)
    is (state >> 9) / 2^22 - 1. */
std::vector<float> expectedNoise(int n)
{
    std::vector<float> v;
    // The state stays below 2^32 and the multiplier below 2^30, so the 64-bit product cannot
    // overflow before the modulo.
    std::uint64_t state = 1;
    for (int i = 0; i < n; ++i)
    {
        state = (state * 663608941ull) % 4294967296ull;
        // The first state, 663608941, shifts to 1296111 and gives about -0.69098. Each value is a
        // multiple of 2^-22 within [-1, 1), which a float holds exactly, so the tests can compare
        // with equality.
        v.push_back(static_cast<float>(double(state >> 9) / 4194304.0 - 1.0));
    }
    return v;
}

class Generator : public ::testing::Test
{
  protected:
    // Resetting on both sides keeps a test independent of draws made earlier and leaves a fresh
    // sequence for whatever runs next.
    void SetUp() override { QLN::resetNoiseGenerator(); }
    void TearDown() override { QLN::resetNoiseGenerator(); }
};

TEST_F(Generator, FreshStartGivesTheSameSequenceEveryTime)
{
    const std::vector<float> expected = expectedNoise(1000);
    std::vector<float> got(1000);
    QLN::fillNoise(got.data(), 1000);
    EXPECT_EQ(got, expected);

    // Split into several calls the sequence continues where it stopped.
    QLN::resetNoiseGenerator();
    std::vector<float> pieces(1000);
    QLN::fillNoise(pieces.data(), 3);
    // An empty request must not advance the state, or the 997 values that follow would be out of
    // step.
    QLN::fillNoise(pieces.data() + 3, 0);
    QLN::fillNoise(pieces.data() + 3, 997);
    EXPECT_EQ(pieces, expected);

    for (float x : got)
    {
        EXPECT_GE(x, -1.0f);
        EXPECT_LT(x, 1.0f);
    }
}

TEST_F(Generator, NextUniformRunsOnItsOwnState)
{
    const std::vector<float> expected = expectedNoise(50);
    unsigned state = 1;
    for (int i = 0; i < 50; ++i)
    {
        const float u = QLN::nextUniform2To4(state);
        EXPECT_GE(u, 2.0f);
        EXPECT_LT(u, 4.0f);
        // Floats in [2, 4) are spaced 2^-22 apart, so subtracting 3 is exact and yields the same
        // values as the shared generator.
        EXPECT_EQ(u - 3.0f, expected[i]);
    }
    // The process-wide state was not touched.
    float first;
    QLN::fillNoise(&first, 1);
    EXPECT_EQ(first, expected[0]);
}

TEST_F(Generator, ConcurrentCallersShareOneSequenceWithoutRepeats)
{
    constexpr int kThreads = 4, kCalls = 200, kPerCall = 5;
    // One vector per thread exists before any thread starts, and each thread appends only to its
    // own, so the test needs no lock.
    std::vector<std::vector<float>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&drawn, t]
            {
                float buf[kPerCall];
                for (int c = 0; c < kCalls; ++c)
                {
                    QLN::fillNoise(buf, kPerCall);
                    drawn[t].insert(drawn[t].end(), buf, buf + kPerCall);
                }
            });
    for (std::thread& th : threads)
        th.join();

    std::vector<float> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::vector<float> expected = expectedNoise(kThreads * kCalls * kPerCall);
    // The threads interleave unpredictably, so only the sorted collections can be compared. A lost
    // or doubled draw among the 4000 would still make them differ.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST_F(Generator, AntiDenormalTableAlternatesInItsRanges)
{
    for (int n : {16, 17, 1, 2})
    {
        // The table draws from the process-wide state, which the previous length has advanced, so
        // each length starts over.
        QLN::resetNoiseGenerator();
        const std::vector<float> noise = expectedNoise(n);
        QLN::resetNoiseGenerator();
        std::vector<float> table(static_cast<std::size_t>(n));
        QLN::fillAntiDenormal(table.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const bool odd = i % 2 == 1;
            const double a = std::fabs(double(noise[i])) + 0.9;
            // With |noise| from 0 to 1, a lies in 0.9 to 1.9. Even entries give 2.0 to 3.0 times
            // 5e-16, odd ones -0.8 to 0.2 times 5e-16, which are the ranges checked below.
            const double expected = ((odd ? -a : a) + 1.1) * 5e-16;
            // Near 1e-15 neighbouring floats are about 1.06e-22 apart, so this allows slightly
            // less than one step.
            EXPECT_NEAR(table[i], expected, 1e-22) << "n " << n << " i " << i;
            if (odd)
            {
                EXPECT_GE(table[i], -4e-16f);
                EXPECT_LE(table[i], 1e-16f);
            }
            else
            {
                EXPECT_GE(table[i], 1e-15f);
                EXPECT_LE(table[i], 1.5e-15f);
            }
        }
    }
}

TEST(FastExp, IsTheCubicToThe32ndPowerAndTracksExp)
{
    for (int k = 0; k <= 1000; ++k)
    {
        const float x = -10.0f * float(k) / 1000.0f;
        // The reference starts from the already rounded float, so both sides evaluate the same
        // argument.
        const double xd = x;
        const double p = ((5.949053e-6 * xd + 0.00048274797) * xd + 0.031261317) * xd + 0.99999636;
        // The cubic approximates exp(x / 32). At -10 it gives about 0.7297 where exp(-0.3125) is
        // about 0.7316, and the 32nd power turns that small gap into the 8% error.
        const double poly = std::pow(p, 32);
        const double got = QLN::fastExp(x);
        EXPECT_NEAR(got / poly, 1.0, 1e-5) << x;

        // The approximation's own error against exp: about 1.2e-4 at 0, 7e-4 at -1, 8% at -10.
        const double rel = std::fabs(got / std::exp(xd) - 1.0);
        EXPECT_LT(rel, xd >= -1.0 ? 1e-3 : 0.09) << x;
    }
    // At 0 only the constant term remains, so the result is about 0.99988 and not exactly 1.
    EXPECT_NEAR(QLN::fastExp(0.0f), std::pow(0.99999636, 32), 1e-6);
}

} // namespace
