// The camera, the mesh, the scene primitives, the box grid and the heat map: their CPU values, what they
// draw into an off-screen target under Mesa, and that they delete their GL buffers on release.
#include "GlTestSupport.h"
#include "SceneGeometry.h"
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
#include "video/Mesh.h"
#include "video/Sphere.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VideoTest;
using QLN::Vec3;

namespace
{
// Checks each scene object at two levels. Most tests hand the objects a juce::OpenGLContext that
// is attached to nothing, so they can only look at the vertex and colour lists, matrices and
// colours that are computed on the CPU. The last test opens a small window and follows the number
// of live GL buffers through draw, initialise, draw and release, twice for each object. Expected
// colours come from the double-precision helpers below, not from the classes under test, so both
// sides would have to be wrong in the same way to agree.
constexpr double kPi = 3.14159265358979323846;

int byteOf(float channel)
{
    return int(std::lround(channel * 255.0f));
}

/** Hue rotation in double precision: RGB to HSV, hue + turns, back to RGB. */
juce::Colour rotatedHue(juce::Colour c, double turns)
{
    const double r = c.getRed() / 255.0, g = c.getGreen() / 255.0, b = c.getBlue() / 255.0;
    // v is the largest channel and d the spread. The exact comparisons with v below work because v
    // is a copy of one of the three channels.
    const double v = std::max({r, g, b}), m = std::min({r, g, b}), d = v - m;
    // Black has v = 0, and the test avoids dividing by it.
    const double s = v > 0 ? d / v : 0;
    // The hue is counted in sixths of a turn. A grey has no spread and keeps hue 0. In the red
    // case 6 is added before fmod so that blue above green does not go negative: (255, 0, 51)
    // gives -0.2 + 6 = 5.8.
    double h = 0;
    if (d > 0)
        h = v == r ? std::fmod((g - b) / d + 6.0, 6.0) : v == g ? (b - r) / d + 2.0 : (r - g) / d + 4.0;
    // std::fmod keeps the sign of its first argument, so 10 whole turns are added first to keep a
    // backward rotation such as -0.02 turns positive.
    h = std::fmod(h / 6.0 + turns + 10.0, 1.0) * 6.0;
    const int sector = int(h) % 6;
    // p is the lowest channel, q falls and t rises within the sector. Hue 1.5 at full saturation
    // and value is sector 1 with f = 0.5, so row {q, v, p} gives (128, 255, 0).
    const double f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    return juce::Colour(juce::uint8(std::lround(rgb[sector][0] * 255)),
                        juce::uint8(std::lround(rgb[sector][1] * 255)),
                        juce::uint8(std::lround(rgb[sector][2] * 255)));
}

// The tolerance holds for each channel separately, and what names the failing case in a loop.
void expectNearColour(juce::Colour got, juce::Colour expected, int tolerance, const std::string& what)
{
    EXPECT_NEAR(got.getRed(), expected.getRed(), tolerance) << what;
    EXPECT_NEAR(got.getGreen(), expected.getGreen(), tolerance) << what;
    EXPECT_NEAR(got.getBlue(), expected.getBlue(), tolerance) << what;
}

// components is the stride of the list: 3 for the grids, 4 for the rays. A fourth value is ignored
// and the colour comes back opaque. The index is not checked, so callers assert the list size
// first.
juce::Colour listColour(const std::vector<float>& colours, std::size_t vertex, int components)
{
    const float* c = &colours[vertex * std::size_t(components)];
    return juce::Colour(juce::uint8(byteOf(c[0])), juce::uint8(byteOf(c[1])), juce::uint8(byteOf(c[2])));
}

/** Number of live buffer names among the first few hundred. */
int liveBuffers()
{
    // Needs a current GL context. A name from glGenBuffers only counts once it has been bound, so
    // callers draw before they count.
    int count = 0;
    for (juce::uint32 name = 1; name < 512; ++name)
        if (juce::gl::glIsBuffer(name))
            ++count;
    return count;
}

// The grids use this shader with three floats per vertex; the rays use the one below with four,
// the last being alpha.
const std::string kOpaqueShader = vertexColourFragmentShader;
const std::string kRayShader = vertexRgbaFragmentShader;
} // namespace

