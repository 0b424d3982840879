// The 3D panner on the test display (Mesa's software OpenGL), bound to a live spatialiser processor with its
// engine Spatialisers: frames read back from its render thread show the sources, the listener and the
// selected source's directivity, and the camera moves run their frames.
#include <cmath>
#include <mutex>

#include "EditorFixture.h"
#include "GlReadback.h"
#include "editor/Panner3d.h"
#include "ui/constants/Palette.h"

using namespace QLN;
using namespace juce::gl;
using SyntheticInput::pump;

namespace
{
// The panner with a read-back of the next frame it renders.
class CapturingPanner3d : public Panner3d
{
  public:
    using Panner3d::Panner3d;

    void renderOpenGL() override
    {
        Panner3d::renderOpenGL();
        if (!wanted.load())
            return;
        const int w = (int)(getContextWidth() * getContext().getRenderingScale());
        const int h = (int)(getContextHeight() * getContext().getRenderingScale());
        const auto image = readGlFrame(w, h);
        const std::lock_guard<std::mutex> lock(mutex);
        frame = image;
        wanted = false;
    }

    // The next complete frame, read back on the render thread while the message loop runs.
    juce::Image capture()
    {
        wanted = true;
        for (int i = 0; i < 200 && wanted.load(); ++i)
            pump(20);
        const std::lock_guard<std::mutex> lock(mutex);
        return frame;
    }

    int getContextWidth() const { return contextWidth.load(); }
    int getContextHeight() const { return contextHeight.load(); }
    void resized() override
    {
        Panner3d::resized();
        contextWidth = getWidth();
        contextHeight = getHeight();
    }

  private:
    std::atomic<bool> wanted{false};
    std::atomic<int> contextWidth{0}, contextHeight{0};
    std::mutex mutex;
    juce::Image frame;
};

// The scene without the overlay's frame (whose accent line has source 1's colour).
juce::Rectangle<int> sceneArea(const juce::Image& image)
{
    return image.getBounds().reduced(2);
}

double distanceFromOrigin(const Vec3& p)
{
    return std::sqrt((double)p.x * p.x + (double)p.y * p.y + (double)p.z * p.z);
}
} // namespace

class Panner3dTest : public EditorFixture
{
  protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        live->prepare();
        processor.setInputType(8); // seven sources
        for (int i = 0; i < maxSources; ++i)
        {
            model.getSourceParameter(i, SourceParameters::azimuth)
                ->setDenormalisedValue(-150.0f + 50.0f * i, false);
            model.getSourceParameter(i, SourceParameters::distance)->setDenormalisedValue(2.5f, false);
        }
        live->render();
        panner = std::make_unique<CapturingPanner3d>(&model);
        show(*panner, {100, 100, 400, 300});
        ASSERT_TRUE(waitForFrames(3)) << "the panner renders no frames";
    }
    void TearDown() override
    {
        panner.reset();
        EditorFixture::TearDown();
    }

    bool waitForFrames(int frames)
    {
        const int target = panner->getFrameCount() + frames;
        for (int i = 0; i < 500 && panner->getFrameCount() < target; ++i)
            pump(10);
        return panner->getFrameCount() >= target;
    }
    // Until the running move has ended and a frame after it has been drawn (which publishes the camera).
    bool waitUntilIdle()
    {
        for (int i = 0; i < 1000 && panner->isAnimating(); ++i)
            pump(10);
        return !panner->isAnimating() && waitForFrames(2);
    }
    // Reads the model into the panner and waits for frames drawn with it.
    juce::Image frameOf()
    {
        live->render();
        panner->updateScene();
        waitForFrames(2);
        return panner->capture();
    }

    std::unique_ptr<CapturingPanner3d> panner;
};

TEST_F(Panner3dTest, DrawsEverySourceAndTheListener)
{
    const auto image = frameOf();
    ASSERT_TRUE(image.isValid());
    saveImage(image, "panner3d.png");
    EXPECT_TRUE(near(image.getPixelAt(3, 20), juce::Colour(38, 38, 38), 2)) << "the background";
    for (int i = 0; i < maxSources; ++i)
        EXPECT_GT(count(image, sceneArea(image), Palette::seriesColours[(size_t)i], 6), 20)
            << "source " << i + 1;
    // The listener at the origin, which the camera looks at: white in the middle of the view.
    EXPECT_GT(count(image, juce::Rectangle<int>(40, 40).withCentre({200, 150}), juce::Colours::white, 6), 20);
    // The overlay's frame: the accent line along the top.
    EXPECT_TRUE(near(image.getPixelAt(200, 0), Palette::accentBlue, 30));
}

