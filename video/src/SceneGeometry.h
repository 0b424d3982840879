#pragma once

// The CPU side of the scene objects: vertex lists and levels, computed without OpenGL.

#include "video/Matrices.h"

#include <vector>

namespace QLN
{

/** The compass arrow on the floor, pointing along -z: three lines. */
std::vector<Vec3> compassVertices();

/** The three axis lines, +-100 on each axis. */
std::vector<Vec3> axisLineVertices();

/** The floor grid: 21 lines along z and 21 along x at y = -1, one unit apart from -10 to 10, and the vertical
    axis; 86 vertices. `brightness` gets one factor per vertex (1 at x = 0 or z = 0, falling to 0.4 at the
    outermost lines, 1 on the axis). */
std::vector<Vec3> floorGridVertices(std::vector<float>& brightness);

/** The sphere's triangle strip: 4 N^2 vertices with N = radius x 100 to the nearest integer (halves away
    from zero), z as the polar axis. */
std::vector<Vec3> sphereStripVertices(float radius);

/** The ring of a light ray: `ringCount` points, point i at angle 2 pi i / segments. */
std::vector<Vec3> rayRing(int ringCount, int segments, float radius, float depth);

/** The arrow's ring after its setRay: radius 0.0625 at depth -0.25. */
std::vector<Vec3> arrowRing();

/** The cone's ring for a coverage angle in degrees: radius 0.5 sin h at depth -cos h, h = angle / 2. */
std::vector<Vec3> coneRing(float coverageDegrees);

/** The fan of a light ray: M x tip, then M x each ring point, M = Ry(yaw) Rx(pitch) (radians). */
std::vector<Vec3> rayFanVertices(const Vec3& tip, const std::vector<Vec3>& ring, float yaw, float pitch);

/** The box grid's 8024 line vertices for a size (see BoxGrid). */
std::vector<Vec3> boxGridVertices(float size);

/** Unit vectors (sin az cos el, sin el, cos az cos el) of directions in degrees, three floats each. */
std::vector<float> heatmapPositions(const std::vector<Aed>& directions);

/** The heat map's level of an RMS value: 0 at or below -40 dB (and for r <= 0), 1 at 0 dB and above,
    linear in dB between. */
float heatmapLevel(float rms);

/** Replaces the first levels.size() places of `levels` (appending where the list is shorter) with the
    levels of `rms`; later places keep their values. */
void updateHeatmapLevels(std::vector<float>& levels, const std::vector<float>& rms);

} // namespace QLN
