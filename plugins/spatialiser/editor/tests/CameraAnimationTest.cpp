// The 3D panner's camera moves, stepped frame by frame as its render thread does, checked against rotations
// and distances computed here in double precision.
#include <cmath>

#include <gtest/gtest.h>

#include "CameraAnimation.h"

using namespace QLN;

namespace
{
// The 3D panner's start: distance 10 at about 17 degrees above the floor, pitched down.
Camera startCamera(float distance = 10.0f)
{
    Camera camera({400.0f, 300.0f}, 45.0f, 0.1f, 1000.0f);
    // Sine and cosine of one angle keep the length equal to distance: for 10, y is about 2.92 and
    // z about 9.56.
    camera.setPosition({0.0f, distance * std::sin(0.29680112f), distance * std::cos(0.29680112f)});
    camera.setRotationDegrees({-17.0f, 0.0f, 0.0f});
    return camera;
}

double distanceOf(const Vec3& p)
{
    return std::sqrt((double)p.x * p.x + (double)p.y * p.y + (double)p.z * p.z);
}

// Returns the number of frames stepped. The limit keeps an animation that never ends from hanging
// the test; the count of 1000 then fails the comparison.
int runUntilIdle(CameraAnimation& animation, Camera& camera, int limit = 1000)
{
    int frames = 0;
    while (animation.isAnimating() && frames < limit)
    {
        animation.step(camera);
        ++frames;
    }
    return frames;
}
} // namespace

TEST(CameraAnimation, ZoomsMoveTheCameraTenUnitsInThirtyFramesWithinTheLimits)
{
    CameraAnimation animation;
    Camera camera = startCamera();
    EXPECT_FALSE(animation.zoomIn()) << "already at 10";
    EXPECT_FALSE(animation.isAnimating());

    // The animation keeps its own distance apart from the camera's position, so the test has to
    // set both to the same value.
    animation.setCameraDistance(20.0f);
    camera = startCamera(20.0f);
    ASSERT_TRUE(animation.zoomIn());
    // The distance is already the target's before the first frame has moved the camera.
    EXPECT_EQ(animation.getCameraDistance(), 10.0f);
    EXPECT_FALSE(animation.zoomOut()) << "refused while the zoom runs";
    EXPECT_EQ(runUntilIdle(animation, camera), 30);
    EXPECT_NEAR(distanceOf(camera.getPosition()), 10.0, 1e-4);
    // The direction from the origin is kept.
    EXPECT_NEAR(camera.getPosition().y / distanceOf(camera.getPosition()), std::sin(0.29680112), 1e-6);

    animation.setCameraDistance(90.0f);
    camera = startCamera(90.0f);
    ASSERT_TRUE(animation.zoomOut());
    EXPECT_EQ(animation.getCameraDistance(), 100.0f);
    EXPECT_EQ(runUntilIdle(animation, camera), 30);
    EXPECT_NEAR(distanceOf(camera.getPosition()), 100.0, 1e-3);
    EXPECT_FALSE(animation.zoomOut()) << "already at 100";
}

TEST(CameraAnimation, ATurnIsExactlyNinetyDegreesInSixtyFrames)
{
    CameraAnimation animation;
    Camera camera = startCamera();
    const Vec3 start = camera.getPosition();
    animation.requestRotation();
    ASSERT_TRUE(animation.isAnimating());
    // This frame is stepped by hand so that the next requests meet a running turn; the + 1 below
    // counts it.
    animation.step(camera);
    animation.requestRotation(); // refused: a turn is running
    animation.requestRotationReset();
    // Had either request been queued, the count would go beyond 60.
    EXPECT_EQ(runUntilIdle(animation, camera) + 1, 60);
    const Vec3 end = camera.getPosition();
    // +90 degrees about y (right-handed): (x, z) -> (z, -x); the coordinate that lands on 0 is exactly 0.
    EXPECT_NEAR(end.x, start.z, 1e-5);
    EXPECT_EQ(end.y, start.y);
    EXPECT_EQ(end.z, 0.0f);
    // Only one turn ran: nothing more happens.
    animation.step(camera);
    EXPECT_EQ(camera.getPosition().x, end.x);
    // Halfway, the camera was at 45 degrees.
    Camera half = startCamera();
    CameraAnimation second;
    second.requestRotation();
    // 30 of the 60 frames. At 45 degrees sine and cosine are both sqrt(0.5), so x and z each come
    // to about 6.76 from a starting z of 9.56.
    for (int i = 0; i < 30; ++i)
        second.step(half);
    EXPECT_NEAR(half.getPosition().x, start.z * std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(half.getPosition().z, start.z * std::sqrt(0.5), 1e-4);
}

TEST(CameraAnimation, AResetFromThreeTurnsAwayRunsThreeTurnsOfThirtyFrames)
{
    CameraAnimation animation;
    Camera camera = startCamera();
    const Vec3 start = camera.getPosition();
    for (int turn = 0; turn < 3; ++turn)
    {
        animation.requestRotation();
        runUntilIdle(animation, camera);
    }
    // Three times (x, z) -> (z, -x) takes (0, z) through (z, 0) and (0, -z) to (-z, 0).
    EXPECT_NEAR(camera.getPosition().x, -start.z, 1e-5) << "270 degrees: the camera is on -x";

    // The reset undoes the turns one by one, each in half the frames of a requested turn, although
    // a single further turn would also lead home.
    animation.requestRotationReset();
    int frames = 0;
    std::vector<int> turnEnds;
    while (animation.isAnimating() && frames < 1000)
    {
        animation.step(camera);
        ++frames;
        // The step count returns to 0 as a turn ends, while isAnimating() stays true if another
        // follows. Reading it right after step() catches the last turn too.
        if (animation.getAnimationStep() == 0)
            turnEnds.push_back(frames);
    }
    EXPECT_EQ(turnEnds, (std::vector<int>{30, 60, 90}));
    EXPECT_NEAR(camera.getPosition().x, 0.0f, 1e-5);
    EXPECT_NEAR(camera.getPosition().z, start.z, 1e-5);
    // The position alone could be right with the camera facing elsewhere, so the orientation is
    // checked as well.
    EXPECT_LT(std::abs(camera.getOrientation().y), 1e-6f);
    // Home: a new request is accepted.
    animation.requestRotation();
    EXPECT_TRUE(animation.isAnimating());
}

TEST(CameraAnimation, RotationAboutTheVerticalMatchesTheClosedForm)
{
    const Vec3 p{1.5f, -2.0f, 3.25f};
    // Includes a negative angle and one beyond 180. At 90 degrees x = 1.5, z = 3.25 becomes x =
    // 3.25, z = -1.5, the same sense as a requested turn.
    for (double degrees : {0.0, 30.0, 90.0, -90.0, 180.0, 271.0})
    {
        const double a = degrees * M_PI / 180.0;
        const Vec3 r = CameraAnimation::rotateAboutVertical(p, (float)a);
        EXPECT_NEAR(r.x, std::cos(a) * 1.5 + std::sin(a) * 3.25, 1e-5);
        // The height is not part of the rotation and must come through unchanged, hence no
        // tolerance.
        EXPECT_EQ(r.y, -2.0f);
        EXPECT_NEAR(r.z, -std::sin(a) * 1.5 + std::cos(a) * 3.25, 1e-5);
    }
}
