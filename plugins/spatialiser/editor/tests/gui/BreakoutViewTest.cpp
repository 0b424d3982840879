// The breakout view and its window on the test display: the sizes each projection keeps, the toolbar, the
// keys that turn the player, the opacity popup, the close button, the state it saves with the renderer, and
// the window shown and closed many times through the process's renderer.
#include <algorithm>
#include <cmath>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "LiveSpatialiser.h"
#include "MediaServerLibrary.h"
#include "SyntheticInput.h"
#include "editor/BreakoutPlayer.h"
#include "editor/BreakoutView.h"
#include "editor/BreakoutWindow.h"
#include "spatialiser/SourceParameters.h"
#include "testsupport/TempFolder.h"
#include "video/GlObjectCount.h"
#include "video/SharedGlRenderer.h"

// A namespace of its own: the test sources are compiled as one unit.
namespace breakout_view_test
{
using guitest::pumpUntil;
using guitest::threadCount;
using QLN::BreakoutView;
using QLN::BreakoutWindow;
using QLN::SharedGlRenderer;
using SyntheticInput::pump;

juce::Point<int> sizeOf(const juce::Component& c)
{
    return {c.getWidth(), c.getHeight()};
}

void clickAt(juce::Point<int> screen)
{
    SyntheticInput::moveTo(screen);
    pump(30);
    SyntheticInput::press();
    pump(30);
    SyntheticInput::release();
    pump(60);
}

// The renderer of this process builds the real view and window while a test runs.
class BreakoutViewTest : public ViewFixture
{
  protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        QLN::installBreakoutFactories();
    }
    void TearDown() override
    {
        SharedGlRenderer::setBreakoutViewFactory({}, {});
        ViewFixture::TearDown();
    }

    // The process's renderer with its window shown; the view it made.
    static BreakoutView& showThroughRenderer(SharedGlRenderer& renderer)
    {
        renderer.setWindowVisible(true);
        auto* view = dynamic_cast<BreakoutView*>(renderer.getBreakoutView());
        EXPECT_NE(view, nullptr);
        // The player has drawn in its context, which then shares the renderer's (hiding the window before
        // that is tested on its own, below).
        EXPECT_TRUE(pumpUntil([&] { return view->getPlayer().getRenderedFrames() > 0; }));
        pump(100);
        return *view;
    }
};

