// A whole scene as the 3D views draw it: the video on the inside of the projection sphere (through the shared
// renderer), the floor grid, the compass, a source with its directivity rays, and the loudness heat map over
// the view. The picture is written to scene.png in the build folder for a person to look at.
#include "GlTestSupport.h"
#include "VideoView.h"
#include "renderer/Spatialiser.h"
#include "ui/constants/FragmentShaders.h"
#include "ui/constants/Palette.h"
#include "video/Camera.h"
#include "video/Compass.h"
#include "video/FloorGrid.h"
#include "video/LightRay.h"
#include "video/LoudnessHeatmap.h"
#include "video/Mesh.h"
#include "video/Sphere.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VideoTest;
using namespace juce::gl;

namespace
{

// Builds one complete scene on top of VideoView and turns a single frame of it into a picture. The
// hooks split the work: setUpScene() makes and initialises the objects, drawScene() paints them
// back to front with a fresh camera, and tearDownScene() releases their GL resources. The test
// makes a short video, holds the playback clock at zero, waits until the view has drawn with that
// frame, then checks the pixels for colour and saves them.
class SceneView : public VideoView
{
  public:
    SceneView(std::shared_ptr<QLN::SharedGlRenderer> renderer, int width, int height)
        : VideoView(std::move(renderer), width, height)
    {
    }
    // Closing has to happen here: in the base destructor the overrides and the objects they use
    // would already be gone.
    ~SceneView() override { close(); }

  private:
    void setUpScene() override
    {
        // The stream lives only in this function, so the mesh has to take all it needs in its
        // constructor.
        auto stream = QLN::createProjectionSphereStream();
        sphere = std::make_unique<QLN::Mesh>(*stream, context, QLN::videoSphereFragmentShader);
        // Both calls change the mesh's texture-coordinate list and so come before initialise(). u
        // is mirrored because the picture is seen from inside the sphere.
        sphere->negateTextureV();
        sphere->mirrorTextureU();
        sphere->scale = {30.0f, 30.0f, 30.0f};
        grid = std::make_unique<QLN::FloorGrid>(context, juce::Colours::grey, vertexColourFragmentShader);
        compass = std::make_unique<QLN::Compass>(context, juce::Colours::yellow, vertexColourFragmentShader);
        source = std::make_unique<QLN::Sphere>(context, 0.25f, Palette::seriesColours[4],
                                               vertexColourFragmentShader);
        source->position = {1.0f, -0.3f, -1.0f};
        QLN::DirectivityParameters directivity;
        directivity.orientation = QLN::QLQuat::fromEuler(0.2f, 0.9f, 0.0f);
        directivity.coverageAngle = 70.0f;
        arrow = std::make_unique<QLN::LightRayArrow>(context, 4, vertexRgbaFragmentShader);
        cone = std::make_unique<QLN::LightRayCone>(context, 4, vertexRgbaFragmentShader);
        arrow->setRay(directivity);
        cone->setRay(directivity);
        // The position is copied: moving the source later would not take its rays along.
        arrow->position = cone->position = source->position;
        // An unturned arrow has its tip 0.3 from its origin, so a scale of 3 brings it to 0.9,
        // clear of the source's radius of 0.25.
        arrow->scale = {3.0f, 3.0f, 3.0f};
        cone->scale = {1.5f, 1.5f, 1.5f};
        // All six objects have to exist by now, since objects() only hands out the raw pointers.
        for (QLN::VideoScene::Object3D* o : objects())
            o->initialise();
        grid->setSpacing(10.0f);
        // If this fails, the picture is drawn without the heat map.
        heatmapReady = heatmap.initialise(context);
        juce::Array<QLN::Aed> meters;
        juce::Array<float> levels;
        for (int i = 0; i < LoudnessHeatmap::kNumMeters; ++i)
        {
            // Scatters the meters without random numbers, so that each run gives the same picture.
            // Azimuth runs from -180 to 179 and elevation from -75 to 74; meter 3 gets 411 % 360 -
            // 180 = -129 and 159 % 150 - 75 = -66.
            meters.add({float(i * 137 % 360) - 180.0f, float((i * 53) % 150) - 75.0f, 1.0f});
            // Meters 7, 21, 35 and so on are loud and the rest silent, which gives separate spots.
            levels.add(i % 14 == 7 ? 1.0f : 0.0f);
        }
        heatmap.setPositions(meters);
        heatmap.setLevels(levels);
    }

