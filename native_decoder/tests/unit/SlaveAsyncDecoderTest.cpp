// The slaved video decoder with a stand-in source of numbered frames at 25 fps: which frame a clock time
// shows, which frames it drops, when it seeks, and that it stops while its ring is full.
#include "SlaveAsyncDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

/** Frames 0 .. count - 1 at 25 fps; frame n's pixels hold n, its time is n / 25. */
class NumberedFrames : public Video::SlaveAsyncDecoder
{
  public:
    explicit NumberedFrames(int frameCount = 250, std::chrono::microseconds decodeTime = 0us)
        : count(frameCount), delay(decodeTime)
    {
    }
    ~NumberedFrames() override { stop(); }

    void play() override {}
    void pause() override {}
    bool readInfo(std::int64_t& frameBytes) override
    {
        frameBytes = sizeof(std::int32_t);
        fps = 25.0f;
        duration = static_cast<float>(count) / 25.0f;
        return true;
    }
    void seekTo(float t) override
    {
        next.store(std::max(0, std::min(count, static_cast<int>(std::floor(t * 25.0f + 1e-3f)))));
        seeks.fetch_add(1);
    }
    bool hasMoreFrames() override { return next.load() < count; }
    int getState() override { return next.load() >= count ? kStateEnded : 1; }
    bool decodeInto(Video::RingFrame& frame) override
    {
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        const std::int32_t n = next.fetch_add(1);
        std::memcpy(frame.pixels, &n, sizeof n);
        frame.time = static_cast<float>(n) / 25.0f;
        return true;
    }

    const int count;
    const std::chrono::microseconds delay;
    std::atomic<int> next{0};
    std::atomic<int> seeks{0};
};

std::int32_t frameNumber(const std::uint8_t* pixels)
{
    std::int32_t n = 0;
    std::memcpy(&n, pixels, sizeof n);
    return n;
}

/** The frames one update shows. */
std::vector<int> updateOnce(NumberedFrames& decoder, float t)
{
    std::vector<int> shown;
    decoder.update(t, [&](const std::uint8_t* pixels) { shown.push_back(frameNumber(pixels)); });
    return shown;
}

/** Updates at the time until a frame is shown (the decode thread refills the ring meanwhile); -1 when none
    is shown within two seconds. */
