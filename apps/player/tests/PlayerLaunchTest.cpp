// The Open/Close button with a stand-in player that records the argument vector it was started with.
#include "LauncherTestSupport.h"
#include "MainContentComponent.h"
#include "VideoCheck.h"

#include "testsupport/ScopedEnv.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

using namespace LauncherTest;

namespace
{

struct PlayerLaunchTest : ::testing::Test
{
    // When the clip cannot be made the assertion leaves main null; GoogleTest then skips the test
    // body but still runs TearDown, whose reset does nothing on null.
    void SetUp() override
    {
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x32:rate=5", "-t", "1", "-c:v", "mpeg4",
                            video.getFullPathName().toStdString()}));
        qln.replaceWithText("stands for a .qln file");
        main = std::make_unique<QLN::MainContentComponent>(OMBRA_RECORDING_PLAYER, false);
    }

    void TearDown() override
    {
        // The launcher goes first, while the fake DNS-SD library is still loaded and before the
        // files it was given disappear.
        main.reset();
        temp.deleteRecursively();
    }

    QLN::VideoOptions& options() { return main->getForm().getOptions(); }

    // triggerClick only posts the click, so the mode is not changed on return; the wait makes the
    // new mode certain for the lines that follow a call.
    void chooseMode(bool standalone)
    {
        auto& buttons = main->getForm().getModeButtons();
        (standalone ? buttons.getStandaloneButton() : buttons.getRemoteButton()).triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return main->getForm().getOptions().isStandalone() == standalone; }));
    }

    // Presses Open and returns the vector the player recorded (empty when it did not start).
    std::vector<std::string> open()
    {
        main->getOpenButton().triggerClick();
        // Long enough for a clock service that does not answer: its resolve waits out the time-out first.
        if (!pumpUntil([&] { return record.existsAsFile(); }, 15000))
            return {};
        juce::MemoryBlock bytes;
        record.loadFileAsData(bytes);
        std::vector<std::string> args;
        std::string current;
        // The record holds each argument followed by a zero byte: the bytes a, 0, b, 0 give {"a",
        // "b"}. An empty argument is kept as an empty string, and text without a closing zero
        // would be left out.
        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            const char c = static_cast<const char*>(bytes.getData())[i];
            if (c == '\0')
            {
                args.push_back(current);
                current.clear();
            }
            else
                current += c;
        }
        return args;
    }

    // Presses the same button as open(), so it must be called while the player runs; otherwise the
    // click would start one.
    void close()
    {
        main->getOpenButton().triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return terminated.existsAsFile(); }, 12000));
        // With the old record left in place the next open() would return at once with the previous
        // run's arguments.
        record.deleteFile();
        terminated.deleteFile();
        // The caption turns back a little after the player has ended. Waiting for it keeps the
        // next open() from clicking too early.
        ASSERT_TRUE(pumpUntil([&] { return main->getOpenButton().getButtonText() == "Open"; }, 100));
    }

    // The quotation marks are part of the argument's own text, and quotes inside the path are not
    // escaped.
    static std::string quoted(const juce::File& f) { return "\"" + f.getFullPathName().toStdString() + "\""; }

    // Puts the program's path in front, as argv[0], and the screen entries behind, so that a test
    // lists just the part that depends on the launcher's choices.
    std::vector<std::string> expected(std::vector<std::string> middle)
    {
        std::vector<std::string> all{OMBRA_RECORDING_PLAYER};
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), {"-screen-fullscreen", "0"});
        return all;
    }

    // Members are built in this order: the folder comes first because the paths derive from it,
    // and the fake library comes before main so that it is there when the component starts
    // browsing.
    juce::File temp = makeTempFolder("launcher-args");
    juce::File video = temp.getChildFile("clip.mp4");
    juce::File qln = temp.getChildFile("mix.qln");
    juce::File record = temp.getChildFile("argv");
    juce::File terminated = temp.getChildFile("argv.terminated");
    ScopedEnv recordEnv{"OMBRA_TEST_PLAYER_RECORD", record.getFullPathName()};
    FakeDnsSd dns;
    std::unique_ptr<QLN::MainContentComponent> main;
};

