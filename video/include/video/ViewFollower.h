#pragma once

#include "geometry/QLQuat.h"

#include <cstdint>

namespace QLN
{

/** Keeps a camera aimed at a tracked object inside the video sphere: each frame the object's offset from the
    middle of the view turns the aim. An offset of more than 10 degrees on either axis, or three wraps
    across the +-180 degree seam or over a pole in a row, means the object was lost. */
class ViewFollower
{
  public:
    static constexpr std::int32_t kFollowing = 2;
    static constexpr std::int32_t kOverPole = 3; // following, but the aim went over a pole
    static constexpr std::int32_t kLost = 4;

    struct Result
    {
        std::int32_t status = kFollowing;
        float azimuth = 0.0f, elevation = 0.0f, distance = 0.0f;
    };

    /** Turns the aim by the offsets (degrees); the new aim and the status. */
    Result follow(float dAzimuth, float dElevation);

    /** Aims at a direction; the wrap and pole counts keep their values. */
    void aimAt(float azimuth, float elevation)
    {
        aim.azimuth = azimuth;
        aim.elevation = elevation;
        aim.distance = 0.0f;
    }

    Aed aim{};
    std::int32_t wrapCount = 0;
    std::int32_t poleCount = 0;
};

/** The direction of a point (px, py) in a panner of width x height that shows the whole sphere unrolled:
    azimuth -180 at the left edge to 180 at the right, elevation 90 at the top to -90 at the bottom. */
Aed equirectPointToAed(float px, float py, float width, float height) noexcept;

} // namespace QLN