int showAt(NumberedFrames& decoder, float t)
{
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end)
    {
        const auto shown = updateOnce(decoder, t);
        if (!shown.empty())
            return shown.back();
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

bool waitForFullRing(NumberedFrames& decoder)
{
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (decoder.getQueuedFrames() < Video::SlaveAsyncDecoder::kRingFrames)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(SlaveAsyncDecoder, ShowsTheFrameWithinOneFrameOfTheClockAndHoldsItUntilTheNext)
{
    NumberedFrames decoder;
    ASSERT_TRUE(decoder.open("numbers"));
    ASSERT_TRUE(waitForFullRing(decoder));
    EXPECT_EQ(showAt(decoder, 0.0f), 0);
    // Frame 1 (0.04 s) is due from just after 0 s up to just before 0.08 s: it shows at 0.01 s already.
    EXPECT_EQ(showAt(decoder, 0.01f), 1);
    ASSERT_TRUE(waitForFullRing(decoder));
    // Frame 2 (0.08 s) is more than a frame away from 0.035 s, and 0.035 s lies before frame 1's successor
    // is due: nothing is shown and nothing dropped.
    EXPECT_TRUE(updateOnce(decoder, 0.035f).empty());
    EXPECT_EQ(decoder.getQueuedFrames(), 3);
    EXPECT_EQ(decoder.getSkippedFrames(), 0);
    EXPECT_EQ(showAt(decoder, 0.08f), 2);
    EXPECT_EQ(decoder.seeks.load(), 0);
}

TEST(SlaveAsyncDecoder, DropsTheFramesTheClockPassedAndSeeksBeyondTwelveFrames)
{
    // Each case starts with frame 0 shown at 0 s; the clock then jumps.
    const struct
    {
        float time;
        int shown;
        bool seeks;     // the jump is beyond the skip window of 12 frames (0.48 s)
        int minSkipped; // frames dropped on the way at least
    } cases[] = {
        {0.13f, 3, false, 2},  // frames 1 and 2 are behind the clock: dropped; frame 3 (0.12 s) shows
        {0.41f, 10, false, 9}, // 9 frames behind, still within the skip window
        {0.6f, 15, true, 0},   // 0.56 s ahead of frame 1: a seek to 0.6 s
        {5.0f, 125, true, 0},  // far ahead
        {9.8f, 245, true, 0},  // near the end
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.time);
        NumberedFrames decoder;
        ASSERT_TRUE(decoder.open("numbers"));
        ASSERT_TRUE(waitForFullRing(decoder));
        ASSERT_EQ(showAt(decoder, 0.0f), 0);
        ASSERT_TRUE(waitForFullRing(decoder));
        EXPECT_EQ(showAt(decoder, c.time), c.shown);
        EXPECT_EQ(decoder.seeks.load() > 0, c.seeks);
        EXPECT_GE(decoder.getSkippedFrames(), c.minSkipped);
        if (!c.seeks)
        {
            EXPECT_EQ(decoder.getSkippedFrames(), c.shown - 1);
        }
    }
}

TEST(SlaveAsyncDecoder, AJumpBackSeeksOnceItsFramesAreOutOfReachAndAnEndedSourceSeeksToTheClock)
{
    NumberedFrames decoder(50); // 2 s
    ASSERT_TRUE(decoder.open("numbers"));
    EXPECT_EQ(showAt(decoder, 1.0f), 25);
    // Back by 0.1 s: the frames after 1.0 s are dropped until they are out of the skip window, then the
    // decoder seeks back.
    EXPECT_EQ(showAt(decoder, 0.9f), 22);
    EXPECT_GT(decoder.getSkippedFrames(), 0);
    EXPECT_GE(decoder.seeks.load(), 2);

    // The end: once the source has ended (its last frames decoded), an earlier time seeks to it, where the
    // ring would otherwise stay empty.
    EXPECT_EQ(showAt(decoder, 1.88f), 47);
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (decoder.getState() != Video::SlaveAsyncDecoder::kStateEnded &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(decoder.getState(), Video::SlaveAsyncDecoder::kStateEnded);
    EXPECT_EQ(showAt(decoder, 1.5f), 37);
}

TEST(SlaveAsyncDecoder, TimesPastTheDurationShowNothingAndNegativeTimesShowTheStart)
{
    NumberedFrames decoder(50);
    ASSERT_TRUE(decoder.open("numbers"));
    ASSERT_TRUE(waitForFullRing(decoder));
    EXPECT_TRUE(updateOnce(decoder, 2.5f).empty());
    EXPECT_EQ(decoder.getQueuedFrames(), 3) << "a time past the end leaves the ring alone";
    EXPECT_EQ(decoder.seeks.load(), 0);
    EXPECT_EQ(showAt(decoder, -3.0f), 0);
}

TEST(SlaveAsyncDecoder, ConcurrentDestructionReturnsWhileTheRingIsFull)
{
    for (int round = 0; round < 20; ++round)
    {
        auto decoder = std::make_unique<NumberedFrames>();
        ASSERT_TRUE(decoder->open("numbers"));
        ASSERT_TRUE(waitForFullRing(*decoder));
        // The decode thread waits for room; the destructor must wake it and join.
        auto destroyed = std::async(std::launch::async, [&] { decoder.reset(); });
        ASSERT_EQ(destroyed.wait_for(5s), std::future_status::ready) << "the destructor hangs on a full ring";
    }
}

TEST(SlaveAsyncDecoder, ConcurrentUpdatesAndSeeksWhileTheThreadDecodes)
{
    NumberedFrames decoder(250, 200us);
    ASSERT_TRUE(decoder.open("numbers"));
    int shown = 0;
    int previous = -1;
    bool ordered = true;
    // A clock that plays, jumps back and forth and plays on: every frame shown is one of its time.
    float t = 0.0f;
    for (int step = 0; step < 600; ++step)
    {
        if (step % 150 == 149)
            t = std::fmod(t * 7.3f + 1.1f, 9.0f);
        else
            t += 0.01f;
        decoder.update(t,
                       [&](const std::uint8_t* pixels)
                       {
                           const int n = frameNumber(pixels);
                           ordered = ordered && std::fabs(n / 25.0f - t) < 0.04f + 1e-4f;
                           previous = n;
                           ++shown;
                       });
        std::this_thread::sleep_for(200us);
    }
    EXPECT_TRUE(ordered) << "last frame " << previous;
    EXPECT_GT(shown, 50);
    // Destroyed here while the thread may be decoding.
}