// One launcher goes through all the modes in turn, so each step also shows that nothing is left
// over from the one before.
TEST_F(PlayerLaunchTest, ThePlayerGetsTheChoicesOfEachModeAndCloseEndsIt)
{
    // No mode is chosen first: the slave transport expected below shows that a new component
    // starts in Remote. With no audio chosen, the player gets the placeholder name "nothing.qln".
    options().getVideoLoader().setFile(video, true);

    // Remote without a clock service: the player is the clock's slave, without a host and port.
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "slave"}));
    ASSERT_TRUE(pumpUntil([&] { return main->getOpenButton().getButtonText() == "Close"; }, 200));
    EXPECT_TRUE(main->isPlayerStarted());
    close();

    // Standalone, VR, over-under, focus off: no focus entries.
    chooseMode(true);
    // Item 2 of the display mode is VR. In the stereo list item 2 is over-under and item 3, used
    // further down, side by side.
    options().getDisplayMode().setSelectedId(2, juce::sendNotificationSync);
    options().getStereoFormat().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "true",
                                "-stereo_mode", "over_under", "-transport", "master"}));
    close();

    // Focus on: exactly three entries after the transport, single precision in the shortest form.
    struct FocusCase
    {
        double width, level;
        const char* widthText;
        const char* levelText;
    };
    // The values are exact in single precision, so the text must match to the character: 90.0
    // becomes "90" without a decimal point, -12.25 stays "-12.25". A level of 0 is still passed,
    // as "0".
    for (const auto& c : {FocusCase{90.0, -6.0, "90", "-6"}, FocusCase{67.5, -12.25, "67.5", "-12.25"},
                          FocusCase{40.0, 0.0, "40", "0"}})
    {
        SCOPED_TRACE(c.widthText);
        main->getForm().getFocusSwitch().setToggleState(true, juce::sendNotificationSync);
        main->getForm().getFocusSize().setValue(c.width, juce::sendNotificationSync);
        main->getForm().getOffFocusLevel().setValue(c.level, juce::sendNotificationSync);
        options().getStereoFormat().setSelectedId(3, juce::sendNotificationSync);
        EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled",
                                    "true", "-stereo_mode", "side_by_side", "-transport", "master", "-focus",
                                    c.widthText, c.levelText}));
        close();
    }

    // Back in Remote mode the focus switch no longer counts.
    chooseMode(false);
    // The switch is still on from the last case, so it is the mode alone that removes the entry.
    const auto remote = open();
    EXPECT_EQ(std::count(remote.begin(), remote.end(), "-focus"), 0);
    // Index 0 is the program, followed by name and value pairs: -video at 1, -audio at 3,
    // -vr_enabled at 5, -stereo_mode at 7, -transport at 9, and so its value at 10.
    EXPECT_EQ(remote[10], "slave");
    close();
}

