// The tracker core: the sizes derived from the box, the rejected boxes and frames, and the faults of a
// worker that fails, hangs or is woken late.
#include "staple_tracker/TrackerStaple.h"
#include "SyntheticSequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

/** Reaches the tracker's test seams: code run on the detecting thread before and after each detection. */
class TrackerStapleTestAccess
{
  public:
    static void setBeforeDetection(TrackerStaple& t, std::function<void()> f)
    {
        t.beforeDetection = std::move(f);
    }
    static void setAfterDetection(TrackerStaple& t, std::function<void()> f)
    {
        t.afterDetection = std::move(f);
    }
};

namespace
{

using namespace QLN::staple::testing;
using Clock = std::chrono::steady_clock;

TEST(TrackerStapleGeometry, ParameterDefaultsAreThePuckTrackersValues)
{
    const StapleParams p;
    EXPECT_EQ(p.fixedArea, 22500);
    EXPECT_EQ(p.hogCellSize, 4);
    EXPECT_EQ(p.binsPerChannel, 32);
    EXPECT_FLOAT_EQ(p.outputSigmaFactor, 1.0f / 16);
    EXPECT_FLOAT_EQ(p.lambda, 0.001f);
    EXPECT_FLOAT_EQ(p.learningRateCf, 0.01f);
    EXPECT_EQ(p.histogramSize, 32 * 32 * 32);
    EXPECT_FLOAT_EQ(p.learningRatePwp, 0.04f);
    EXPECT_FLOAT_EQ(p.innerPadding, 0.2f);
    EXPECT_FLOAT_EQ(p.mergeFactor, 0.3f);
    EXPECT_TRUE(p.scaleAdaptation);
    EXPECT_FLOAT_EQ(p.scaleCellSize, 4.0f);
    EXPECT_FLOAT_EQ(p.learningRateScale, 0.025f);
    EXPECT_FLOAT_EQ(p.scaleSigmaFactor, 0.25f);
    EXPECT_EQ(p.numScales, 5);
    EXPECT_FLOAT_EQ(p.scaleModelFactor, 1.0f);
    EXPECT_FLOAT_EQ(p.scaleStep, 1.02f);
    EXPECT_EQ(p.scaleModelMaxArea, 512);
}

TEST(TrackerStapleGeometry, AreasOfTheFortyByThirtyAndSixtyBySixtyBoxes)
{
    struct Case
    {
        cv::Rect2f box;
        cv::Size bg, fg;
        float resizeFactor;
        cv::Size normBg, cf, normTarget, normDelta, normPwp, crop;
        float modelFactor;
        cv::Size scaleModel;
        int scaleRows;
        float minScale, maxScale;
    };
    // Worked out by hand from the area rules; the scale bounds are 1.02^-128 and 1.02^116 for 40 x 30.
    const Case cases[] = {
        {{100, 100, 40, 30},
         {74, 64},
         {34, 24},
         2.17964f,
         {161, 139},
         {40, 34},
         {86, 64},
         {75, 75},
         {160, 138},
         {17, 17},
         0.304997f,
         {26, 19},
         744,
         static_cast<float>(std::pow(1.02, -128)),
         static_cast<float>(std::pow(1.02, 116))},
        {{100, 100, 60, 60},
         {120, 120},
         {48, 48},
         1.25f,
         {150, 150},
         {37, 37},
         {75, 75},
         {75, 75},
         {149, 149},
         {17, 17},
         std::sqrt(512.0f / (75 * 75)),
         {22, 22},
         5 * 5 * 31,
         static_cast<float>(std::pow(1.02, -160)),
         static_cast<float>(std::pow(1.02, 95))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.box.width);
        TrackerStaple tracker(StapleParams{}, true);
        ASSERT_EQ(tracker.initialise(c.box, cv::Size(400, 400)), 0);
        const StapleGeometry& g = tracker.getGeometry();
        EXPECT_EQ(g.bgArea, c.bg);
        EXPECT_EQ(g.fgArea, c.fg);
        EXPECT_NEAR(g.areaResizeFactor, c.resizeFactor, 1e-5);
        EXPECT_EQ(g.normBgArea, c.normBg);
        EXPECT_EQ(g.cfResponseSize, c.cf);
        EXPECT_EQ(g.normTargetSize, c.normTarget);
        EXPECT_EQ(g.normDeltaArea, c.normDelta);
        EXPECT_EQ(g.normPwpSearchArea, c.normPwp);
        EXPECT_EQ(g.responseCropSize, c.crop);
        EXPECT_NEAR(g.modelFactor, c.modelFactor, 1e-6);
        EXPECT_EQ(g.scaleModelSize, c.scaleModel);
        EXPECT_EQ(g.scaleSampleRows, c.scaleRows);
        EXPECT_NEAR(g.minScaleFactor, c.minScale, 1e-6);
        EXPECT_NEAR(g.maxScaleFactor, c.maxScale, 1e-4);
    }
    EXPECT_NEAR(std::pow(1.02, -128), 0.079283, 1e-6);
    EXPECT_NEAR(std::pow(1.02, 116), 9.94532, 1e-4);
}

TEST(TrackerStapleGeometry, UnusableBoxesAreRejectedAndLeaveTheTrackerUnset)
{
    const cv::Rect2f boxes[] = {{10, 10, 0, 30},
                                {10, 10, 40, 0},
                                {0, 0, 400, 30},
                                {0, 0, 40, 400},
                                {10, 10, 0.5f, 30},
                                {NAN, 10, 40, 30},
                                {10, 10, INFINITY, 30},
                                // so thin that the foreground area would be empty (width 0, whose
                                // histogram would divide by zero) or negative (an OpenCV ROI check)
                                {100, 100, 4, 36},
                                {100, 100, 36, 4},
                                {100, 100, 4, 60},
                                {100, 100, 60, 4}};
    for (const cv::Rect2f& box : boxes)
    {
        SCOPED_TRACE(::testing::Message() << box);
        TrackerStaple tracker(StapleParams{}, true);
        EXPECT_EQ(tracker.initialise(box, cv::Size(400, 400)), 2);
        cv::Mat frame(400, 400, CV_8UC4, cv::Scalar(50, 60, 70, 255));
        cv::Rect2f out;
        EXPECT_EQ(tracker.update(frame, out), 2);
    }
}

TEST(TrackerStaple, FirstUpdateReturnsTheInitialBoxAndOtherFramesAreUnusable)
{
    const SyntheticSequence sequence(findSequence("path"));
    TrackerStaple tracker(StapleParams{}, true);
    const cv::Rect2f initial(50.4f, 185.2f, 40, 30);
    ASSERT_EQ(tracker.initialise(initial, cv::Size(400, 400)), 0);
    cv::Mat frame;
    sequence.render(0, frame);
    cv::Rect2f out;
    const cv::Mat wrongSize(300, 400, CV_8UC4, cv::Scalar::all(0));
    const cv::Mat wrongType(400, 400, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(tracker.update(wrongSize, out), 2);
    EXPECT_EQ(tracker.update(wrongType, out), 2);
    EXPECT_EQ(tracker.update(cv::Mat(), out), 2);
    ASSERT_EQ(tracker.update(frame, out), 0);
    EXPECT_EQ(out, initial);
    sequence.render(1, frame);
    EXPECT_EQ(tracker.update(frame, out), 0);
    EXPECT_EQ(tracker.update(wrongSize, out), 2);
}

TEST(TrackerStaple, ThinAndFrameFillingBoxesFailNoHarderThanAFrame)
{
    // Targets that fill their background area (the padding offset is raised to 1) and a box just wide
    // enough to have a foreground: every update gives 0 or 1, never an exception or an OpenCV assertion.
    const cv::Rect2f boxes[] = {{1, 150, 398, 60}, {150, 1, 60, 398}, {1, 1, 398, 398}, {100, 100, 7, 60}};
    const SyntheticSequence sequence(findSequence("path"));
    for (const cv::Rect2f& box : boxes)
    {
        SCOPED_TRACE(::testing::Message() << box);
        TrackerStaple tracker(StapleParams{}, true);
        if (tracker.initialise(box, cv::Size(400, 400)) != 0)
            continue;
        cv::Mat frame;
        for (int t = 0; t < 5; ++t)
        {
            sequence.render(t, frame);
            cv::Rect2f out;
            const int result = tracker.update(frame, out);
            EXPECT_TRUE(result == 0 || result == 1) << result;
            if (result == 0)
            {
                EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.width));
            }
        }
    }
}

