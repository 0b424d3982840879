#pragma once

#include <cstdint>
#include <memory>

namespace QLN
{

/** One frame handed to a puck tracker: width x height pixels of 4 bytes in B, G, R, A order, rows packed
    without gaps. */
struct PuckTrackerFrame
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t* pixels = nullptr;
};

/** Result of a tracked frame: status 2 (tracked) with the box in component pixels, or 3 (failed) with a
    zero box. */
struct PuckTrackerResult
{
    std::int32_t status = 3;
    float x = 0, y = 0, width = 0, height = 0;
};

/** A box in component pixels. */
struct PuckTrackerBox
{
    float x = 0, y = 0, width = 0, height = 0;
};

/** An object tracker as the tracker video reader sees it, whatever the algorithm. All calls come from
    one thread. */
class IPuckTracker
{
  public:
    static constexpr std::int32_t kStatusTracked = 2;
    static constexpr std::int32_t kStatusFailed = 3;

    virtual ~IPuckTracker() = default;
    /** Starts tracking box (component pixels) in frames of frameWidth x frameHeight frame pixels. */
    virtual void initialise(const PuckTrackerBox& box, int frameWidth, int frameHeight) = 0;
    /** Tracks one frame. May modify the frame's pixels (a tracker that flips rows does so in place). */
    virtual PuckTrackerResult update(const PuckTrackerFrame& frame) = 0;
    /** 4 once tracking failed, else 3. */
    virtual int getStatus() const = 0;
};

} // namespace QLN

/** Tracker types. */
constexpr int kPuckTrackerStaple = 1;

/** A new tracker of the given type (1: STAPLE), or null for any other type. scale is the ratio of frame
    pixels to component pixels; flip says that frames arrive bottom row first. Never throws. */
std::unique_ptr<QLN::IPuckTracker> createPuckTracker(int type, float scale, bool flip);
