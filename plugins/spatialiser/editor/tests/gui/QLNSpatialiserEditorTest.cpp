// The spatialiser editor's frame around the views: its size on the monitor, the dimming behind the input
// menu, the loaded-video line and the breakout button over a real video in the process's renderer, shared
// by two editors of two processors, the instance name shown only in REAPER, and the host-automation query.
#include <X11/keysym.h>
#include <unistd.h>

#include "EditorFixture.h"
#include "MediaServerLibrary.h"
#include "editor/QLNSpatialiserEditor.h"
#include "pluginshell/PluginShell.h"
#include "testsupport/MessagePump.h"
#include "testsupport/UiServerTestSupport.h"
#include "ui/constants/Palette.h"
#include "video/SharedGlRenderer.h"

using namespace QLN;
using Editor = UI::QLNSpatialiserEditor;
using SyntheticInput::pump;
using testsupport::pumpUntil;

namespace
{
void clickAt(juce::Point<int> screen)
{
    SyntheticInput::moveTo(screen);
    SyntheticInput::press();
    SyntheticInput::release();
    pump(120);
}

juce::Point<int> centreOf(juce::Component& c)
{
    return c.getScreenBounds().getCentre();
}

// Mean brightness (0..1) of an image's pixels in `area`.
float brightness(const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int n = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++n)
            sum += image.getPixelAt(x, y).getBrightness();
    return n > 0 ? (float)(sum / n) : 0.0f;
}

// An editor on a monitor the test chooses.
class MonitorEditor : public Editor
{
  public:
    using Editor::Editor;
    juce::Rectangle<int> area;

  protected:
    juce::Rectangle<int> readMonitorArea() override { return area; }
};
} // namespace

// The editor is the view and its scroll bar, shrunk to 80 % of the monitor's width and 90 % of its height
// (truncated); without a monitor area it keeps the view's size.
TEST(QLNSpatialiserEditorSize, FollowsTheMonitorsUsableArea)
{
    struct Case
    {
        juce::Rectangle<int> monitor;
        int width, height;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 955, 903},   // 955 below 1536, 903 below 972
        {{0, 0, 1280, 720}, 955, 648},    // 720 x 0.9
        {{1920, 0, 1280, 800}, 955, 720}, // a second monitor at the right: its size counts, not its place
        {{0, 0, 1024, 768}, 819, 691},    // 819.2 and 691.2 truncated
        {{0, 0, 1193, 1004}, 954, 903},   // 954.4: the scroll bar's room goes first
        {{}, 955, 903},                   // no monitor known yet
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.monitor.toString());
        const auto size = Editor::sizeFor({0, 0, 940, 903}, c.monitor);
        EXPECT_EQ(size, juce::Rectangle<int>(0, 0, c.width, c.height));
    }
}

TEST(QLNSpatialiserEditorHost, OnlyAProgramNamedReaperIsReaper)
{
    struct Case
    {
        const char* path;
        bool reaper;
    };
    const Case cases[] = {
        {"/opt/REAPER/reaper", true},
        {"/home/mix/bin/REAPER", true},
        {"/usr/bin/ardour7", false},
        {"/home/mix/reaper-projects/ardour", false}, // a folder of that name is not the host
        {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Editor::SpatialiserView::isReaperPath(c.path), c.reaper) << c.path;
}

class QLNSpatialiserEditorTest : public EditorFixture
{
  protected:
    // Before a processor brings up the process's renderer, which loads the media server library.
    static void SetUpTestSuite()
    {
        setMediaServerLibraryPath(OMBRA_TEST_MEDIA_LIBRARY);
        setenv("OMBRA_TEST_MEDIA_BLOCK", ("OmbraEditorTest" + std::to_string(getpid())).c_str(), 1);
    }
    static void TearDownTestSuite() { setMediaServerLibraryPath({}); }

    void SetUp() override
    {
        EditorFixture::SetUp();
        live->prepare();
    }
    void TearDown() override
    {
        SyntheticInput::moveTo({1, 1});
        if (auto renderer = findSharedGlRenderer())
        {
            renderer->closeVideo();
            if (renderer->isWindowVisible())
                renderer->setWindowVisible(false);
        }
        editors.clear();
        others.clear();
        EditorFixture::TearDown();
    }

    Editor& open(Audio::QLNSpatialiser& p, juce::Point<int> at)
    {
        auto* editor = dynamic_cast<Editor*>(p.createEditor());
        EXPECT_NE(editor, nullptr) << "the processor's editor is QLNSpatialiserEditor";
        editors.emplace_back(editor);
        show(*editor, {at.x, at.y, editor->getWidth(), editor->getHeight()});
        pump(150);
        return *editor;
    }

    // A short lossless video in the test's folder.
    juce::File makeVideo()
    {
        const auto file = tempFolder.getChildFile("Harbour at dusk.mkv");
        juce::ChildProcess ffmpeg;
        const bool made = ffmpeg.start(juce::StringArray{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                         "testsrc=s=512x256:r=30:d=2", "-c:v", "ffv1",
                                                         "-pix_fmt", "bgra", file.getFullPathName()}) &&
                          ffmpeg.waitForProcessToFinish(120000) && ffmpeg.getExitCode() == 0;
        EXPECT_TRUE(made) << "ffmpeg made the test video";
        return file;
    }

    // The screen's pixels in `area`, also kept beside the test binary under `name`.
    static juce::Image grab(juce::Rectangle<int> area, const juce::String& name)
    {
        const auto file = juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile(name);
        file.deleteFile();
        juce::ChildProcess import;
        const juce::String crop = juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) + "+" +
                                  juce::String(area.getX()) + "+" + juce::String(area.getY());
        if (!import.start(
                juce::StringArray{"import", "-window", "root", "-crop", crop, file.getFullPathName()}))
            return {};
        import.waitForProcessToFinish(20000);
        return juce::ImageFileFormat::loadFrom(file);
    }

    std::vector<std::unique_ptr<Editor>> editors;
    std::vector<std::unique_ptr<LiveSpatialiser>> others;
};