TEST_F(BreakoutViewTest, EachProjectionKeepsItsOwnSizeAndShape)
{
    BreakoutView view;
    EXPECT_EQ(sizeOf(view), juce::Point<int>(957, 957));
    EXPECT_EQ(view.getProjection(), 1);
    // The 360 view has neither opacity nor grid.
    EXPECT_FALSE(view.getOpacityButton().isEnabled());
    EXPECT_FALSE(view.getGridButton().isEnabled());
    EXPECT_TRUE(view.getHeadsetButton().isEnabled());
    // The loudness button is never placed.
    EXPECT_EQ(view.getLoudnessButton().getParentComponent(), nullptr);
    EXPECT_TRUE(view.getCloseButton().getToggleState());

    auto window = std::make_unique<BreakoutWindow>([](BreakoutWindow*) {});
    window->setContentNonOwned(&view, true);
    window->setVisible(true);
    pump(200);
    EXPECT_EQ(window->getName(), "Ombra Player");
    EXPECT_TRUE(window->isAlwaysOnTop());

    // "Global Equirect" without a stored size: 0 x 0 is asked for, which becomes 650 x 300, then 2:1.
    view.getHeader().viewCombo.setSelectedId(2, juce::sendNotificationSync);
    pump(100);
    EXPECT_EQ(view.getProjection(), 2);
    EXPECT_EQ(sizeOf(view), juce::Point<int>(650, 325));
    EXPECT_TRUE(view.getOpacityButton().isEnabled());
    EXPECT_TRUE(view.getGridButton().isEnabled());
    EXPECT_EQ(view.getPlayer().getProjection(), 2);

    struct Case
    {
        int projection, w, h, expectedW, expectedH;
    };
    for (const auto c : {
             Case{2, 1000, 700, 1000, 500}, // the flat view keeps 2:1
             Case{2, 800, 100, 800, 400},   // too low: at least 300, then 2:1 again
             Case{2, 300, 200, 650, 325},   // too small: 650 x 300, then 2:1
             Case{1, 300, 200, 650, 300},   // the 360 view has any shape of at least 650 x 300
             Case{1, 700, 900, 700, 900},
         })
    {
        SCOPED_TRACE(juce::String(c.projection) + ": " + juce::String(c.w) + " x " + juce::String(c.h));
        view.setProjection(c.projection);
        view.setSize(c.w, c.h);
        EXPECT_EQ(sizeOf(view), juce::Point<int>(c.expectedW, c.expectedH));
    }

    // Switching back and forth gives each view its last size, through the selector as a user would.
    view.getHeader().viewCombo.setSelectedId(2, juce::sendNotificationSync);
    pump(100);
    EXPECT_EQ(sizeOf(view), juce::Point<int>(650, 325));
    view.setSize(1200, 600);
    view.getHeader().viewCombo.setSelectedId(1, juce::sendNotificationSync);
    pump(100);
    EXPECT_EQ(sizeOf(view), juce::Point<int>(700, 900));
    EXPECT_FALSE(view.getOpacityButton().isEnabled());
    view.getHeader().viewCombo.setSelectedId(2, juce::sendNotificationSync);
    pump(100);
    EXPECT_EQ(sizeOf(view), juce::Point<int>(1200, 600));
    // The window follows its content.
    EXPECT_EQ(window->getContentComponent()->getWidth(), 1200);

    // The frame around the player: the player's area less the border, the toolbar beside it.
    const auto player = view.getPlayer().getBounds();
    EXPECT_EQ(player, juce::Rectangle<int>(16, 61, 1200 - 85 - 2, 600 - 60 - 15 - 2));
    EXPECT_EQ(view.getCloseButton().getBounds(), juce::Rectangle<int>(1200 - 55, 0, 40, 60));
    EXPECT_EQ(view.getHeader().headTrackingCombo.getBounds(), juce::Rectangle<int>(155, 20, 125, 25));
    window->clearContentComponent();
}

TEST_F(BreakoutViewTest, TheStateHoldsEachSizeAndTheProjection)
{
    juce::XmlElement saved("QLN_Tessaura_SPAT");
    {
        auto renderer = QLN::getSharedGlRenderer();
        auto& view = showThroughRenderer(*renderer);
        view.setProjection(2);
        view.setSize(1024, 512);
        pump(100);
        renderer->saveState(saved);
        renderer->setWindowVisible(false);
    }
    EXPECT_EQ(QLN::findSharedGlRenderer(), nullptr) << "the view must not keep the renderer alive";
    EXPECT_EQ(saved.getIntAttribute("EquiWidth"), 1024);
    EXPECT_EQ(saved.getIntAttribute("EquiHeight"), 512);
    EXPECT_EQ(saved.getIntAttribute("SphericalWidth"), 957);
    EXPECT_EQ(saved.getIntAttribute("SphericalHeight"), 957);
    EXPECT_EQ(saved.getIntAttribute("windowProj"), 2);
    EXPECT_TRUE(saved.hasAttribute("windowVisible"));
    EXPECT_TRUE(saved.hasAttribute("windowX"));

    // A new process's renderer: the window comes back hidden, with the view at its equirectangular size.
    {
        auto renderer = QLN::getSharedGlRenderer();
        renderer->restoreState(saved);
        ASSERT_NE(renderer->getWindow(), nullptr);
        EXPECT_FALSE(renderer->isWindowVisible());
        auto* view = dynamic_cast<BreakoutView*>(renderer->getBreakoutView());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getProjection(), 2);
        EXPECT_EQ(sizeOf(*view), juce::Point<int>(1024, 512));
        view->setProjection(1);
        EXPECT_EQ(sizeOf(*view), juce::Point<int>(957, 957));
    }

    // Without "windowProj": projection 0, the selector shows "View", opacity and grid stay disabled.
    BreakoutView view;
    pump(100);
    juce::XmlElement old("QLN_Tessaura_SPAT");
    old.setAttribute("EquiWidth", 800);
    old.setAttribute("EquiHeight", 400);
    view.restoreState(old);
    pump(100);
    EXPECT_EQ(view.getProjection(), 0);
    EXPECT_EQ(view.getPlayer().getProjection(), 0);
    EXPECT_EQ(view.getHeader().viewCombo.getSelectedId(), 0);
    EXPECT_FALSE(view.getOpacityButton().isEnabled());
    EXPECT_FALSE(view.getGridButton().isEnabled());
    EXPECT_EQ(sizeOf(view), juce::Point<int>(800, 400));
    view.getHeader().viewCombo.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(view.getProjection(), 1);
    // No spherical size was restored: the 360 view takes the equirectangular one.
    EXPECT_EQ(sizeOf(view), juce::Point<int>(800, 400));
}

