#pragma once

#include "geometry/Vector3.h"
#include "renderer/Enumerations.h"

#include <vector>

namespace QLN
{

/** The fixed point sets on the sphere that serve as virtual loudspeakers and analysis points.

    Points are unit vectors (x, y, z) with x to the right, y to the front and z up; the engine's world frame
    (x right, y up, z forward) holds the same point as (x, z, y). The top point of the 18- and 29-point sets
    is (0.01, 0, 1) as stored, so that its azimuth is defined.

    The 42- and 162-point sets are geodesic spheres: the icosahedron with a vertex at (0, 0, 1) whose
    triangles are split at their edge midpoints once (42 points) or twice (162 points), every new point
    pushed out to unit length. Their points are ordered from the top down (by height, then
    counter-clockwise from +x), so both begin with (0, 0, 1); the 42-point set continues with the five edge
    midpoints around it at height 0.8507, the first of them (0.5257, 0, 0.8507). */
class SpeakerConfigurator
{
  public:
    /** Builds the point set of a configuration; a value outside 0 to 5 throws
        BadSpeakerConfigurationException. */
    explicit SpeakerConfigurator(SpeakerConfiguration type);

    /** Point count of a configuration: 18, 29, 7, 42, 162, 6 for 0 to 5, else 0. */
    static int getNumPoints(SpeakerConfiguration type) noexcept;

    SpeakerConfiguration getType() const noexcept { return type; }
    int getNumPoints() const noexcept { return static_cast<int>(points.size()); }

    /** The point as stored (configurator frame); the zero vector for an index outside the set. */
    Vector3 getPointPosition(int index) const noexcept;

    const std::vector<Vector3>& getPoints() const noexcept { return points; }

  private:
    SpeakerConfiguration type;
    std::vector<Vector3> points;
};

} // namespace QLN
