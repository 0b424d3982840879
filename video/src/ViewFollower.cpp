/*
 * Adds small steps in degrees to a stored aim and turns it back at the poles and at the half-turn
 * seam. The aim and two counters last between calls, so crossing a pole, or the seam, on three
 * accepted steps in a row is reported as lost. A larger jump is refused and leaves the aim and
 * counters as they were.
 */
#include "video/ViewFollower.h"

#include <algorithm>

namespace QLN
{

ViewFollower::Result ViewFollower::follow(float dAzimuth, float dElevation)
{
    Result r;
    if (dAzimuth > 10.0f || dAzimuth < -10.0f || dElevation > 10.0f || dElevation < -10.0f)
    {
        r.status = kLost;
        r.azimuth = aim.azimuth;
        r.elevation = aim.elevation;
        r.distance = aim.distance;
        return r;
    }

    aim.elevation += dElevation;
    aim.azimuth += dAzimuth;

    // Over a pole the view comes down on the far side: 5 degrees short of it, half a turn round.
    if (aim.elevation >= 89.0f || aim.elevation <= -89.0f)
    {
        // At 92 this gives 180 - 92 - 5 = 83, and at -92 it gives 5 - 88 = -83.
        aim.elevation =
            aim.elevation >= 89.0f ? 180.0f - aim.elevation - 5.0f : 5.0f - (aim.elevation + 180.0f);
        r.status = kOverPole;
        ++poleCount;
        aim.azimuth += aim.azimuth >= 0.0f ? -180.0f : 180.0f;
    }
    else
        poleCount = 0;

    if (aim.azimuth >= 180.0f)
    {
        // The extra 6 degrees land clear of the seam: 181 becomes -173, so a small step back does
        // not wrap again.
        aim.azimuth = aim.azimuth - 360.0f + 6.0f;
        ++wrapCount;
    }
    else if (aim.azimuth <= -180.0f)
    {
        aim.azimuth = aim.azimuth + 360.0f - 6.0f;
        ++wrapCount;
    }
    else
        wrapCount = 0;

    r.azimuth = aim.azimuth;
    r.elevation = aim.elevation;
    r.distance = aim.distance;
    if (wrapCount > 2 || poleCount > 2)
        r.status = kLost;
    return r;
}

Aed equirectPointToAed(float px, float py, float width, float height) noexcept
{
    Aed r;
    // A width that is not positive counts as the left edge, azimuth -180.
    const float u = width > 0.0f ? std::clamp(px / width, 0.0f, 1.0f) : 0.0f;
    const float v = height > 0.0f ? std::clamp(py / height, 0.0f, 1.0f) : 0.0f;
    r.azimuth = u * 360.0f - 180.0f;
    r.elevation = 90.0f - v * 180.0f;
    return r;
}

} // namespace QLN