TEST_F(BreakoutViewTest, TheCloseButtonHidesTheWindowAndIsOnAgainWhenItComesBack)
{
    if (!SyntheticInput::available())
        GTEST_SKIP() << "no XTest on this display";
    auto renderer = QLN::getSharedGlRenderer();
    int changes = 0;
    struct Counter : juce::ChangeListener
    {
        int& n;
        explicit Counter(int& count) : n(count) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++n; }
    } counter(changes);
    renderer->addChangeListener(&counter);

    auto& view = showThroughRenderer(*renderer);
    ASSERT_TRUE(renderer->isWindowVisible());
    ASSERT_NE(dynamic_cast<BreakoutWindow*>(renderer->getWindow()), nullptr);
    auto& close = view.getCloseButton();
    ASSERT_TRUE(close.isShowing());
    changes = 0;
    clickAt(close.getScreenBounds().getCentre());
    // The change message comes asynchronously, after the window has gone.
    EXPECT_TRUE(pumpUntil([&] { return !renderer->isWindowVisible() && changes >= 1; }));
    EXPECT_FALSE(renderer->isWindowVisible());
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(close.getToggleState());

    renderer->setWindowVisible(true);
    pump(200);
    EXPECT_TRUE(renderer->isWindowVisible());
    EXPECT_TRUE(close.getToggleState());

    // The title bar's close button does the same.
    renderer->getWindow()->closeButtonPressed();
    EXPECT_FALSE(renderer->isWindowVisible());
    renderer->removeChangeListener(&counter);
}

