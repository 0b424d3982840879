// The renderer's window, its saved state and the headset viewer, with a stand-in viewer program that
// records its argument vector and runs until it is killed.
#include "GlTestSupport.h"
#include "MediaServerLibrary.h"
#include "video/SharedGlRenderer.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace VideoTest;

namespace
{

// Gives each test its own temporary folder for the viewer script, the files the script writes and
// the configuration directory, plus one owning reference to the shared renderer. A fatal failure
// in SetUp can leave that reference null, and TearDown copes with it.
class SharedGlRendererWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        useTestMediaServer();
        folder = juce::File::createTempFile("renderer-window");
        ASSERT_TRUE(folder.createDirectory());
        // The environment has to point into the test folder before the renderer is fetched below,
        // so that nothing it looks up there leads to the user's own files. The last argument, 1,
        // replaces a value that is already set.
        setenv("OMBRA_PROGRAM_FILES", folder.getChildFile("programs").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        // The stand-in viewer: writes its pid and one argument a line, then waits to be killed.
        viewer = folder.getChildFile("programs/Ombra Sonodesk/Ombra Player/Client/Orbviewer");
        ASSERT_TRUE(viewer.create().wasOk());
        // The script appends its pid, so the pids of successive launches collect in one file, but
        // overwrites the arguments. With exec the sleep takes over the shell's pid, so killing the
        // recorded pid ends the sleep itself and leaves no child behind. The two false values keep
        // the text plain, without a byte order mark in front of "#!", and "\n" keeps carriage
        // returns out of the interpreter line.
        ASSERT_TRUE(viewer.replaceWithText("#!/bin/sh\necho $$ >> \"" + folder.getFullPathName() +
                                               "/pids\"\nprintf '%s\\n' \"$@\" > \"" +
                                               folder.getFullPathName() + "/args\"\nexec sleep 600\n",
                                           false, false, "\n"));
        ASSERT_TRUE(viewer.setExecutePermission(true));
        renderer = QLN::getSharedGlRenderer();
    }

