// The puck tracker interface and the STAPLE puck tracker: the factory, the scale between component and
// frame pixels, the log lines, and synthetic sequences fed bottom row first as the tracker video reader
// reads them back.
#include "SyntheticSequence.h"
#include "staple_tracker/TrackerStaple.h"
#include "video/IPuckTracker.h"
#include "video/StaplePuckTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

using namespace QLN::staple::testing;

// Fills four bytes a pixel with a pattern that repeats every 251 bytes: 0, 37, 74 and so on, with
// byte 7 giving 259 % 251 = 8. A row of 64 pixels is 256 bytes, so each row starts 5 bytes further
// into the pattern than the one before, which lets the flip test tell the first row from the last.
std::vector<std::uint8_t> greyFrame(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    return pixels;
}

TEST(PuckTrackerFactory, OnlyTypeOneIsDefined)
{
    EXPECT_NE(createPuckTracker(kPuckTrackerStaple, 1.0f, false), nullptr);
    for (int type : {0, 2, -1, 100})
        EXPECT_EQ(createPuckTracker(type, 1.0f, false), nullptr) << type;
}

// Two numberings meet in these tests. In a result, status 2 comes with a box and 3 means failure.
// getStatus() gives 3 for a tracker that has not failed, whether new or after a good frame, and 4
// once it has failed.
TEST(StaplePuckTracker, UpdateBeforeInitialiseFailsAndStaysFailed)
{
    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, false);
    EXPECT_EQ(tracker->getStatus(), 3);
    std::vector<std::uint8_t> pixels = greyFrame(100, 100);
    testing::internal::CaptureStdout();
    const QLN::PuckTrackerResult result = tracker->update({100, 100, pixels.data()});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.x, 0.0f);
    EXPECT_EQ(result.width, 0.0f);
    EXPECT_EQ(tracker->getStatus(), 4);
}

TEST(StaplePuckTracker, ScaleTwoHandsFramePixelsToTheCoreAndComponentPixelsBack)
{
    QLN::StaplePuckTracker tracker(2.0f, false);
    testing::internal::CaptureStdout();
    tracker.initialise({10, 20, 30, 40}, 400, 400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] : Initialization successful!\n");
    ASSERT_NE(tracker.getCore(), nullptr);
    // The core works in frame pixels, so the 30 x 40 box becomes 60 x 80 at scale 2. The frame
    // size passed to initialise() is already in frame pixels and is not scaled.
    EXPECT_EQ(tracker.getCore()->getGeometry().targetSize, cv::Size(60, 80));

    // The first frame gives the initial box back: the core's (20, 40, 60, 80) in component pixels.
    std::vector<std::uint8_t> pixels = greyFrame(400, 400);
    const QLN::PuckTrackerResult result = tracker.update({400, 400, pixels.data()});
    EXPECT_EQ(result.status, 2);
    EXPECT_FLOAT_EQ(result.x, 10);
    EXPECT_FLOAT_EQ(result.y, 20);
    EXPECT_FLOAT_EQ(result.width, 30);
    EXPECT_FLOAT_EQ(result.height, 40);
    EXPECT_EQ(tracker.getStatus(), 3);
}

TEST(StaplePuckTracker, BoxIsRoundedTiesToEven)
{
    struct Case
    {
        QLN::PuckTrackerBox box;
        cv::Size expected;
    };
    // Halves go to the even neighbour: 40.5 gives 40 but 41.5 gives 42. Rounding halves up would
    // turn the first case into 41 x 31. The last case has no halves and rounds to the nearest
    // number.
    const Case cases[] = {{{100, 100, 40.5f, 30.5f}, {40, 30}},
                          {{100, 100, 41.5f, 31.5f}, {42, 32}},
                          {{100, 100, 40.4f, 30.6f}, {40, 31}}};
    for (const Case& c : cases)
    {
        QLN::StaplePuckTracker tracker(1.0f, false);
        testing::internal::CaptureStdout();
        tracker.initialise(c.box, 400, 400);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(tracker.getCore(), nullptr);
        EXPECT_EQ(tracker.getCore()->getGeometry().targetSize, c.expected);
    }
}