TEST_F(BreakoutViewTest, KeysTurnThePlayerInMouseMode)
{
    if (!SyntheticInput::available())
        GTEST_SKIP() << "no XTest on this display";
    auto renderer = QLN::getSharedGlRenderer();
    auto& view = showThroughRenderer(*renderer);
    auto& player = view.getPlayer();
    auto& shell = player.getShellClient();
    SyntheticInput::moveTo(player.getScreenBounds().getCentre());
    // The window takes the focus once the X server has it on screen.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            if (!view.hasKeyboardFocus(true))
                view.grabKeyboardFocus();
            return view.hasKeyboardFocus(true);
        }));

    const float half = 1.0f * juce::MathConstants<float>::pi / 180.0f; // half of 2 degrees
    struct Case
    {
        unsigned long key;
        float x, y; // the camera's turn after the key, from the reset orientation
    };
    for (const auto c : {Case{XK_a, 0.0f, std::sin(half)}, Case{XK_d, 0.0f, -std::sin(half)},
                         Case{XK_w, std::sin(half), 0.0f}, Case{XK_s, -std::sin(half), 0.0f}})
    {
        SCOPED_TRACE((int)c.key);
        SyntheticInput::typeKey(XK_r);
        ASSERT_TRUE(pumpUntil([&] { return player.getCameraOrientation().w == 1.0f; }));
        SyntheticInput::typeKey(c.key);
        ASSERT_TRUE(pumpUntil([&] { return player.getCameraOrientation().w != 1.0f; }));
        const auto q = player.getCameraOrientation();
        EXPECT_NEAR(q.x, c.x, 1e-4f);
        EXPECT_NEAR(q.y, c.y, 1e-4f);
        EXPECT_NEAR(q.w, std::cos(half), 1e-4f);
        // Written into the shell as the listener's orientation.
        const auto listener = shell.getListenerQuat();
        const auto expected = QLN::BreakoutPlayer::cameraToListener(q);
        EXPECT_FLOAT_EQ(listener.x, expected.x);
        EXPECT_FLOAT_EQ(listener.y, expected.y);
        EXPECT_FLOAT_EQ(listener.w, expected.w);
    }
    // Other keys are not the view's.
    EXPECT_FALSE(view.keyPressed(juce::KeyPress('x')));

    // With another head-tracking source the keys turn nothing.
    SyntheticInput::typeKey(XK_r);
    ASSERT_TRUE(pumpUntil([&] { return player.getCameraOrientation().w == 1.0f; }));
    shell.setListenerQuat({0.0f, 0.0f, 0.0f, 1.0f});
    player.setMouseControl(false);
    ASSERT_TRUE(pumpUntil([&] { return player.getCameraOrientation().w == -1.0f; }));
    SyntheticInput::typeKey(XK_a);
    pump(200);
    EXPECT_EQ(shell.getListenerQuat().w, 1.0f);
    EXPECT_EQ(shell.getListenerQuat().y, 0.0f);
    player.setMouseControl(true);
    renderer->setWindowVisible(false);
}