/** Runs update on another thread; a hang fails the test (and ends the program) instead of blocking it. */
int updateWithin(TrackerStaple& tracker, const cv::Mat& frame, std::chrono::seconds limit,
                 double* seconds = nullptr)
{
    auto task = std::make_shared<std::packaged_task<int()>>(
        [&]
        {
            cv::Rect2f out;
            return tracker.update(frame, out);
        });
    std::future<int> result = task->get_future();
    const auto start = Clock::now();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
    {
        ADD_FAILURE() << "update did not return within " << limit.count() << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (seconds)
        *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result.get();
}

TEST(TrackerStapleFaults, ThrowingDetectionGivesOneAndKeepsFailing)
{
    for (bool async : {true, false})
    {
        SCOPED_TRACE(async);
        const SyntheticSequence sequence(findSequence("path"));
        TrackerStaple tracker(StapleParams{}, async);
        ASSERT_EQ(tracker.initialise(sequence.truth(0), cv::Size(400, 400)), 0);
        TrackerStapleTestAccess::setBeforeDetection(tracker,
                                                    [] { CV_Error(cv::Error::StsAssert, "planted"); });
        cv::Mat frame;
        sequence.render(0, frame);
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10)),
                  0); // the first frame detects nothing
        sequence.render(1, frame);
        double seconds = 0;
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10), &seconds), 1);
        EXPECT_LT(seconds, 1.0); // the failure is reported at once, not after the time-out
        sequence.render(2, frame);
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10)), 1);
    }
}