    void TearDown() override
    {
        // The test's reference goes first, while the library path, the variables and the folder
        // are still in place.
        renderer.reset();
        QLN::setMediaServerLibraryPath({});
        unsetenv("OMBRA_PROGRAM_FILES");
        unsetenv("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    // Waits in two stages, because the shell creates the file by redirection before printf has
    // filled it. Nine is the length of the expected argument list. On a time-out it returns
    // whatever was read, so the caller's comparison fails and shows it. Empty lines are dropped,
    // so an empty argument would not show up here.
    juce::StringArray recordedArgs()
    {
        juce::StringArray lines;
        pumpUntil([&] { return folder.getChildFile("args").existsAsFile(); }, 5000);
        pumpUntil(
            [&]
            {
                lines.clear();
                lines.addLines(folder.getChildFile("args").loadFileAsString());
                lines.removeEmptyStrings();
                return lines.size() >= 9;
            },
            5000);
        return lines;
    }

    // Returns the pids in the order of the launches, since the script appends them. A line that is
    // no number becomes 0, which alive() treats as dead.
    juce::Array<int> pids()
    {
        juce::StringArray lines;
        lines.addLines(folder.getChildFile("pids").loadFileAsString());
        lines.removeEmptyStrings();
        juce::Array<int> result;
        for (const auto& l : lines)
            result.add(l.getIntValue());
        return result;
    }

    juce::File folder, viewer;
    std::shared_ptr<QLN::SharedGlRenderer> renderer;
};

// Signal 0 delivers nothing and only asks whether the process exists. The test for a positive pid
// matters because kill() takes 0 and negative numbers as process groups. A killed child that has
// not been waited for still exists, so this returns false only once it has been reaped too.
bool alive(int pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace

TEST_F(SharedGlRendererWindowTest, TheHeadsetViewerGetsItsExactCommandAndIsKilled)
{
    struct Case
    {
        int layout;
        const char* word;
    };
    const juce::File video = folder.getChildFile("test.mkv");
    ASSERT_TRUE(makeTestVideo(video, 1));
    for (const Case& c : {Case{1, "over_under"}, Case{2, "side_by_side"}, Case{0, "mono"}, Case{5, "mono"}})
    {
        // Without this, recordedArgs() could find the nine lines of the previous launch and return
        // at once.
        folder.getChildFile("args").deleteFile();
        renderer->loadVideo(video, c.layout);
        ASSERT_TRUE(pumpUntil([&] { return renderer->getStereoLayout() == c.layout; }, 5000));
        // A condition that is never true makes this a plain 100 ms run of the message loop. The
        // check after it then shows that the layout was not just passing through the wanted value.
        pumpUntil([] { return false; }, 100);
        ASSERT_EQ(renderer->getStereoLayout(), c.layout);
        renderer->launchHeadsetView();
        ASSERT_TRUE(renderer->isHeadsetViewRunning());
        const juce::StringArray expected{"-vr_enabled",        "true", "-transport",   "slave",
                                         "-screen-fullscreen", "0",    "-stereo_mode", c.word,
                                         "-media-client-only"};
        // Joining the lists compares number, order and spelling in one go, and a mismatch prints
        // both command lines. Layout 5 expects the same word as layout 0, "mono".
        EXPECT_EQ(recordedArgs().joinIntoString("|"), expected.joinIntoString("|")) << c.layout;
        // Element 0 of the command is the program's path, which the script's "$@" leaves out, so
        // it is checked separately.
        EXPECT_EQ(renderer->headsetViewCommand()[0], viewer.getFullPathName());
    }

    // Every launch stopped the viewer before it; the last one runs until it is stopped.
    ASSERT_TRUE(pumpUntil([&] { return pids().size() == 4; }, 5000));
    const auto started = pids();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(alive(started[i])) << i;
    EXPECT_TRUE(alive(started[3]));
    // The checks that follow do not pump or wait, so the viewer has to be gone by the time this
    // call returns.
    renderer->stopHeadsetView();
    EXPECT_FALSE(renderer->isHeadsetViewRunning());
    EXPECT_FALSE(alive(started[3]));

    // A missing program: the start fails and nothing is reported.
    viewer.deleteFile();
    renderer->launchHeadsetView();
    EXPECT_FALSE(renderer->isHeadsetViewRunning());
}

// Carries one saved element through the whole life of the window: saved, restored into a new
// renderer, restored with an impossible position, then restored with the window attributes left
// out. The steps build on each other, so their order matters.
TEST_F(SharedGlRendererWindowTest, TheStateKeepsTheVideoAndTheWindowAndRestoresByTheRules)
{
    const juce::File video = folder.getChildFile("test.mkv");
    ASSERT_TRUE(makeTestVideo(video, 1));

    // No window yet: only the video's two attributes.
    juce::XmlElement empty("QLN_Tessaura_SPAT");
    renderer->saveState(empty);
    EXPECT_EQ(empty.getNumAttributes(), 2);
    EXPECT_EQ(empty.getStringAttribute("loadedVideo"), "");
    // The default of -1 tells a missing attribute from a saved 0.
    EXPECT_EQ(empty.getIntAttribute("loadedVideoFormat", -1), 0);

    renderer->loadVideo(video, 2);
    renderer->setWindowVisible(true);
    ASSERT_NE(renderer->getWindow(), nullptr);
    EXPECT_TRUE(renderer->isWindowVisible());
    renderer->getWindow()->setTopLeftPosition(120, 90);
    // Runs the message loop for 200 ms so that the move can settle before the position is saved.
    pumpUntil([] { return false; }, 200);
    juce::XmlElement saved("QLN_Tessaura_SPAT");
    renderer->saveState(saved);
    EXPECT_EQ(saved.getStringAttribute("loadedVideo"), video.getFullPathName());
    EXPECT_EQ(saved.getIntAttribute("loadedVideoFormat"), 2);
    EXPECT_TRUE(saved.getBoolAttribute("windowVisible"));
    EXPECT_EQ(saved.getIntAttribute("windowX"), 120);
    EXPECT_EQ(saved.getIntAttribute("windowY"), 90);

    // The close button hides the window and says so.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } listener;
    renderer->addChangeListener(&listener);
    renderer->getWindow()->closeButtonPressed();
    EXPECT_FALSE(renderer->isWindowVisible());
    // The change message arrives through the message loop, so the count is waited for, whereas the
    // hidden state above is checked at once.
    EXPECT_TRUE(pumpUntil([&] { return listener.changes > 0; }, 2000));
    // The listener is a local object and must be off the renderer's list before it goes out of
    // scope.
    renderer->removeChangeListener(&listener);

    // A fresh process's renderer: the window comes back hidden at its place, the video is loaded.
    renderer.reset();
    // Null shows that the fixture held the last reference. Otherwise the next line could hand back
    // the old renderer, and the restore would prove nothing.
    ASSERT_EQ(QLN::findSharedGlRenderer(), nullptr);
    renderer = QLN::getSharedGlRenderer();
    renderer->restoreState(saved);
    ASSERT_NE(renderer->getWindow(), nullptr);
    // The element was saved with "windowVisible" true, yet restoring brings back only the place,
    // not the visibility.
    EXPECT_FALSE(renderer->isWindowVisible());
    EXPECT_EQ(renderer->getWindow()->getPosition(), juce::Point<int>(120, 90));
    EXPECT_EQ(renderer->getLoadedVideoPath(), video.getFullPathName().toStdString());
    EXPECT_EQ(renderer->getStereoLayout(), 2);

    // Off every display: centred instead.
    juce::XmlElement offScreen(saved);
    offScreen.setAttribute("windowX", 20000);
    offScreen.setAttribute("windowY", -9000);
    renderer->restoreState(offScreen);
    const auto centre = renderer->getWindow()->getBounds().getCentre();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    // Halving whole pixels can shift the middle: a window 601 wide on an area 1920 wide starts at
    // 659, and its centre comes out as 959 instead of 960.
    EXPECT_LE(std::abs(centre.x - screen.x), 2);
    EXPECT_LE(std::abs(centre.y - screen.y), 2);

    // Without "windowVisible" the window stays as it is; the same path is not loaded again.
    renderer->setWindowVisible(true);
    renderer->getWindow()->setTopLeftPosition(40, 30);
    juce::XmlElement videoOnly("QLN_Tessaura_SPAT");
    videoOnly.setAttribute("loadedVideo", video.getFullPathName());
    videoOnly.setAttribute("loadedVideoFormat", 1);
    renderer->restoreState(videoOnly);
    EXPECT_TRUE(renderer->isWindowVisible());
    EXPECT_EQ(renderer->getWindow()->getPosition(), juce::Point<int>(40, 30));
    EXPECT_EQ(renderer->getStereoLayout(), 2); // not reloaded with layout 1

    // Hiding a full-screen window destroys it; the next show makes a windowed one.
    renderer->getWindow()->setFullScreen(true);
    renderer->setWindowVisible(false);
    EXPECT_EQ(renderer->getWindow(), nullptr);
    renderer->setWindowVisible(true);
    ASSERT_NE(renderer->getWindow(), nullptr);
    EXPECT_FALSE(renderer->getWindow()->isFullScreen());
    renderer->setWindowVisible(false);
}
