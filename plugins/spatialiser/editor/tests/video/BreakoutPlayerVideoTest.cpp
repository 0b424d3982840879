// The breakout player drawing a real video: a lossless test video made with ffmpeg, decoded by the media
// server library into the process's renderer, and the player's pixels read back from the test display.
#include <cmath>

#include <gtest/gtest.h>

#include "GlTestSupport.h"
#include "MediaServerLibrary.h"
#include "editor/BreakoutPlayer.h"

namespace
{
using QLN::BreakoutPlayer;

class BreakoutPlayerVideoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        VideoTest::useTestMediaServer();
        QLN::SharedGlRenderer::setPlaybackClock([] { return 0.5; });
        folder = juce::File::createTempFile("breakout-video");
        ASSERT_TRUE(folder.createDirectory());
        video = folder.getChildFile("test.mkv");
        ASSERT_TRUE(VideoTest::makeTestVideo(video, 2));
    }
    void TearDown() override
    {
        QLN::SharedGlRenderer::setPlaybackClock(nullptr);
        QLN::setMediaServerLibraryPath({});
        folder.deleteRecursively();
    }

    // The test display's picture, also kept beside the test binary under `name` for looking at.
    juce::Image screen(const juce::String& name)
    {
        const auto file = juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile(name);
        juce::ChildProcess import;
        if (!import.start(juce::StringArray{"/usr/bin/import", "-window", "root", file.getFullPathName()}))
            return {};
        import.waitForProcessToFinish(10000);
        return juce::ImageFileFormat::loadFrom(file);
    }

    juce::File folder, video;
};

bool near(juce::Colour c, juce::Colour expected, float scale)
{
    const auto close = [&](juce::uint8 a, juce::uint8 b)
    { return std::abs((float)a - (float)b * scale) <= 6.0f; };
    return close(c.getRed(), expected.getRed()) && close(c.getGreen(), expected.getGreen()) &&
           close(c.getBlue(), expected.getBlue());
}

TEST_F(BreakoutPlayerVideoTest, TheFlatViewShowsTheFrameUnderItsOverlayAndTheSphereShowsIt)
{
    auto renderer = QLN::getSharedGlRenderer();
    renderer->loadVideo(video, 0);
    BreakoutPlayer player;
    player.setBounds(0, 0, 512, 256);
    player.addToDesktop(0);
    player.setVisible(true);
    player.setProjection(2);
    ASSERT_TRUE(
        VideoTest::pumpUntil([&] { return renderer->getHeldFrameIndex() >= 0 && player.isReady(); }, 15000));

    // The flat frame is the video's 256 x 128 picture twice as large; the overlay darkens it by
    // 0.7 x opacity / 100.
    struct Case
    {
        float opacity, scale;
    };
    for (const auto c : {Case{0.0f, 1.0f}, Case{40.0f, 0.72f}, Case{100.0f, 0.3f}, Case{250.0f, 0.3f}})
    {
        SCOPED_TRACE(c.opacity);
        player.setOpacity(c.opacity);
        VideoTest::pumpUntil([] { return false; }, 400);
        const auto image = screen("breakout_flat_" + juce::String((int)c.opacity) + ".png");
        ASSERT_TRUE(image.isValid());
        const auto origin = player.getScreenPosition();
        const auto left = image.getPixelAt(origin.x + 2 * 64, origin.y + 2 * 80);
        const auto right = image.getPixelAt(origin.x + 2 * 192, origin.y + 2 * 100);
        EXPECT_TRUE(near(left, VideoTest::kLeftColour, c.scale)) << left.toDisplayString(false);
        EXPECT_TRUE(near(right, VideoTest::kRightColour, c.scale)) << right.toDisplayString(false);
    }

    // The 360 view, looking at the frame's centre from inside the sphere: the frame's left half on the left
    // of the view, its right half on the right, without the overlay.
    player.setOpacity(100.0f);
    player.setProjection(1);
    VideoTest::pumpUntil([] { return false; }, 400);
    const auto image = screen("breakout_360.png");
    ASSERT_TRUE(image.isValid());
    const auto origin = player.getScreenPosition();
    const auto left = image.getPixelAt(origin.x + 256 - 60, origin.y + 128);
    const auto right = image.getPixelAt(origin.x + 256 + 60, origin.y + 128);
    EXPECT_TRUE(near(left, VideoTest::kLeftColour, 1.0f)) << left.toDisplayString(false);
    EXPECT_TRUE(near(right, VideoTest::kRightColour, 1.0f)) << right.toDisplayString(false);
}
} // namespace