TEST(TrackerStapleFaults, DetectionThatDoesNotAnswerGivesOneAfterTheTimeOut)
{
    const SyntheticSequence sequence(findSequence("path"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        TrackerStaple tracker(StapleParams{}, true);
        ASSERT_EQ(tracker.initialise(sequence.truth(0), cv::Size(400, 400)), 0);
        TrackerStapleTestAccess::setBeforeDetection(tracker, [released] { released.wait(); });
        cv::Mat frame;
        sequence.render(0, frame);
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10)), 0);
        sequence.render(1, frame);
        double seconds = 0;
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10), &seconds), 1);
        EXPECT_GE(seconds, 0.9);
        // The late detection still runs; later updates fail at once without touching its state.
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10), &seconds), 1);
        EXPECT_LT(seconds, 0.5);
        release.set_value();
    } // the destructor waits for the late detection before freeing anything
}

TEST(TrackerStapleFaults, RequestMadeWhileTheWorkerFinishesIsNotLost)
{
    // The worker lingers after publishing each box, so the next frame's request arrives while the
    // previous detection's tick is still running. Every frame must still be tracked.
    const SyntheticSequence sequence(findSequence("path"));
    TrackerStaple tracker(StapleParams{}, true);
    ASSERT_EQ(tracker.initialise(sequence.truth(0), cv::Size(400, 400)), 0);
    TrackerStapleTestAccess::setAfterDetection(
        tracker, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    cv::Mat frame;
    for (int t = 0; t < 20; ++t)
    {
        sequence.render(t, frame);
        EXPECT_EQ(updateWithin(tracker, frame, std::chrono::seconds(10)), 0) << "frame " << t;
    }
}

TEST(TrackerStapleFaults, ConcurrentDetectionOverAThousandFrames)
{
    // The caller trains while the worker detects on every frame; run under the thread sanitizer this
    // shows that the target size, areas, position and colour model are never shared unsynchronised.
    SequenceShape shape = findSequence("path");
    shape.frameSize = 200;
    shape.x0 = 60;
    shape.y0 = 100;
    shape.vx = 0;
    shape.amplitude = 40;
    shape.period = 8;
    shape.frames = 1000;
    shape.objectWidth = 24;
    shape.objectHeight = 18;
    const SyntheticSequence sequence(shape);
    TrackerStaple tracker(StapleParams{}, true);
    ASSERT_EQ(tracker.initialise(sequence.truth(0), cv::Size(200, 200)), 0);
    cv::Mat frame;
    int tracked = 0;
    for (int t = 0; t < sequence.getFrameCount(); ++t)
    {
        sequence.render(t, frame);
        cv::Rect2f out;
        tracked += tracker.update(frame, out) == 0 ? 1 : 0;
    }
    EXPECT_EQ(tracked, sequence.getFrameCount());
}

} // namespace
