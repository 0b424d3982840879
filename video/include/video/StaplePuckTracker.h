#pragma once

#include "video/BasePuckTracker.h"

#include <memory>

class TrackerStaple;

namespace QLN
{

/** The STAPLE tracker behind the puck tracker interface. Once failed it stays failed. Nothing is thrown:
    every error of the tracker (OpenCV's included) becomes status 3. */
class StaplePuckTracker : public BasePuckTracker
{
  public:
    StaplePuckTracker(float scale, bool flip);
    ~StaplePuckTracker() override;

    /** Scales the box to frame pixels, rounds it (ties to even) and starts a new STAPLE tracker with
        detection on its worker; logs the outcome. */
    void initialise(const PuckTrackerBox& box, int frameWidth, int frameHeight) override;

    /** Flips the frame's rows in place when frames arrive bottom row first, then tracks it. */
    PuckTrackerResult update(const PuckTrackerFrame& frame) override;

    /** The tracker core, or null before initialise. */
    const TrackerStaple* getCore() const { return tracker.get(); }

  private:
    std::unique_ptr<TrackerStaple> tracker;
};

} // namespace QLN