    void drawScene(juce::uint32 videoTexture) override
    {
        // Made anew for each frame, so it follows the view's current size.
        QLN::Camera camera({float(getWidth()), float(getHeight())}, 75.0f, 0.1f, 100.0f);
        camera.setPosition({0.0f, 0.6f, 3.0f});
        camera.lookAtOrigin();
        camera.update();
        // Without the depth test the sphere, grid and compass simply cover each other in the order
        // of the calls, so the video sphere has to come first.
        glDisable(GL_DEPTH_TEST);
        // The sphere is seen from inside, where culling could remove the very faces that should
        // show.
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, videoTexture);
        sphere->render(camera.getProjection(), camera.getView());
        glBindTexture(GL_TEXTURE_2D, 0);
        grid->render(camera.getProjection(), camera.getView());
        compass->render(camera.getProjection(), camera.getView());
        // With the test off nothing was written to the depth buffer either, so the backdrop cannot
        // hide the source or its rays; they are only sorted among themselves.
        glEnable(GL_DEPTH_TEST);
        source->render(camera.getProjection(), camera.getView());
        cone->render(camera.getProjection(), camera.getView());
        arrow->render(camera.getProjection(), camera.getView());
        if (heatmapReady)
            heatmap.draw();
        // Keeps blending from carrying over into whatever is drawn next.
        glDisable(GL_BLEND);
    }

    // Expects setUpScene() to have run, because each pointer is used without a check.
    void tearDownScene() override
    {
        for (QLN::VideoScene::Object3D* o : objects())
            o->release();
    }

    std::vector<QLN::VideoScene::Object3D*> objects()
    {
        return {sphere.get(), grid.get(), compass.get(), source.get(), arrow.get(), cone.get()};
    }

    std::unique_ptr<QLN::Mesh> sphere;
    std::unique_ptr<QLN::FloorGrid> grid;
    std::unique_ptr<QLN::Compass> compass;
    std::unique_ptr<QLN::Sphere> source;
    std::unique_ptr<QLN::LightRayArrow> arrow;
    std::unique_ptr<QLN::LightRayCone> cone;
    LoudnessHeatmap heatmap;
    bool heatmapReady = false;
};

} // namespace

TEST(SceneScreenshot, VideoSphereGridCompassSourceAndHeatmap)
{
    useTestMediaServer();
    // A constant time keeps the renderer on frame 0, however long the test takes.
    QLN::SharedGlRenderer::setPlaybackClock([] { return 0.0; });
    const juce::File folder = juce::File::createTempFile("video-scene");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File video = folder.getChildFile("scene.mkv");
    juce::ChildProcess ffmpeg;
    // One second of ffmpeg's colourful test pattern, twice as wide as high and stored without
    // loss.
    ASSERT_TRUE(ffmpeg.start(juce::StringArray{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc2=size=1024x512:rate=30", "-t", "1", "-c:v", "ffv1",
                                               "-pix_fmt", "bgra", video.getFullPathName()}));
    ASSERT_TRUE(ffmpeg.waitForProcessToFinish(60000));
    ASSERT_EQ(ffmpeg.getExitCode(), 0u);

    const int width = 640, height = 360;
    {
        // The inner scope ends the view first and the renderer after it, before the clock is reset
        // and the video's folder deleted.
        auto renderer = QLN::getSharedGlRenderer();
        SceneView view(renderer, width, height);
        renderer->loadVideo(video, 0);
        ASSERT_TRUE(pumpUntil([&] { return renderer->getHeldFrameIndex() == 0; }, 10000));
        // A draw may already have been under way when the frame arrived. Waiting for two more
        // makes sure that at least one began afterwards.
        const int drawn = view.draws.load();
        ASSERT_TRUE(pumpUntil(
            [&]
            {
                view.context.triggerRepaint();
                return view.draws.load() > drawn + 1;
            },
            10000));
        const auto pixels = view.lastImage();
        ASSERT_EQ(pixels.size(), std::size_t(width * height * 4));

        juce::Image image(juce::Image::RGB, width, height, false);
        int coloured = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const juce::Colour c = pixelAt(pixels, width, height, x, y);
                image.setPixelAt(x, y, c.withAlpha(1.0f));
                // Greys have a saturation of 0, so neither the clear colour nor a grey grid line
                // counts. A tenth of 640 x 360 is 23040 pixels.
                if (c.getSaturation() > 0.3f)
                    ++coloured;
            }
        // The video shows through: much of the picture is in colour, not the grey clear colour.
        EXPECT_GT(coloured, width * height / 10);
        // juce::FileOutputStream appends to an existing file, so an older picture has to be
        // deleted first.
        juce::File png = juce::File(OMBRA_VIDEO_TEST_OUTPUT).getChildFile("scene.png");
        png.deleteFile();
        juce::FileOutputStream out(png);
        ASSERT_TRUE(out.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    // The clock is shared by the whole process and would otherwise stay fixed for later tests.
    QLN::SharedGlRenderer::setPlaybackClock(nullptr);
    folder.deleteRecursively();
}
