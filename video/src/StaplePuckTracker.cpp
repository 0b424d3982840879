/*
 * Fits `TrackerStaple` to the puck tracker interface. Boxes arrive and leave in view units and are
 * scaled to frame pixels in between. `initialise` must succeed before `update` can track; after
 * any failure `update` keeps reporting failure until the next successful `initialise`. Exceptions
 * from the tracker's calls are caught and count as failures.
 */
#include "video/StaplePuckTracker.h"

#include "staple_tracker/TrackerStaple.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace QLN
{

namespace
{

constexpr int kError = 3;
constexpr int kDebug = 0;

PuckTrackerResult failedResult()
{
    return PuckTrackerResult{IPuckTracker::kStatusFailed, 0, 0, 0, 0};
}

} // namespace

StaplePuckTracker::StaplePuckTracker(float renderScale, bool flipRows)
    : BasePuckTracker(renderScale, flipRows)
{
}

StaplePuckTracker::~StaplePuckTracker() = default;

void StaplePuckTracker::initialise(const PuckTrackerBox& box, int frameWidth, int frameHeight)
{
    // At scale 2 an x of 10.25 becomes 20.5 and is rounded to 20.
    float x = box.x, y = box.y, w = box.width, h = box.height;
    if (scale != 1.0f)
    {
        x *= scale;
        y *= scale;
        w *= scale;
        h *= scale;
    }
    // std::nearbyint rounds ties to even in the default rounding mode.
    const cv::Rect2f rounded(std::nearbyint(x), std::nearbyint(y), std::nearbyint(w), std::nearbyint(h));

    int result = TrackerStaple::kFailed;
    try
    {
        // Freed first: if building the new tracker throws, the pointer stays null and `update`
        // refuses to run.
        tracker.reset();
        tracker = std::make_unique<TrackerStaple>(StapleParams{}, true);
        result = tracker->initialise(rounded, cv::Size(frameWidth, frameHeight));
    }
    catch (...)
    {
        result = TrackerStaple::kFailed;
    }
    if (result != TrackerStaple::kDone)
    {
        log(kError, "Initialization failed, try again!");
        failed = true;
        return;
    }
    failed = false;
    log(kDebug, "Initialization successful!");
}

PuckTrackerResult StaplePuckTracker::update(const PuckTrackerFrame& frame)
{
    if (!tracker || failed)
    {
        failed = true;
        return failedResult();
    }
    int result = TrackerStaple::kFailed;
    cv::Rect2f box;
    try
    {
        if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0)
            result = TrackerStaple::kUnusable;
        else
        {
            // The matrix wraps the caller's memory without a copy, so the flip turns the rows in
            // the caller's own buffer.
            cv::Mat image(frame.height, frame.width, CV_8UC4, frame.pixels);
            if (flip)
                cv::flip(image, image, 0);
            result = tracker->update(image, box);
        }
    }
    catch (...)
    {
        result = TrackerStaple::kFailed;
    }
    if (result != TrackerStaple::kDone)
    {
        // An unusable frame ends up here too and stops the tracking just like a lost target.
        log(kError, "Tracker Failed");
        failed = true;
        return failedResult();
    }
    if (scale != 1.0f)
    {
        box.x /= scale;
        box.y /= scale;
        box.width /= scale;
        box.height /= scale;
    }
    return PuckTrackerResult{kStatusTracked, box.x, box.y, box.width, box.height};
}

} // namespace QLN
