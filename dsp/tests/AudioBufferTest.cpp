/*
 * Checks an audio buffer that either owns zeroed samples or is a view over arrays of the caller.
 * Samples are written and read directly through the channel table, and the adding methods are
 * compared with values worked out by hand. The comparisons are exact because the ramps are small
 * multiples of a half, which a float holds without rounding.
 */
#include "dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using Buffer = QLN::AudioBuffer<float>;

// Makes each value tell its place: with base 0, channel 2, sample 3 holds 203. Below 100 samples
// no two places share a value, so a swapped channel shows.
void fillRamp(Buffer& b, float base)
{
    for (int c = 0; c < b.numChannels; ++c)
        for (int i = 0; i < b.numSamples; ++i)
            b.channels[c][i] = base + 100.0f * c + i;
}

TEST(AudioBuffer, OwningBufferStartsZeroed)
{
    Buffer b(37, 3);
    EXPECT_TRUE(b.ownsChannels);
    ASSERT_EQ(b.numChannels, 3);
    ASSERT_EQ(b.numSamples, 37);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 37; ++i)
            EXPECT_EQ(b.channels[c][i], 0.0f);
}

TEST(AudioBuffer, ViewWritesThroughToTheCallersArraysAndFreesNothing)
{
    std::vector<float> left(8, 1.0f), right(8, 2.0f);
    float* arrays[] = {left.data(), right.data()};
    {
        // The inner scope destroys the view while both vectors still own their memory; a view that
        // freed the arrays would make the vectors free them again.
        Buffer view(arrays, 2, 8);
        EXPECT_FALSE(view.ownsChannels);
        view.clear();
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(left[i] + right[i], 0.0f);
}

TEST(AudioBuffer, ViewCopiesTheChannelTableAtAnyWidth)
{
    // Narrow views keep their table inline, wide ones on the heap; both behave the same.
    for (int numChannels : {1, Buffer::kMaxInlineChannels, Buffer::kMaxInlineChannels + 1})
    {
        std::vector<std::vector<float>> data(numChannels, std::vector<float>(4, 1.0f));
        std::vector<float*> table;
        for (auto& channel : data)
            table.push_back(channel.data());
        Buffer view(table.data(), numChannels, 4);
        float other[4] = {};
        view.channels[0] = other; // re-pointing the view leaves the caller's table alone
        EXPECT_EQ(table[0], data[0].data());
        view.clear();
        // With one channel the last channel is the re-pointed one, so clear() zeroes other and the
        // data keeps 1.
        EXPECT_EQ(data[numChannels - 1][3], numChannels == 1 ? 1.0f : 0.0f);
    }
}

TEST(AudioBuffer, NegativeCountsDoNothing)
{
    Buffer dst(4, 1), src(4, 1);
    fillRamp(dst, 1.0f);
    fillRamp(src, 1.0f);
    dst.addFrom(src, -1);
    dst.addRange(src, 0, 1, -5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dst.channels[0][i], 1.0f + i);
}

TEST(AudioBuffer, AddCoversTheWholeBufferAndAddFromOnlyThePrefix)
{
    for (int n : {1, 3, 4, 8, 9, 33})
    {
        Buffer dst(n, 2), src(n, 2);
        fillRamp(dst, 1.0f);
        fillRamp(src, 0.5f);
        dst.add(src);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(dst.channels[c][i], 1.5f + 200.0f * c + 2.0f * i) << n;

        Buffer part(n, 2);
        part.addFrom(src, n / 2);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(part.channels[1][i], i < n / 2 ? src.channels[1][i] : 0.0f) << n;
    }
}

TEST(AudioBuffer, AddRangeTakesSourceChannelsFromAnOffset)
{
    Buffer dst(5, 2), src(5, 4);
    fillRamp(src, 0.0f);
    dst.addRange(src, 2, 2, 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(dst.channels[0][i], src.channels[2][i]);
        EXPECT_EQ(dst.channels[1][i], src.channels[3][i]);
    }
}

TEST(AudioBuffer, RmsOfASineAndOfNothing)
{
    // 4800 samples hold ten whole periods of 100 Hz, so the mean square is one half.
    const int n = 4800;
    Buffer b(n, 1);
    for (int i = 0; i < n; ++i)
        b.channels[0][i] = std::sin(2.0 * M_PI * 100.0 * i / 48000.0);
    EXPECT_NEAR(b.getRms(0, n), 1.0 / std::sqrt(2.0), 1e-5);
    EXPECT_EQ(b.getRms(0, 0), 0.0f);
}

} // namespace