// On the test display's monitor the editor takes the size the rule gives for its usable area, and the view
// keeps its own size inside the viewport, scrolling where the editor is smaller.
TEST_F(QLNSpatialiserEditorTest, OnTheDisplaysMonitorTheEditorTakesTheRulesSize)
{
    auto& editor = open(processor, {0, 0});
    const auto* display =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect(editor.getScreenBounds());
    ASSERT_NE(display, nullptr);
    const auto area = display->userArea;
    EXPECT_EQ(editor.getWidth(), std::min(955, (int)(area.getWidth() * 0.8))) << area.toString();
    EXPECT_EQ(editor.getHeight(), std::min(903, (int)(area.getHeight() * 0.9))) << area.toString();
    EXPECT_EQ(editor.getViewport().getBounds(), editor.getLocalBounds());
    EXPECT_EQ(editor.getView().getBounds(), juce::Rectangle<int>(0, 0, 940, 903));
    EXPECT_EQ(editor.getViewport().getVerticalScrollBar().isVisible(), editor.getHeight() < 903);
    // At the view's size the panners get 580 x 803 pixels.
    EXPECT_EQ(editor.getPannerView().getBounds(), juce::Rectangle<int>(360, 60, 580, 803));
}

// Moved to a monitor of another size, the editor takes the new size at its next timer tick.
TEST_F(QLNSpatialiserEditorTest, TheEditorFollowsAMoveToAMonitorOfAnotherSize)
{
    MonitorEditor editor(processor);
    show(editor, {0, 0, editor.getWidth(), editor.getHeight()});
    struct Step
    {
        juce::Rectangle<int> monitor;
        int width, height;
        bool scrolls;
    };
    for (const auto& step :
         {Step{{0, 0, 1920, 1080}, 955, 903, false}, Step{{1920, 0, 1280, 720}, 955, 648, true},
          Step{{0, 0, 1024, 768}, 819, 691, true}, Step{{0, 0, 1920, 1080}, 955, 903, false}})
    {
        SCOPED_TRACE(step.monitor.toString());
        editor.area = step.monitor;
        EXPECT_TRUE(pumpUntil(
            [&] { return editor.getWidth() == step.width && editor.getHeight() == step.height; }, 2000))
            << editor.getBounds().toString();
        EXPECT_EQ(editor.getViewport().getBounds(), editor.getLocalBounds());
        EXPECT_EQ(editor.getViewport().getVerticalScrollBar().isVisible(), step.scrolls);
        EXPECT_EQ(editor.getView().getBounds(), juce::Rectangle<int>(0, 0, 940, 903));
    }
}

