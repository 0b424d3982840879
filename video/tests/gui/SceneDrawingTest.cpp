// What the scene objects draw: each one rendered by Mesa into an off-screen target through a camera, with
// the pixels where it must be (and must not be) checked.
#include "GlTestSupport.h"
#include "renderer/Spatialiser.h"
#include "ui/constants/FragmentShaders.h"
#include "ui/constants/Palette.h"
#include "video/BoxGrid.h"
#include "video/Camera.h"
#include "video/Compass.h"
#include "video/FloorGrid.h"
#include "video/LightRay.h"
#include "video/Line.h"
#include "video/LoudnessHeatmap.h"
#include "video/Sphere.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VideoTest;
using QLN::Vec3;
using namespace juce::gl;

namespace
{
constexpr int kSize = 200;
const juce::Colour kBackground(20, 20, 20);

// One point to check. The tolerance applies to red, green and blue separately, in steps of 0 to
// 255.
struct Probe
{
    Vec3 world;          // a point of the object, projected by the camera
    juce::Colour colour; // what must be there
    int tolerance;
};

// Carries the results out of the GL job, so that the checks run on the test's own thread.
struct Drawn
{
    std::vector<std::uint8_t> pixels;
    std::vector<juce::Point<int>> probes; // where each probe landed
};

/** Renders the object through a camera at `eye` looking at the origin into a kSize x kSize target. */
Drawn draw(QLN::VideoScene::Object3D& object, const Vec3& eye, const std::vector<Vec3>& points)
{
    // Declared before the window so that it is destroyed after it: the job writes here through a
    // reference, and the window's destructor detaches the context first.
    Drawn drawn;
    GlWindow window(64, 64);
    const bool ran = window.run(
        [&]
        {
            // Made inside the job, so that its constructor and destructor both run with the
            // context current.
            OffscreenTarget target(kSize, kSize);
            target.bind();
            glClearColor(kBackground.getFloatRed(), kBackground.getFloatGreen(), kBackground.getFloatBlue(),
                         1.0f);
            glClearDepth(1.0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            QLN::Camera camera({float(kSize), float(kSize)}, 45.0f, 0.1f, 100.0f);
            camera.setPosition(eye);
            camera.lookAtOrigin();
            // The position and direction are set before update, and the matrices are taken after
            // it.
            camera.update();
            object.initialise();
            object.render(camera.getProjection(), camera.getView());
            glFinish();
            drawn.pixels = target.read();
            // Released while the context is still current, since the object's GL resources belong
            // to it.
            object.release();
            target.unbind();
            // The probes use the same two matrices as the drawing, so a probe follows its point if
            // the camera changes.
            const QLN::Mat4 pv = QLN::mat4Multiply(camera.getProjection(), camera.getView());
            for (const Vec3& p : points)
            {
                const QLN::Vec4 c = QLN::mat4MultiplyVec4(pv, {p.x, p.y, p.z, 1.0f});
                // Dividing by w gives -1 to 1 on both axes, which is stretched to 0 to 200. The y
                // axis is turned over because probes count from the top: a value of 0.5 lands in
                // row 50, and the origin in the middle at (100, 100).
                drawn.probes.push_back(
                    {int((c.x / c.w + 1.0f) * 0.5f * kSize), int((1.0f - c.y / c.w) * 0.5f * kSize)});
            }
        });
    EXPECT_TRUE(ran);
    return drawn;
}

void expectProbes(QLN::VideoScene::Object3D& object, const Vec3& eye, const std::vector<Probe>& probes)
{
    std::vector<Vec3> points;
    for (const Probe& p : probes)
        points.push_back(p.world);
    const Drawn drawn = draw(object, eye, points);
    // After a timed-out job the pixel list is empty, and this stops the function before pixelAt
    // would index into it.
    ASSERT_EQ(drawn.pixels.size(), std::size_t(kSize * kSize * 4));
    for (std::size_t i = 0; i < probes.size(); ++i)
    {
        const auto at = drawn.probes[i];
        // A probe outside the picture is an error in the test's camera or point, so it fails by
        // number before any pixel is read.
        ASSERT_TRUE(at.x >= 0 && at.x < kSize && at.y >= 0 && at.y < kSize)
            << "probe " << i << " off the target";
        const juce::Colour c = pixelAt(drawn.pixels, kSize, kSize, at.x, at.y);
        const juce::Colour& e = probes[i].colour;
        const int t = probes[i].tolerance;
        EXPECT_NEAR(c.getRed(), e.getRed(), t) << "probe " << i << " at " << at.x << "," << at.y;
        EXPECT_NEAR(c.getGreen(), e.getGreen(), t) << "probe " << i << " at " << at.x << "," << at.y;
        EXPECT_NEAR(c.getBlue(), e.getBlue(), t) << "probe " << i << " at " << at.x << "," << at.y;
    }
}

const std::string kOpaque = vertexColourFragmentShader;
const std::string kRay = vertexRgbaFragmentShader;
} // namespace

TEST(SceneDrawing, AxisLines)
{
    // This context is never attached. The object needs one for its constructor, while the GL calls
    // go to the context that is current in draw's window.
    juce::OpenGLContext context;
    QLN::Line line(context, juce::Colours::red, kOpaque);
    // Seen from +z, the z line runs straight through the middle of the picture, so the origin
    // probe covers all three lines. The point (1, 1, 0) lies off both other axes and must stay
    // background.
    expectProbes(line, {0, 0, 5},
                 {{{0, 0, 0}, juce::Colours::red, 0},
                  {{1, 0, 0}, juce::Colours::red, 0},
                  {{0, -1, 0}, juce::Colours::red, 0},
                  {{1, 1, 0}, kBackground, 0}});
}

TEST(SceneDrawing, FloorGrid)
{
    juce::OpenGLContext context;
    QLN::FloorGrid grid(context, juce::Colours::red, kOpaque);
    // The lines come out grey although red is passed in. Full brightness gives 85, and the lines
    // one unit from the middle have 1 - 0.6 / 10 = 0.94 of that, which is 79.9 and rounds to 80.
    const juce::Colour middle(85, 85, 85), next(80, 80, 80);
    // The half units keep the floor probes away from crossings, where a line of another brightness
    // could win. (2.5, -1, 2.5) is the middle of a cell, and (0, 1.5, 0) is on the vertical line.
    expectProbes(grid, {0, 4, 8},
                 {{{0, -1, 2.5f}, middle, 0},
                  {{2.5f, -1, 0}, middle, 0},
                  {{1, -1, 3.5f}, next, 0},
                  {{-3.5f, -1, -1}, next, 0},
                  {{2.5f, -1, 2.5f}, kBackground, 0},
                  {{0, 1.5f, 0}, middle, 0}});
}

TEST(SceneDrawing, Compass)
{
    juce::OpenGLContext context;
    QLN::Compass compass(context, juce::Colours::yellow, kOpaque);
    // The shaft ends at z = -0.8, so -0.78 checks that it reaches almost to the tip. The camera
    // stands a little to one side of straight above.
    expectProbes(compass, {0, 3, 1},
                 {{{0, -1, -0.4f}, juce::Colours::yellow, 0},
                  {{0, -1, -0.78f}, juce::Colours::yellow, 0},
                  {{0.4f, -1, -0.4f}, kBackground, 0}});
}

TEST(SceneDrawing, Sphere)
{
    juce::OpenGLContext context;
    QLN::Sphere sphere(context, 0.5f, juce::Colours::orange, kOpaque);
    // The second point is 0.49 from the centre, just inside the radius of 0.5, and the third is
    // 0.99 away. Together they bound the size of the sphere.
    expectProbes(sphere, {0, 0, 3},
                 {{{0, 0, 0.5f}, juce::Colours::orange, 0},
                  {{0.4f, 0.2f, 0.2f}, juce::Colours::orange, 0},
                  {{0.7f, 0.7f, 0}, kBackground, 0}});
    // A radius of 0.004 gives no vertices, so initialise and render have to cope with an empty
    // list and leave the background alone.
    QLN::Sphere tiny(context, 0.004f, juce::Colours::orange, kOpaque);
    expectProbes(tiny, {0, 0, 3}, {{{0, 0, 0}, kBackground, 0}});
}

TEST(SceneDrawing, LightRays)
{
    juce::OpenGLContext context;
    QLN::LightRayArrow arrow(context, 0, kRay);
    // Default parameters leave the arrow pointing along -z, with its tip at -0.3. Its ring has
    // radius 0.0625, so the second probe is well outside it.
    arrow.setRay(QLN::DirectivityParameters());
    expectProbes(arrow, {0, 0, 0.5f},
                 {{{0, 0, -0.3f}, Palette::seriesColours[0], 1}, {{0.2f, 0.2f, -0.25f}, kBackground, 0}});

    // Index -1 selects white in place of a series colour.
    QLN::LightRayArrow listener(context, -1, kRay);
    listener.setRay(QLN::DirectivityParameters());
    expectProbes(listener, {0, 0, 0.5f}, {{{0, 0, -0.3f}, juce::Colours::white, 1}});

    // The cone fades from its apex (opaque) to its ring (transparent).
    QLN::LightRayCone cone(context, 1, kRay);
    QLN::DirectivityParameters d;
    d.coverageAngle = 90.0f;
    cone.setRay(d);
    // Rim radius 0.354 and depth -0.707 for a half angle of 45 degrees, the same values the ring
    // geometry gives for 90 degrees.
    const float r = 0.5f * std::sin(0.25f * 3.14159265f), depth = -std::cos(0.25f * 3.14159265f);
    // Seen from z = 1, the line of sight to the point at 0.97 r meets the cone wall about 95 % of
    // the way to the rim. About 5 % opacity is left there, at most 0.05 * 235 = 12 steps from the
    // background, hence the tolerance of 12. At the apex a pixel centre may lie slightly off the
    // tip, so 3 is allowed.
    expectProbes(cone, {0, 0, 1.0f},
                 {{{0, 0, 0}, Palette::seriesColours[1], 3},
                  {{0.97f * r, 0, depth}, kBackground, 12},
                  {{0.6f, 0.6f, depth}, kBackground, 0}});
}

TEST(SceneDrawing, BoxGrid)
{
    juce::OpenGLContext context;
    QLN::BoxGrid box(context, juce::Colours::red, juce::Colours::lightblue, kOpaque);
    // The front face (+z) in the highlight colour, the back face and the dashes in the line colour.
    expectProbes(box, {0, 0, 12},
                 {{{0, 1.46f, 1.95f}, juce::Colours::red, 0},
                  {{2.25f, 0, 1.95f}, juce::Colours::red, 0},
                  {{0, -1.46f, -1.95f}, juce::Colours::lightblue, 0},
                  {{-2.25f, 1.46f, 1.95f + 0.3f}, juce::Colours::lightblue, 0},
                  {{0, 0, 0}, kBackground, 0}});
}

TEST(SceneDrawing, LoudnessHeatmapDarkensQuietDirections)
{
    // Drawn over white: red = 255 (1 - alpha), so alpha 0 leaves 255 and alpha 0.75 leaves 64.
    struct Case
    {
        const char* what;
        float u; // across the view: 0.5 looks along +z (azimuth 0), 0.75 along +x (azimuth 90)
        float v; // down the view: 0.5 is the horizon
        int red;
    };
    // The unused meters point straight down, 90 degrees from the horizon where most probes are
    // taken, so they cannot affect those results even if their levels changed.
    std::vector<QLN::Aed> directions(42, QLN::Aed{0, -90, 1}); // all below, silent
    directions[0] = {0, 0, 1};
    directions[1] = {90, 0, 1};
    std::vector<float> first(42, 0.0f);
    first[1] = 1.0f; // only the meter at azimuth 90 is loud

    GlWindow window(64, 64);
    // Filled on the GL thread and compared only after run has returned.
    std::vector<std::uint8_t> before, loud, shortList;
    const int w = 360, h = 180;
    const bool ran = window.run(
        [&]
        {
            // Target and heat map both live inside the job, so they are also destroyed there, the
            // heat map first.
            OffscreenTarget target(w, h);
            LoudnessHeatmap heatmap;
            const auto drawOnWhite = [&]
            {
                // Each picture starts from a fresh white target, because the heat map only darkens
                // what is already there and the results would otherwise add up.
                target.bind();
                glClearColor(1, 1, 1, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                heatmap.draw();
                glFinish();
                auto pixels = target.read();
                target.unbind();
                return pixels;
            };
            before = drawOnWhite(); // not initialised: nothing drawn
            ASSERT_TRUE(heatmap.initialise(window.context));
            heatmap.setPositions(juce::Array<QLN::Aed>(directions.data(), int(directions.size())));
            heatmap.setLevels(juce::Array<float>(first.data(), int(first.size())));
            loud = drawOnWhite();
            // A short list changes meter 0 only; meter 1 keeps its level.
            heatmap.setLevels(juce::Array<float>({1.0f}));
            shortList = drawOnWhite();
            glDisable(GL_BLEND);
        });
    ASSERT_TRUE(ran);
    // Turns fractions of the view into a pixel: u = 0.75 is column 270 and v = 0.5 row 90. The
    // limits keep a fraction of 1 on the last column or row.
    const auto redAt = [&](const std::vector<std::uint8_t>& pixels, float u, float v)
    { return int(pixelAt(pixels, w, h, std::min(w - 1, int(u * w)), std::min(h - 1, int(v * h))).getRed()); };
    EXPECT_EQ(redAt(before, 0.5f, 0.5f), 255);
    // The falloff 1 - (2 sin(angle / 2))^3 reaches zero at 60 degrees. At 70 degrees the term is
    // 1.147^3 = 1.51, so nothing is left of the loud meter and the full alpha of 0.75 gives 255 *
    // 0.25 = 64.
    const Case loudCases[] = {{"meter at azimuth 90", 0.75f, 0.5f, 255},
                              {"azimuth 0, meter silent", 0.5f, 0.5f, 64},
                              {"70 degrees from the loud meter", 0.75f + 70.0f / 360.0f, 0.5f, 64},
                              {"straight up", 0.3f, 0.01f, 64}};
    for (const Case& c : loudCases)
        EXPECT_NEAR(redAt(loud, c.u, c.v), c.red, 1) << c.what;
    // 30 degrees off the loud meter: falloff 1 - (2 sin 15)^3 = 0.861, alpha 0.75 (1 - 0.861).
    EXPECT_NEAR(redAt(loud, 0.75f + 30.0f / 360.0f, 0.5f), std::lround(255 * (1 - 0.75 * (1 - 0.861))), 3);
    // Meter 0 has become loud and meter 1 has kept its level, so both places are undarkened. Had
    // the short list cleared the later meters, the second value would drop to 64.
    EXPECT_NEAR(redAt(shortList, 0.5f, 0.5f), 255, 1);
    EXPECT_NEAR(redAt(shortList, 0.75f, 0.5f), 255, 1);
}