TEST(Camera, ProjectionAndOrientation)
{
    QLN::Camera camera({100.0f, 50.0f}, 45.0f, 0.1f, 1.1f);
    camera.update();
    // 100 x 50 is an aspect of 2, and 45 degrees is the full vertical angle, hence half of it
    // here. That makes m[1][1] about 2.4142 and m[0][0] half of it, 1.2071.
    const double t = std::tan(22.5 * kPi / 180.0);
    EXPECT_NEAR(camera.getProjection().m[0][0], 1.0 / (2.0 * t), 1e-5);
    EXPECT_NEAR(camera.getProjection().m[1][1], 1.0 / t, 1e-5);

    const QLN::QLQuat q30 = QLN::quatFromEulerRadians({30.0f * QLN::kDegreesToRadians, 0, 0});
    const QLN::QLQuat q90 = QLN::quatFromEulerRadians({0, 90.0f * QLN::kDegreesToRadians, 0});
    for (const bool local : {true, false})
    {
        // Setting the rotation starts each pass from the same 30 degrees, otherwise the second
        // pass would build on the first.
        camera.setRotationDegrees({30.0f, 0.0f, 0.0f});
        camera.rotateDegrees(0.0f, 90.0f, 0.0f, local);
        // A local turn is multiplied on the right, a global one on the left. The two products
        // differ, so swapped cases would fail.
        const QLN::QLQuat expected = local ? QLN::quatMultiply(q30, q90) : QLN::quatMultiply(q90, q30);
        // Components are compared directly, so the sign of the quaternion matters too, although q
        // and -q are the same rotation. The orientation is read without a call to update().
        EXPECT_NEAR(camera.getOrientation().x, expected.x, 1e-6) << local;
        EXPECT_NEAR(camera.getOrientation().y, expected.y, 1e-6) << local;
        EXPECT_NEAR(camera.getOrientation().z, expected.z, 1e-6) << local;
        EXPECT_NEAR(camera.getOrientation().w, expected.w, 1e-6) << local;
    }

    // Looking at the origin from anywhere puts the origin straight ahead (down -z) at its distance.
    for (const Vec3& position : {Vec3{0, 0, 5}, Vec3{3, 4, 0}, Vec3{-2, 1, -6}})
    {
        camera.setPosition(position);
        camera.lookAtOrigin();
        camera.update();
        // With w = 1 the view's translation applies as well. For (3, 4, 0) the result is (0, 0,
        // -5).
        const QLN::Vec4 origin = QLN::mat4MultiplyVec4(camera.getView(), {0, 0, 0, 1});
        const double distance =
            std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
        EXPECT_NEAR(origin.x, 0.0, 1e-5);
        EXPECT_NEAR(origin.y, 0.0, 1e-5);
        EXPECT_NEAR(origin.z, -distance, 1e-5);
    }
}