// A box without width already fails in initialise(), which logs the one error line. The update
// after it reports failure through its status and prints nothing.
TEST(StaplePuckTracker, ZeroWidthLogsTheFailureOnlyAndUpdatesFail)
{
    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, false);
    testing::internal::CaptureStdout();
    tracker->initialise({10, 10, 0, 30}, 400, 400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Initialization failed, try again!\n");
    EXPECT_EQ(tracker->getStatus(), 4);
    std::vector<std::uint8_t> pixels = greyFrame(400, 400);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tracker->update({400, 400, pixels.data()}).status, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(StaplePuckTracker, FailedFrameLogsOnceAndStaysFailed)
{
    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, false);
    testing::internal::CaptureStdout();
    tracker->initialise({100, 100, 40, 30}, 400, 400);
    testing::internal::GetCapturedStdout();
    std::vector<std::uint8_t> wrongSize = greyFrame(300, 300);
    std::vector<std::uint8_t> pixels = greyFrame(400, 400);
    testing::internal::CaptureStdout();
    // The tracker was initialised for 400 x 400, so a 300 x 300 frame makes it fail. The next
    // frame has the right size and fails all the same, and the captured text shows that three
    // failed updates log a single line.
    EXPECT_EQ(tracker->update({300, 300, wrongSize.data()}).status, 3);
    EXPECT_EQ(tracker->update({400, 400, pixels.data()}).status, 3);
    EXPECT_EQ(tracker->update({400, 400, nullptr}).status, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Tracker Failed\n");
    EXPECT_EQ(tracker->getStatus(), 4);
}

TEST(StaplePuckTracker, NullPixelsFailWithoutReadingThem)
{
    // The flip is switched on here because it swaps rows in the caller's memory, so the null check
    // has to come before it.
    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, true);
    testing::internal::CaptureStdout();
    tracker->initialise({100, 100, 40, 30}, 400, 400);
    EXPECT_EQ(tracker->update({400, 400, nullptr}).status, 3);
    testing::internal::GetCapturedStdout();
}

TEST(StaplePuckTracker, FlipTurnsTheCallersRowsInPlace)
{
    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, true);
    testing::internal::CaptureStdout();
    // The box lies outside the 64 x 64 frame, and the update's result is ignored: only the order
    // of the rows counts here. A caller that hands over the same buffer twice would have it turned
    // back again.
    tracker->initialise({100, 100, 40, 30}, 64, 64);
    testing::internal::GetCapturedStdout();
    std::vector<std::uint8_t> pixels = greyFrame(64, 64);
    const std::vector<std::uint8_t> before = pixels;
    testing::internal::CaptureStdout();
    tracker->update({64, 64, pixels.data()});
    testing::internal::GetCapturedStdout();
    // Row 0 now holds what was the last row.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 64 * 4, before.end() - 64 * 4));
}

// While a sequence runs, the two means hold sums, which are divided at the end. They cover only
// the frames with status 2, whereas the status list has one entry for every frame.
struct Accuracy
{
    double meanError = 0, maxError = 0, meanIou = 0;
    std::vector<int> status;
};

/** Tracks a sequence through the interface, frames bottom row first, and compares with the truth (in
    scale-1 pixels, which are the component pixels here). */