TEST_F(BreakoutViewTest, APressOutsideTheOpacityPopupClosesIt)
{
    if (!SyntheticInput::available())
        GTEST_SKIP() << "no XTest on this display";
    auto renderer = QLN::getSharedGlRenderer();
    auto& view = showThroughRenderer(*renderer);
    view.setProjection(2);
    view.setSize(1000, 500);
    pump(200);
    auto& button = view.getOpacityButton();
    auto& popup = view.getPlayer().getOpacityPopup();

    const auto open = [&] { return popup.isVisible() && button.getToggleState(); };
    const auto closed = [&] { return !popup.isVisible() && !button.getToggleState(); };
    clickAt(button.getScreenBounds().getCentre());
    ASSERT_TRUE(pumpUntil(open));

    // Presses on the popup leave it open; the slider sets the player's opacity.
    clickAt(popup.getScreenBounds().getCentre());
    pump(300);
    EXPECT_TRUE(open());
    view.getPlayer().getOpacitySlider().setValue(75.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(view.getPlayer().getOpacity(), 75.0f);

    // A press elsewhere in the view closes it and switches the button off.
    clickAt(view.getHeader().logo.getScreenBounds().getCentre());
    EXPECT_TRUE(pumpUntil(closed));

    // Clicking the button again opens it, and again closes it (far enough apart not to be a double click).
    clickAt(button.getScreenBounds().getCentre());
    EXPECT_TRUE(pumpUntil(open));
    pump(600);
    clickAt(button.getScreenBounds().getCentre());
    EXPECT_TRUE(pumpUntil(closed));
    renderer->setWindowVisible(false);
}

// For looking at: the window with a video that ffmpeg made and the pucks of two instances over it.
TEST_F(BreakoutViewTest, TheWindowShowsTheVideoWithTheSourcesOfTwoInstances)
{
    QLN::setMediaServerLibraryPath(OMBRA_TEST_MEDIA_LIBRARY);
    setenv("OMBRA_TEST_MEDIA_BLOCK", ("OmbraBreakoutViewTest" + std::to_string(getpid())).c_str(), 1);
    const auto folder = makeTempFolder("breakout-view");
    const auto video = folder.getChildFile("testsrc.mkv");
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(juce::StringArray{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=1024x512:rate=25:duration=2", "-c:v", "ffv1",
                                               video.getFullPathName()}));
    ffmpeg.waitForProcessToFinish(60000);
    ASSERT_TRUE(video.existsAsFile());
    {
        auto a = std::make_unique<LiveSpatialiser>();
        auto b = std::make_unique<LiveSpatialiser>();
        b->processor.setInputType(4); // stereo: two sources
        a->setValue(0, SourceParameters::azimuth, -90.0f);
        auto renderer = QLN::getSharedGlRenderer();
        auto& view = showThroughRenderer(*renderer);
        renderer->loadVideo(video, 0);
        view.setProjection(2);
        view.setSize(1100, 550);
        view.getGridButton().triggerClick();
        auto& player = view.getPlayer();
        ASSERT_TRUE(pumpUntil(
            [&] { return renderer->getHeldFrameIndex() >= 0 && player.getInstanceClients().size() == 2; },
            15000));
        pump(500);
        // Xvfb without a window manager sends no exposure for the part a window grew by.
        renderer->getWindow()->repaint();
        pump(500);
        const auto file = juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile("breakout_window.png");
        juce::ChildProcess import;
        ASSERT_TRUE(
            import.start(juce::StringArray{"/usr/bin/import", "-window", "root", file.getFullPathName()}));
        import.waitForProcessToFinish(10000);
        const auto image = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(image.isValid());
        // The picture is there: the player's area is not black.
        const auto area = player.getScreenBounds().reduced(20);
        int lit = 0;
        for (int y = area.getY(); y < area.getBottom(); y += 8)
            for (int x = area.getX(); x < area.getRight(); x += 8)
                lit += image.getPixelAt(x, y).getBrightness() > 0.1f ? 1 : 0;
        EXPECT_GT(lit, 100);
        renderer->closeVideo();
        renderer->setWindowVisible(false);
    }
    QLN::setMediaServerLibraryPath({});
    folder.deleteRecursively();
}

TEST_F(BreakoutViewTest, ShowingAndClosingTheWindowAHundredTimesLeavesNoThreadOrGlObject)
{
    // The first renderer brings up what lives for the whole process (the display connection, the shell).
    {
        auto renderer = QLN::getSharedGlRenderer();
        showThroughRenderer(*renderer);
        renderer->setWindowVisible(false);
    }
    pump(300);
    ASSERT_EQ(QLN::findSharedGlRenderer(), nullptr);
    const int threads = threadCount();
    const int glObjects = QLN::liveGlObjects().load();
    int whileOpen = 0;
    {
        auto renderer = QLN::getSharedGlRenderer();
        auto& view = showThroughRenderer(*renderer);
        for (int i = 0; i < 100; ++i)
        {
            // Each time the player draws again before the window goes (a window hidden before its context
            // has drawn is tested on its own, below).
            const int frames = view.getPlayer().getRenderedFrames();
            renderer->setWindowVisible(true);
            ASSERT_TRUE(renderer->isWindowVisible()) << i;
            ASSERT_TRUE(pumpUntil([&] { return view.getPlayer().getRenderedFrames() > frames; })) << i;
            whileOpen = std::max(whileOpen, QLN::liveGlObjects().load());
            if (i % 2 == 0)
                view.getCloseButton().triggerClick();
            else
                renderer->getWindow()->closeButtonPressed();
            ASSERT_TRUE(pumpUntil([&] { return !renderer->isWindowVisible(); }, 1000)) << i;
        }
        EXPECT_TRUE(view.getCloseButton().getToggleState());
    }
    EXPECT_EQ(QLN::findSharedGlRenderer(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return threadCount() <= threads; }, 3000))
        << threadCount() << " threads, " << threads << " before";
    ASSERT_TRUE(pumpUntil([&] { return QLN::liveGlObjects().load() <= glObjects; }, 3000))
        << QLN::liveGlObjects().load() << " GL objects, " << glObjects << " before";
    EXPECT_GT(whileOpen, glObjects); // the player's sphere and the renderer's texture were counted
}
} // namespace breakout_view_test