// Folder and file names carry spaces, double quotes and an apostrophe. Each path must arrive as
// one entry with a single added pair of quotes around it and its inner quotes untouched.
TEST_F(PlayerLaunchTest, PathsWithSpacesAndQuotesArriveAsOneQuotedArgumentEach)
{
    const juce::File folder = temp.getChildFile("my \"best\" takes");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File spaced = folder.getChildFile("take one's \"final\" cut.mp4");
    ASSERT_TRUE(video.copyFileTo(spaced));
    const juce::File audio = folder.getChildFile("mix with spaces.qln");
    audio.replaceWithText("qln");
    chooseMode(true);
    options().getVideoLoader().setFile(spaced, true);
    options().getAudioLoader().setFile(audio, true);
    EXPECT_EQ(open(), expected({"-video", quoted(spaced), "-audio", quoted(audio), "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "master"}));
    close();
}

TEST_F(PlayerLaunchTest, AnAudioFileAloneStartsThePlayerWithAnEmptyVideo)
{
    chooseMode(true);
    options().getAudioLoader().setFile(qln, true);
    // A missing video is passed as two quote characters, not as an empty argument, whereas a
    // missing audio file gets a placeholder name.
    EXPECT_EQ(open(), expected({"-video", "\"\"", "-audio", quoted(qln), "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "master"}));
    close();

    // The audio card is hidden in Remote mode, but the chosen file is still passed.
    chooseMode(false);
    EXPECT_EQ(open(), expected({"-video", "\"\"", "-audio", quoted(qln), "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "slave"}));
    close();
}

TEST_F(PlayerLaunchTest, ASuiteMatroskaVideoIsItsOwnAudioUntilAnotherFileIsChosen)
{
    // Made with focus off, so the file brings no focus settings and the vectors below have no
    // -focus entry although the mode is Standalone.
    const juce::File suite = makeSuiteMatroska(temp, "delivery", false, 90.0, 0.0);
    chooseMode(true);
    options().getAudioLoader().setFile(qln, true);

    // The .qln beside it gives way to the Matroska file's own audio.
    options().getVideoLoader().setFile(suite, true);
    EXPECT_EQ(open(), expected({"-video", quoted(suite), "-audio", quoted(suite), "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "master"}));
    close();

    // Choosing the .qln again takes it; an ordinary video then leaves it chosen.
    options().getAudioLoader().setFile(qln, true);
    // Here the audio was chosen by hand after the Matroska file, so replacing the video must not
    // touch it.
    options().getVideoLoader().setFile(video, true);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", quoted(qln), "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "master"}));
    close();

    // The Matroska file's audio is dropped again when an ordinary video follows it.
    options().getVideoLoader().setFile(suite, true);
    // Audio that came with the Matroska file leaves with it. The .qln chosen earlier does not come
    // back: the placeholder is expected.
    options().getVideoLoader().setFile(video, true);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "master"}));
    close();
}

TEST_F(PlayerLaunchTest, NothingStartsWithoutAFileOrWithoutThePlayerProgram)
{
    // The fixture has made a clip, but it was not given to the video loader, so the launcher has
    // nothing to play.
    main->getOpenButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->getCard().isVisible(); }));
    EXPECT_EQ(main->getCard().getMessage(), "No file selected");
    EXPECT_EQ(main->getCard().getTypeColour(),
              QLN::NotificationCard::colourFor(QLN::NotificationCard::error));
    EXPECT_FALSE(main->isPlayerStarted());

    // A second launcher whose program path names a file that was not created. It has a video, so
    // the missing program is what prevents the start.
    auto missing = std::make_unique<QLN::MainContentComponent>(
        temp.getChildFile("Client/Orbviewer").getFullPathName().toStdString(), false);
    missing->getForm().getOptions().getVideoLoader().setFile(video, true);
    // Called directly instead of through a click, so the outcome can be checked on the next line.
    missing->openOrClosePlayer();
    EXPECT_FALSE(missing->isPlayerStarted());
    // The caption follows the player's state with a delay, so time is given for a wrong change to
    // show.
    pump(120);
    EXPECT_EQ(missing->getOpenButton().getButtonText(), "Open");
}

TEST_F(PlayerLaunchTest, APlayerThatEndsByItselfTurnsTheButtonBackWithinOneTick)
{
    options().getVideoLoader().setFile(video, true);
    ASSERT_FALSE(open().empty());
    ASSERT_TRUE(pumpUntil([&] { return main->getOpenButton().getButtonText() == "Close"; }, 200));
    // The signal goes straight to the process, past the button, so the launcher has to notice the
    // end by itself.
    ASSERT_EQ(::kill(main->getPlayer().getPid(), SIGTERM), 0);
    ASSERT_TRUE(pumpUntil([&] { return terminated.existsAsFile(); }));
    // The process has gone: one timer period later the caption is back.
    pump(5);
    // The 60 ms limit is the point of the test: it leaves room for one timer period and little
    // more.
    EXPECT_TRUE(pumpUntil([&] { return main->getOpenButton().getButtonText() == "Open"; }, 60));
    EXPECT_FALSE(main->isPlayerStarted());
}

// Three opens with the same chosen service; just the fake library's answers change between them,
// so each start must resolve the service afresh.
TEST_F(PlayerLaunchTest, AResolvedClockGivesHostAndPortAndAFailedOneStartsThePlayerWithoutThem)
{
    // The host's IPv4 address as DNS-SD gives it, asked on the interface the service was found on.
    dns.setResolve(true, 0, "studio-mac.local.", 0x1F, 0x90, 1);
    dns.setAddress("studio-mac.local.", "192.0.2.20");
    // Flag 2 is DNS-SD's "add" flag, so the reply makes the service appear in the selector.
    dns.queueBrowseReply(2, 1, 0, "Studio");
    auto& selector = options().getClockSelector();
    ASSERT_TRUE(pumpUntil([&] { return selector.getNumItems() == 1; }));
    // The id is read from the inner combo box, since the selector's numbering is not assumed here.
    // Choosing it synchronously has the service in place before open().
    selector.setSelectedId(selector.getInternalCombo().getItemId(0), juce::sendNotificationSync);
    options().getVideoLoader().setFile(video, true);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "slave", "-host", "192.0.2.20", "-port",
                                "8080"}));
    close();

    // A host without an IPv4 address: the player gets its name, after the query's time-out.
    dns.setResolve(true, 0, "studio-v6.local.", 0x1F, 0x90, 1);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "slave", "-host", "studio-v6.local.",
                                "-port", "8080"}));
    close();

    // The service no longer answers: the player follows its own clock and the user is told.
    dns.setResolve(false, 0, "", 0, 0, 0);
    EXPECT_EQ(open(), expected({"-video", quoted(video), "-audio", "\"nothing.qln\"", "-vr_enabled", "false",
                                "-stereo_mode", "mono", "-transport", "slave"}));
    EXPECT_EQ(main->getCard().getMessage(), QLN::MainContentComponent::resolveFailedText);
    close();
}