// The open input menu dims the view; dismissing it without a choice takes the dimming away and keeps the
// input type.
TEST_F(QLNSpatialiserEditorTest, TheOpenInputMenuDimsTheViewUntilItIsDismissed)
{
    auto& editor = open(processor, {0, 0});
    auto& view = editor.getView();
    // The logo and the input chooser over the editor's background.
    const auto top = juce::Rectangle<int>(0, 0, 940, 50);
    const auto shine = [&]
    { return brightness(editor.createComponentSnapshot(editor.getLocalBounds()), top); };
    const float before = shine();
    const int type = processor.getInputType();

    clickAt(centreOf(editor.getInputCombo().getInternalCombo()));
    ASSERT_TRUE(pumpUntil([&] { return view.popupOpen; }, 3000)) << "the menu opened";
    const float dimmed = shine();
    // The page background at 153/255 over everything: what is brighter than the background keeps 40 % of its
    // light above the background's.
    const float background = Palette::pageBackground.getBrightness();
    EXPECT_NEAR(dimmed - background, (before - background) * 0.4f, (before - background) * 0.1f) << before;

    SyntheticInput::typeKey(XK_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !view.popupOpen; }, 3000)) << "the menu closed";
    pump(100);
    EXPECT_NEAR(shine(), before, 0.01f);
    EXPECT_EQ(processor.getInputType(), type);
}

// Outside REAPER neither the "Name" label nor the instance name field shows.
TEST_F(QLNSpatialiserEditorTest, TheInstanceNameIsHiddenOutsideReaper)
{
    if (Editor::SpatialiserView::hostIsReaper())
        GTEST_SKIP() << "this process runs as REAPER";
    auto& editor = open(processor, {0, 0});
    EXPECT_FALSE(editor.getView().nameLabel.isVisible());
    EXPECT_FALSE(editor.getView().instanceNameLabel.isVisible());
}

// In REAPER (this test binary started under the name "reaper"), the fields show and editing the name
// renames the instance.
TEST_F(QLNSpatialiserEditorTest, InReaperTheInstanceNameShowsAndRenamesTheInstance)
{
    if (!Editor::SpatialiserView::hostIsReaper())
    {
        // Run this test again in a process whose program is called "reaper".
        const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
        const auto reaper = tempFolder.getChildFile("reaper");
        if (::link(self.getFullPathName().toRawUTF8(), reaper.getFullPathName().toRawUTF8()) != 0)
        {
            ASSERT_TRUE(self.copyFileTo(reaper));
        }
        // The second run checks what REAPER shows; leaks are this run's to find (a sanitizer build's leak
        // check would also report the display library's allocations that a short process leaves behind).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        ScopedEnv noLeakCheck{"ASAN_OPTIONS",
                              juce::String(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"};
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(juce::StringArray{reaper.getFullPathName(),
                                                  "--gtest_filter=QLNSpatialiserEditorTest."
                                                  "InReaperTheInstanceNameShowsAndRenamesTheInstance"}));
        const auto output = child.readAllProcessOutput();
        EXPECT_EQ(child.getExitCode(), 0u) << output;
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;
        EXPECT_FALSE(output.contains("SKIPPED")) << output;
        return;
    }
    auto& editor = open(processor, {0, 0});
    auto& view = editor.getView();
    ASSERT_TRUE(view.nameLabel.isVisible());
    ASSERT_TRUE(view.instanceNameLabel.isVisible());
    EXPECT_EQ(view.nameLabel.getText(), "Name");
    EXPECT_EQ(view.instanceNameLabel.getText(), processor.getInstanceName());
    EXPECT_EQ(view.instanceNameLabel.getBounds(), juce::Rectangle<int>(216, 20, 129, 20));

    // A page of the UI server listening to this instance, as the web pages do: its values, then its name.
    const int index = processor.getUiIndex();
    ASSERT_GE(index, 0);
    QLN::UI::UiTest::Client page(PluginShell::get()->getUIServerPort());
    ASSERT_TRUE(page.send(QLN::UI::UiTest::rawRequest(2, index)));
    ASSERT_EQ(page.receiveHeader(), QLN::UI::UiTest::rawAccepted(index));
    ASSERT_TRUE(page.sendMessage(2, (std::uint16_t)index, QLN::UI::kRegister, 0.0));
    const auto nextName = [&]() -> std::string
    {
        for (int i = 0; i < 100; ++i)
        {
            const auto m = page.receiveMessage();
            if (!m)
                return "(nothing)";
            if (m->propertyId == QLN::UI::kBlobHeader)
                return page.receive((std::size_t)m->value).value_or("(cut)").c_str();
        }
        return "(no name)";
    };
    EXPECT_EQ(nextName(), processor.getInstanceName().toStdString());

    // One click opens the field; the typed name replaces the selected one.
    clickAt(centreOf(view.instanceNameLabel));
    ASSERT_TRUE(pumpUntil([&] { return view.instanceNameLabel.isBeingEdited(); }, 3000));
    for (auto key : {XK_D, XK_i, XK_a, XK_l, XK_o, XK_g, XK_u, XK_e})
        SyntheticInput::typeKey(key, key == XK_D);
    SyntheticInput::typeKey(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return processor.getInstanceName() == "Dialogue"; }, 3000))
        << processor.getInstanceName();
    EXPECT_EQ(nextName(), "Dialogue") << "the pages are told the new name";
}