namespace breakout_view_test
{
// The window shown and at once hidden, or the renderer at once let go, with no wait for the player's first
// frame: the player's context is then made while the renderer's shared one comes and goes, with the real
// view and window and with a bare player as the renderer's view, with a video made by ffmpeg and without.
TEST_F(BreakoutViewTest, ShowingAndHidingOrDestroyingAtOnceNeverCrashes)
{
    struct Case
    {
        bool barePlayer, withVideo, destroy;
    };
    QLN::setMediaServerLibraryPath(OMBRA_TEST_MEDIA_LIBRARY);
    setenv("OMBRA_TEST_MEDIA_BLOCK", ("OmbraBreakoutAtOnce" + std::to_string(getpid())).c_str(), 1);
    const auto folder = makeTempFolder("breakout-at-once");
    const auto video = folder.getChildFile("testsrc.mkv");
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(juce::StringArray{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=512x256:rate=25:duration=1", "-c:v", "ffv1",
                                               video.getFullPathName()}));
    ffmpeg.waitForProcessToFinish(60000);
    ASSERT_TRUE(video.existsAsFile());

    for (const Case c : {Case{false, false, false}, Case{false, true, false}, Case{false, false, true},
                         Case{false, true, true}, Case{true, false, false}, Case{true, true, false},
                         Case{true, false, true}, Case{true, true, true}})
    {
        SCOPED_TRACE(testing::Message() << "bare player " << c.barePlayer << ", video " << c.withVideo
                                        << ", destroy " << c.destroy);
        if (c.barePlayer)
            SharedGlRenderer::setBreakoutViewFactory(
                []
                {
                    auto player = std::make_unique<QLN::BreakoutPlayer>();
                    player->setSize(480, 270);
                    return std::unique_ptr<juce::Component>(std::move(player));
                });
        else
            QLN::installBreakoutFactories();
        auto renderer = QLN::getSharedGlRenderer();
        for (int i = 0; i < 50; ++i)
        {
            if (c.withVideo && !renderer->isVideoLoaded())
                renderer->loadVideo(video, i % 3);
            renderer->setWindowVisible(true);
            ASSERT_TRUE(renderer->isWindowVisible()) << i;
            // Some turns let a few messages through: the renderer's context is then on its way up.
            if (i % 3 == 1)
                pump(i % 7);
            if (c.destroy)
            {
                renderer.reset();
                ASSERT_EQ(QLN::findSharedGlRenderer(), nullptr) << i;
                renderer = QLN::getSharedGlRenderer();
            }
            else
            {
                renderer->setWindowVisible(false);
                ASSERT_FALSE(renderer->isWindowVisible()) << i;
            }
            if (i % 2 == 0)
                pump(i % 5);
        }
        // Still alive and drawing: the window once more, until its player has drawn.
        renderer->setWindowVisible(true);
        auto* player = dynamic_cast<QLN::BreakoutPlayer*>(renderer->getBreakoutView());
        if (auto* view = dynamic_cast<BreakoutView*>(renderer->getBreakoutView()))
            player = &view->getPlayer();
        ASSERT_NE(player, nullptr);
        const int frames = player->getRenderedFrames();
        EXPECT_TRUE(pumpUntil([&] { return player->getRenderedFrames() > frames; }));
        renderer->closeVideo();
        renderer.reset();
        pump(50);
        EXPECT_EQ(QLN::findSharedGlRenderer(), nullptr);
    }
    QLN::setMediaServerLibraryPath({});
    folder.deleteRecursively();
}
} // namespace breakout_view_test