// A media block whose heartbeat the test stops.
class HeartbeatClient : public QLN::IClient
{
  public:
    explicit HeartbeatClient(std::atomic<int>& alive_) : alive(alive_) {}
    int readNextFrame(const std::function<void(QLN::VideoFrame&)>&) override { return 2; }
    int readFrame(const std::function<void(QLN::VideoFrame&)>&) override { return 2; }
    int getCurrentFrame(std::int64_t&) override { return 0; }
    int getOpenParameter(int&) override { return 0; }
    int getVideoSize(int&, int&) override { return 0; }
    // Zero stands for a running media block in this test and another value for a stopped one. The
    // value is atomic, so the test may change it while the launcher polls.
    int checkAlive() override { return alive.load(); }
    int getRequestedTime(float&) override { return 0; }
    int getRequestedFrame(std::int64_t&) override { return 0; }
    int getFrameCount(std::int64_t&) override { return 0; }

  private:
    std::atomic<int>& alive;
};

TEST_F(PlayerLaunchTest, APlaybackErrorIsShownOnceUntilTheNextVideoCheck)
{
    std::atomic<int> alive{0};
    // Replaces the launcher's own media client before the player starts, so that the heartbeat is
    // under the test's control from the first poll.
    main->setMediaClient(std::make_unique<HeartbeatClient>(alive));
    options().getVideoLoader().setFile(video, true);
    ASSERT_FALSE(open().empty());
    // Time for several polls: a heartbeat of zero must not bring up the overlay.
    pump(120);
    EXPECT_FALSE(main->getOverlay().isVisible());

    alive = 5; // the player's media block has stopped
    ASSERT_TRUE(pumpUntil([&] { return main->getOverlay().isVisible(); }, 200));
    EXPECT_EQ(main->getOverlay().getCard().getMessage(), "A playback error has occurred");
    EXPECT_EQ(main->getOverlay().getCard().getTypeColour(),
              QLN::NotificationCard::colourFor(QLN::NotificationCard::error));
    EXPECT_EQ(main->getOverlay().getBounds(), main->getLocalBounds());

    // Dismissed, it stays away until a video check re-arms it.
    main->getOverlay().getCard().getCloseButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !main->getOverlay().isVisible(); }, 500));
    // The heartbeat still reports 5 here, so without the once-only rule the overlay would be back
    // within this time.
    pump(150);
    EXPECT_FALSE(main->getOverlay().isVisible());
    // The same file again is enough: setting it runs a new check, and as the heartbeat is still
    // bad the error returns.
    options().getVideoLoader().setFile(video, true);
    EXPECT_TRUE(pumpUntil([&] { return main->getOverlay().isVisible(); }, 500));
    close();
}

} // namespace