TEST_F(Panner3dTest, OnlyTheSelectedDirectionalSourceShowsItsCone)
{
    model.selectedSource() = 3;
    const auto plain = frameOf();
    auto* toggle = model.getSourceParameter(3, SourceParameters::directionalToggle);
    toggle->setBoolValue(true);
    model.getSourceParameter(3, SourceParameters::directionalCoverageAngle)
        ->setDenormalisedValue(120.0f, false);
    const auto withCone = frameOf();
    saveImage(withCone, "panner3d_directivity.png");
    int changed = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            changed += plain.getPixelAt(x, y) != withCone.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(changed, 200) << "the cone and arrow of source 4";

    // Another source selected: no cone, the picture is the plain one again.
    model.selectedSource() = 1;
    const auto other = frameOf();
    int differing = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            differing += plain.getPixelAt(x, y) != other.getPixelAt(x, y) ? 1 : 0;
    EXPECT_LT(differing, 20);

    // An ambisonic input shows no source spheres, but the selected source's cone still.
    model.selectedSource() = 3;
    processor.setInputType(11);
    const auto ambisonic = frameOf();
    for (int i = 0; i < maxSources; ++i)
        EXPECT_LT(count(ambisonic, sceneArea(ambisonic), Palette::seriesColours[(size_t)i], 2), 5) << i;
    int cone = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            cone += withCone.getPixelAt(x, y) != plain.getPixelAt(x, y) &&
                            ambisonic.getPixelAt(x, y) == withCone.getPixelAt(x, y)
                        ? 1
                        : 0;
    EXPECT_GT(cone, 100);
}

TEST_F(Panner3dTest, ZoomAndRotationAnimateTheCamera)
{
    const Vec3 start = panner->getCameraPosition();
    EXPECT_NEAR(distanceFromOrigin(start), 10.0, 1e-3);
    EXPECT_FALSE(panner->zoomIn()) << "at the closest already";
    const auto near10 = frameOf();
    const int sphereNear = count(near10, sceneArea(near10), Palette::seriesColours[0], 6);

    ASSERT_TRUE(panner->zoomOut());
    EXPECT_FALSE(panner->zoomOut()) << "refused while animating";
    const int framesBefore = panner->getFrameCount();
    const double zoomStart = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_GE(panner->getFrameCount() - framesBefore, 29) << "a zoom takes 30 frames";
    // Frames of the display, also where a swap does not wait for it: not 30 frames as fast as they render.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - zoomStart,
              29.0 * DisplayRateRepainter::framePeriodMs(panner.get()) * 0.8);
    EXPECT_NEAR(distanceFromOrigin(panner->getCameraPosition()), 20.0, 1e-3);
    const auto far20 = frameOf();
    const int sphereFar = count(far20, sceneArea(far20), Palette::seriesColours[0], 6);
    EXPECT_LT(sphereFar * 2, sphereNear) << "twice as far, a quarter of the area";

    panner->requestRotation();
    EXPECT_TRUE(panner->isAnimating());
    ASSERT_TRUE(waitUntilIdle());
    const Vec3 turned = panner->getCameraPosition();
    const double scale = 20.0 / 10.0;
    EXPECT_NEAR(turned.x, start.z * scale, 1e-3);
    EXPECT_NEAR(turned.y, start.y * scale, 1e-3);
    EXPECT_EQ(turned.z, 0.0f);
    saveImage(frameOf(), "panner3d_turned.png");

    panner->requestRotationReset();
    ASSERT_TRUE(waitUntilIdle());
    const Vec3 back = panner->getCameraPosition();
    EXPECT_NEAR(back.x, 0.0, 1e-3);
    EXPECT_NEAR(back.z, start.z * scale, 1e-3);
}

TEST_F(Panner3dTest, TheOverlayLabelsTheFloorDistance)
{
    pump(200);
    const auto overlay = panner->getOverlayImage();
    ASSERT_TRUE(overlay.isValid());
    saveImage(overlay, "panner3d_overlay.png");
    // "-4m" at the left and "4m" at the right, half way down; "Grid Spacing: 1m" on its box at the bottom
    // right.
    const int h = overlay.getHeight(), w = overlay.getWidth();
    auto textPixels = [&](juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += overlay.getPixelAt(x, y).getAlpha() > 100 ? 1 : 0;
        return n;
    };
    EXPECT_GT(textPixels({5, h / 2 - 8, 30, 16}), 10);
    EXPECT_GT(textPixels({w - 35, h / 2 - 8, 30, 16}), 10);
    EXPECT_TRUE(near(overlay.getPixelAt(w - 100, h - 18), juce::Colour(26, 25, 26), 2));
    EXPECT_EQ(textPixels({60, 60, 200, 100}), 0) << "the middle stays clear";
}