TEST(Object3D, RenderComposesTranslationRotationAndScale)
{
    // The smallest concrete object: it touches no GL and counts draws, so the test sees render()
    // set model and mvp and call draw() exactly once.
    struct Probe : QLN::VideoScene::Object3D
    {
        void initialise() override {}
        void release() override {}
        void draw() override { ++draws; }
        int draws = 0;
    } probe;
    probe.position = {1, 2, 3};
    probe.rotation = QLN::quatFromEulerRadians({0, float(kPi / 2), 0});
    probe.scale = {2, 2, 2};
    QLN::Mat4 projection;
    // Only x is halved, which makes the projection's share visible in mvp apart from the view's.
    projection.m[0][0] = 0.5f;
    probe.render(projection, QLN::mat4Translate(QLN::Mat4(), {0, 0, -10}));
    EXPECT_EQ(probe.draws, 1);
    // (1, 0, 0) scaled to 2, turned a quarter about y to (0, 0, -2), moved to (1, 2, 1).
    const QLN::Vec4 p = QLN::mat4MultiplyVec4(probe.model, {1, 0, 0, 1});
    // Moving before turning would have given (3, 2, -3), so these three values also fix the order.
    EXPECT_NEAR(p.x, 1, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    EXPECT_NEAR(p.z, 1, 1e-5);
    // The model puts the point at (1, 2, 1); the view takes 10 from z, giving -9, and the
    // projection halves x to 0.5.
    const QLN::Vec4 c = QLN::mat4MultiplyVec4(probe.mvp, {1, 0, 0, 1});
    EXPECT_NEAR(c.x, 0.5, 1e-5);
    EXPECT_NEAR(c.z, -9, 1e-5);
}

TEST(Mesh, BuiltInSphereAndTextureCoordinates)
{
    juce::OpenGLContext context;
    auto stream = QLN::createProjectionSphereStream();
    QLN::Mesh sphere(*stream, context, QLN::videoSphereFragmentShader);
    EXPECT_TRUE(sphere.isLoaded());
    // One entry per vertex in each of the three lists; 48384 is 3 x 16128, so it divides into
    // whole triangles.
    EXPECT_EQ(sphere.positions.size(), 48384u);
    EXPECT_EQ(sphere.normals.size(), 48384u);
    EXPECT_EQ(sphere.textureCoords.size(), 48384u);

    // One triangle whose three corners share a single texture coordinate and normal; OBJ indices
    // start at 1.
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
    // The false means the stream does not copy the text, so obj has to outlive it.
    juce::MemoryInputStream text(obj.data(), obj.size(), false);
    QLN::Mesh mesh(text, context, QLN::videoSphereFragmentShader);
    ASSERT_TRUE(mesh.isLoaded());
    mesh.negateTextureV();
    mesh.mirrorTextureU();
    // Mirroring takes u to 1 - u, so 0.25 becomes 0.75, while v only changes sign: 0.75 becomes
    // -0.75, not 0.25.
    EXPECT_FLOAT_EQ(mesh.textureCoords[0].u, 0.75f);
    EXPECT_FLOAT_EQ(mesh.textureCoords[0].v, -0.75f);

    const std::string faceless = "v 0 0 0\nvt 0 0\nvn 0 0 1\n";
    juce::MemoryInputStream noFaces(faceless.data(), faceless.size(), false);
    // The text has a vertex, a texture coordinate and a normal but no f line, which is enough for
    // the mesh to count as not loaded.
    QLN::Mesh empty(noFaces, context, QLN::videoSphereFragmentShader);
    EXPECT_FALSE(empty.isLoaded());
    // Neither draws nor initialises without faces; neither touches GL before initialise.
    empty.initialise();
    empty.draw();
    mesh.draw();
}

TEST(FloorGrid, GreysFadeOutwardsAndTheCountStays86)
{
    juce::OpenGLContext context;
    QLN::FloorGrid grid(context, juce::Colours::red, kOpaqueShader);
    // Before initialise the lists are built on the CPU only.
    for (const float spacing : {5.0f, 20.0f, 10.0f})
    {
        grid.setSpacing(spacing);
        EXPECT_EQ(grid.getSpacing(), spacing);
        // 86 is 21 lines of four vertices plus two more. Checking it after each change shows that
        // setSpacing() replaces the lists instead of adding to them.
        ASSERT_EQ(grid.getVertices().size(), 86u);
        ASSERT_EQ(grid.getColours().size(), 86u * 3);
    }
    const auto& colours = grid.getColours();
    for (int k = 0; k <= 20; ++k)
    {
        const int expected = k == 10 ? 85 : (k == 9 || k == 11) ? 80 : (k == 0 || k == 20) ? 34 : -1;
        if (expected < 0)
            continue;
        for (int i = 0; i < 4; ++i)
        {
            // Line k owns vertices 4k to 4k + 3, so the middle line is 40 to 43.
            const juce::Colour c = listColour(colours, std::size_t(k * 4 + i), 3);
            EXPECT_EQ(c.getRed(), expected) << "k " << k;
            EXPECT_EQ(c.getGreen(), expected) << "k " << k;
            EXPECT_EQ(c.getBlue(), expected) << "k " << k;
        }
    }
    // The last of the two vertices after the 84 of the lines has the grey of the middle.
    EXPECT_EQ(listColour(colours, 85, 3).getRed(), 85);
}

TEST(LightRay, ColoursAndOrientation)
{
    juce::OpenGLContext context;
    for (const float level : {1.0f, 0.2f, 51.0f})
    {
        // Index -1 has no series colour: the arrow is white whatever the level, even at levels
        // that turn the hue of the others.
        QLN::LightRayArrow listener(context, -1, kRayShader);
        QLN::DirectivityParameters d;
        d.effectLevel = level;
        listener.setRay(d);
        EXPECT_EQ(listener.getColour(), juce::Colours::white) << level;
    }
    for (int index = 0; index < 7; ++index)
    {
        QLN::LightRayCone cone(context, index, kRayShader);
        EXPECT_EQ(cone.getColour(), Palette::seriesColours[std::size_t(index)]);
        QLN::DirectivityParameters d;
        for (const float level : {0.0f, 0.5f, 26.0f, 51.0f})
        {
            d.effectLevel = level;
            // The same cone goes through all levels, so the hue has to be turned from the palette
            // colour each time and not from the previous result. The turn is (level - 1) / 50:
            // -0.02 at level 0, half a turn at 26 and a full one, back to the palette colour, at
            // 51.
            cone.setRay(d);
            expectNearColour(cone.getColour(),
                             rotatedHue(Palette::seriesColours[std::size_t(index)], (level - 1.0) / 50.0), 1,
                             "index " + std::to_string(index) + " level " + std::to_string(level));
        }
    }

    // Yaw negated, pitch kept, roll dropped.
    QLN::LightRayArrow arrow(context, 3, kRayShader);
    QLN::DirectivityParameters d;
    d.orientation = QLN::QLQuat::fromEuler(0.2f, 0.5f, 0.1f);
    d.effectLevel = 0.4f;
    d.coverageAngle = 90.0f;
    arrow.setRay(d);
    // Read back from the quaternion instead of using 0.2 and 0.5, so that the expected values
    // carry the same float rounding as the ray's.
    const QLN::Vector3 euler = QLN::QLQuat::toEuler(d.orientation);
    EXPECT_FLOAT_EQ(arrow.getYaw(), -euler.y);
    EXPECT_FLOAT_EQ(arrow.getPitch(), euler.x);
    EXPECT_FLOAT_EQ(arrow.getEffectLevel(), 0.4f);
    // Builds the lists from the last setRay(), without GL.
    arrow.computeFan();
    ASSERT_EQ(arrow.getVertices().size(), 10u);
    ASSERT_EQ(arrow.getColours().size(), 40u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(arrow.getColours()[i * 4 + 3], 1.0f);

    QLN::LightRayCone cone(context, 1, kRayShader);
    cone.setRay(d);
    cone.computeFan();
    ASSERT_EQ(cone.getVertices().size(), 42u);
    // The cone is opaque at its first vertex and fully transparent at the others, so it fades out
    // along its length. The arrow above is opaque throughout.
    EXPECT_EQ(cone.getColours()[3], 1.0f);
    for (std::size_t i = 1; i < 42; ++i)
        EXPECT_EQ(cone.getColours()[i * 4 + 3], 0.0f);
    // Half of the 90 degree coverage is 45, giving 0.5 x 0.7071 = 0.3536. The pitch set above
    // leaves no trace in this value: the ring is held unturned.
    EXPECT_NEAR(cone.getRing()[10].y, 0.5 * std::sin(kPi / 4), 1e-6);

    // Unturned, the arrow's tip is at (0, 0, -0.3) and its ring at z = -0.25.
    QLN::LightRayArrow straight(context, 0, kRayShader);
    straight.setRay(QLN::DirectivityParameters());
    straight.computeFan();
    const auto& v = straight.getVertices();
    // Vertex 0 is the tip and the rest form the ring, 0.05 behind it.
    EXPECT_NEAR(v[0].z, -0.3, 1e-7);
    EXPECT_NEAR(v[0].x, 0.0, 1e-7);
    for (std::size_t i = 1; i < v.size(); ++i)
        EXPECT_NEAR(v[i].z, -0.25, 1e-7);
}

TEST(BoxGrid, GeometryAndColoursWithoutAContext)
{
    juce::OpenGLContext context;
    QLN::BoxGrid box(context, juce::Colour(255, 0, 0), juce::Colour(0, 0, 255), kOpaqueShader);
    EXPECT_EQ(box.getVertices().size(), 8024u);
    // Sizing before initialise builds the lists without touching GL.
    box.setSize(5.0f);
    // Still 8024 after a second build, so the lists were replaced and not appended to.
    ASSERT_EQ(box.getVertices().size(), 8024u);
    ASSERT_EQ(box.getColours().size(), 8024u * 3);
    // Half the size factor shows in the first corner: -5 x 0.225 = -1.125.
    EXPECT_NEAR(box.getVertices()[0].x, -5.0f * 0.225f, 1e-6);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(listColour(box.getColours(), i, 3), juce::Colour(255, 0, 0));
    // The first vertex after the change of colour, one further on and the last.
    for (std::size_t i : {std::size_t(8), std::size_t(100), std::size_t(8023)})
        EXPECT_EQ(listColour(box.getColours(), i, 3), juce::Colour(0, 0, 255));
}

TEST(SceneGl, ObjectsDeleteTheirBuffersOnRelease)
{
    GlWindow window(64, 64);
    bool ran = window.run(
        [&]
        {
            juce::OpenGLContext& context = window.context;
            auto stream = QLN::createProjectionSphereStream();
            // Held by base class, so one loop can drive all of them; the name goes into the
            // failure message.
            std::vector<std::pair<std::string, std::unique_ptr<QLN::VideoScene::Object3D>>> objects;
            objects.emplace_back(
                "mesh", std::make_unique<QLN::Mesh>(*stream, context, QLN::videoSphereFragmentShader));
            objects.emplace_back(
                "grid", std::make_unique<QLN::FloorGrid>(context, juce::Colours::grey, kOpaqueShader));
            objects.emplace_back("compass",
                                 std::make_unique<QLN::Compass>(context, juce::Colours::grey, kOpaqueShader));
            objects.emplace_back("line",
                                 std::make_unique<QLN::Line>(context, juce::Colours::grey, kOpaqueShader));
            objects.emplace_back(
                "sphere", std::make_unique<QLN::Sphere>(context, 0.1f, juce::Colours::grey, kOpaqueShader));
            objects.emplace_back("arrow", std::make_unique<QLN::LightRayArrow>(context, 0, kRayShader));
            objects.emplace_back("cone", std::make_unique<QLN::LightRayCone>(context, 0, kRayShader));
            objects.emplace_back("box", std::make_unique<QLN::BoxGrid>(context, juce::Colours::red,
                                                                       juce::Colours::grey, kOpaqueShader));
            // A baseline, because the context may already own buffers of its own.
            const int before = liveBuffers();
            for (auto& [name, object] : objects)
            {
                object->draw(); // before initialise: nothing is drawn and nothing breaks
                object->initialise();
                object->draw(); // the rays fill their buffers when they draw
                // Two buffers for every object, counted after the draw because the rays create
                // theirs no sooner.
                EXPECT_EQ(liveBuffers(), before + 2) << name;
                object->release();
                EXPECT_EQ(liveBuffers(), before) << name;
                // Initialised again, it builds everything again; released again, nothing is left.
                object->initialise();
                object->draw();
                EXPECT_EQ(liveBuffers(), before + 2) << name;
                object->release();
                EXPECT_EQ(liveBuffers(), before) << name;
            }
            {
                // The inner scope destroys the heat map while the context is still current, and
                // the count after it checks the destructor.
                LoudnessHeatmap heatmap;
                heatmap.draw(); // before initialise
                ASSERT_TRUE(heatmap.initialise(context));
                heatmap.draw(); // makes the texture-coordinate buffer
                EXPECT_EQ(liveBuffers(), before + 2);
                // A second initialise drops both old buffers and makes one; the other comes with
                // the next draw. Leftovers would push the count above before + 1.
                ASSERT_TRUE(heatmap.initialise(context));
                EXPECT_EQ(liveBuffers(), before + 1);
            }
            EXPECT_EQ(liveBuffers(), before);
        });
    // Without this the test would pass even if the window never ran the checks.
    EXPECT_TRUE(ran);
}