Accuracy trackSequence(const std::string& name, int scale)
{
    const SyntheticSequence sequence(findSequence(name), scale);
    auto tracker = createPuckTracker(kPuckTrackerStaple, static_cast<float>(scale), true);
    // The truth is in scale-1 pixels and goes in unscaled, since the tracker applies the scale
    // itself. The frame size beside it is the real one at this scale.
    const cv::Rect2f first = sequence.truth(0);
    testing::internal::CaptureStdout();
    tracker->initialise({first.x, first.y, first.width, first.height}, sequence.getFrameSize(),
                        sequence.getFrameSize());
    Accuracy accuracy;
    int tracked = 0;
    cv::Mat frame;
    for (int t = 0; t < sequence.getFrameCount(); ++t)
    {
        // The tracker turns the rows of this buffer in place, so the frame is rendered afresh for
        // each step.
        sequence.render(t, frame, true);
        const QLN::PuckTrackerResult r =
            tracker->update({sequence.getFrameSize(), sequence.getFrameSize(), frame.data});
        accuracy.status.push_back(r.status);
        // A lost frame adds nothing to the errors, so low errors alone do not prove that the
        // object was followed. Callers have to look at the status list as well.
        if (r.status != 2)
            continue;
        const cv::Rect2f box(r.x, r.y, r.width, r.height);
        const double error = centreError(box, sequence.truth(t));
        accuracy.meanError += error;
        accuracy.maxError = std::max(accuracy.maxError, error);
        accuracy.meanIou += intersectionOverUnion(box, sequence.truth(t));
        ++tracked;
    }
    testing::internal::GetCapturedStdout();
    // Guards the division when no frame was tracked. Both errors are then 0, which would pass an
    // upper bound, and only the IoU of 0 and the status list show the loss.
    if (tracked > 0)
    {
        accuracy.meanError /= tracked;
        accuracy.meanIou /= tracked;
    }
    std::printf("%s at scale %d: mean centre error %.2f px, maximum %.2f px, mean IoU %.3f\n", name.c_str(),
                scale, accuracy.meanError, accuracy.maxError, accuracy.meanIou);
    return accuracy;
}

TEST(StaplePuckTrackerSequence, FollowsTheObjectAtScalesOneAndTwo)
{
    struct Case
    {
        const char* name;
        double maxMeanError, maxError, minMeanIou;
    };
    // Bounds from the measured runs (path: about 4 px mean, 9 px at most, IoU 0.76; growing: the scale
    // filter's five scales follow 0.5 % a frame only in part, so the IoU falls as the object grows).
    const Case cases[] = {{"path", 5.5, 12.0, 0.68}, {"growing", 7.5, 16.0, 0.58}};
    // One set of bounds serves both scales because the boxes come back in scale-1 pixels.
    for (int scale : {1, 2})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            const Accuracy a = trackSequence(c.name, scale);
            EXPECT_TRUE(std::all_of(a.status.begin(), a.status.end(), [](int s) { return s == 2; }));
            EXPECT_LE(a.meanError, c.maxMeanError);
            EXPECT_LE(a.maxError, c.maxError);
            EXPECT_GE(a.meanIou, c.minMeanIou);
        }
}

TEST(StaplePuckTrackerSequence, LeavingTheFrameFailsFromTheFirstFrameWhoseCentreIsOutside)
{
    for (int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const SyntheticSequence sequence(findSequence("leaving"), scale);
        const Accuracy a = trackSequence("leaving", scale);
        int firstOutside = -1;
        for (int t = 0; t < sequence.getFrameCount() && firstOutside < 0; ++t)
        {
            const cv::Rect2f truth = sequence.truth(t);
            // The centre is compared with the index of the last pixel, and only at the right-hand
            // edge. In a frame of 100, for example, a box 20 wide at x = 89 has its centre at 99
            // and still counts as inside, while x = 89.5 gives 99.5 and is outside.
            if (truth.x + truth.width / 2 > sequence.getShape().frameSize - 1)
                firstOutside = t;
        }
        // Rejects -1, a sequence that never leaves, and 0, which would leave no tracked frame to
        // check.
        ASSERT_GT(firstOutside, 0);
        // Every frame is checked to the end, so the tracker must neither fail early nor recover
        // after the first loss.
        for (int t = 0; t < sequence.getFrameCount(); ++t)
            EXPECT_EQ(a.status[static_cast<std::size_t>(t)], t < firstOutside ? 2 : 3) << "frame " << t;
    }
}

} // namespace