// Without a video the breakout button is disabled and a click does nothing; with one loaded it is enabled in
// every editor, opens and closes the window, and follows the window whoever shows or hides it. "X" in one
// editor unloads the video for both processors and hides the line in both editors.
TEST_F(QLNSpatialiserEditorTest, TheBreakoutButtonAndTheVideoLineFollowTheSharedVideo)
{
    others.push_back(std::make_unique<LiveSpatialiser>());
    others.back()->prepare();
    auto& second = open(others.back()->processor, {300, 70});
    auto& first = open(processor, {0, 0});
    first.toFront(true);
    pump(150);
    auto renderer = getSharedGlRenderer();
    std::vector<Editor*> both{&first, &second};

    for (auto* editor : both)
    {
        auto& view = editor->getView();
        EXPECT_FALSE(view.breakoutButton.isEnabled());
        EXPECT_FALSE(view.videoLoader.isVisible());
        EXPECT_EQ(view.breakoutButton.getTooltip(), "Breakout Video");
        EXPECT_EQ(view.breakoutButton.getBounds(), juce::Rectangle<int>(900, 10, 40, 40));
    }
    clickAt(centreOf(first.getView().breakoutButton));
    first.getView().buttonClicked(&first.getView().breakoutButton); // as if it were enabled
    pump(100);
    EXPECT_FALSE(renderer->isWindowVisible());
    EXPECT_FALSE(first.getView().breakoutButton.getToggleState());

    const auto video = makeVideo();
    renderer->loadVideo(video, 0);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (auto* editor : both)
                if (!editor->getView().breakoutButton.isEnabled() ||
                    !editor->getView().videoLoader.isVisible())
                    return false;
            return true;
        },
        10000));
    EXPECT_EQ(first.getView().videoLoader.getBounds(), juce::Rectangle<int>(360, 20, 165, 20));
    // The line shows the file's name, not its folder, in the primary text colour.
    pump(300);
    const auto shot = grab(first.getScreenBounds(), "spatialiser_editor_with_video.png");
    ASSERT_TRUE(shot.isValid());
    EXPECT_GT(count(shot, {364, 22, 130, 16}, Palette::primaryText, 60), 20);

    const auto toggles = [&](bool on)
    {
        return pumpUntil(
            [&]
            {
                return renderer->isWindowVisible() == on &&
                       first.getView().breakoutButton.getToggleState() == on &&
                       second.getView().breakoutButton.getToggleState() == on;
            },
            3000);
    };
    clickAt(centreOf(first.getView().breakoutButton));
    EXPECT_TRUE(toggles(true)) << "the button opened the window";
    ASSERT_NE(renderer->getWindow(), nullptr);
    // Out of the way of the first editor's top row, which the test clicks.
    renderer->getWindow()->setTopLeftPosition(300, 260);
    renderer->getWindow()->closeButtonPressed();
    EXPECT_TRUE(toggles(false)) << "the window's close button";
    renderer->setWindowVisible(true);
    EXPECT_TRUE(toggles(true)) << "shown by someone else";
    first.toFront(true);
    pump(100);
    clickAt(centreOf(first.getView().breakoutButton));
    EXPECT_TRUE(toggles(false)) << "the button closed the window";

    first.toFront(true);
    pump(100);
    clickAt(centreOf(first.getView().videoLoader.unloadButton));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            for (auto* editor : both)
                if (editor->getView().breakoutButton.isEnabled() || editor->getView().videoLoader.isVisible())
                    return false;
            return !renderer->isVideoLoaded();
        },
        5000));
    EXPECT_TRUE(renderer->getLoadedVideoPath().empty());
}

// The host asks which parameter a component controls: the widget bound to it, or a part of that widget.
TEST_F(QLNSpatialiserEditorTest, TheHostLearnsTheParameterOfAWidgetOrOfItsParts)
{
    auto& editor = open(processor, {0, 0});
    auto& azimuth = editor.getSourceView().azimuthSlider;
    ASSERT_EQ(azimuth.getParameterIndex(), 0); // "S01: Azimuth"
    EXPECT_EQ(editor.getControlParameterIndex(azimuth), 0);
    EXPECT_EQ(editor.getControlParameterIndex(azimuth.getInternalSlider()), 0);
    EXPECT_EQ(editor.getControlParameterIndex(editor.getView().logo), -1);
    EXPECT_EQ(editor.getControlParameterIndex(editor), -1);
    EXPECT_FALSE(editor.keyPressed(juce::KeyPress('a')));
}
