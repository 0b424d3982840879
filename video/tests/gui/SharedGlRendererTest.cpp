// The shared renderer with the real media server library: a lossless test video made with ffmpeg, a client
// view in a context that shares the renderer's, pixels read back from it.
#include "GlTestSupport.h"
#include "MediaServerLibrary.h"
#include "VideoView.h"
#include "video/DisplayRateRepainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>

using namespace VideoTest;

namespace
{

// Drives the renderer through a clock that the tests set by hand: a new time should lead to
// another held frame, which the client view then draws and reports back by its number. Since that
// happens in its own time, the tests wait with pumpUntil() and a time limit instead of checking at
// once. Each test gets its own folder and test video at 30 frames a second, so 0.5 s is frame 15.
// The clock, the library path and the environment are global to the process and are put back after
// every test.
class SharedGlRendererTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        useTestMediaServer();
        // The function captures the fixture, so it has to be taken out again before the fixture
        // goes. The value is atomic because it may be read on another thread than the one that
        // sets it.
        QLN::SharedGlRenderer::setPlaybackClock([this] { return clock.load(); });
        folder = juce::File::createTempFile("video-test");
        // A fatal failure in SetUp() makes the test body be skipped.
        ASSERT_TRUE(folder.createDirectory());
        video = folder.getChildFile("test.mkv");
        ASSERT_TRUE(makeTestVideo(video, 2));
    }

    // Runs after the test body has returned, so its local view and renderer are already gone when
    // the clock is removed.
    void TearDown() override
    {
        QLN::SharedGlRenderer::setPlaybackClock(nullptr);
        QLN::setMediaServerLibraryPath({});
        unsetenv("OMBRA_TEST_MEDIA_VERSION");
        folder.deleteRecursively();
    }

    /** Sets the clock and waits until the view shows that frame; false on time-out. */
    bool showsFrameAt(VideoView& view, double seconds, int frame)
    {
        // The time is set first; the wait then covers the whole way from the clock to the drawn
        // picture.
        clock = seconds;
        return pumpUntil([&] { return view.shownFrame() == frame; }, 10000);
    }

    /** The shown picture is the source frame with red and blue in their places. */
    void expectSourceColours(VideoView& view)
    {
        const auto image = view.lastImage();
        // Leaves only this helper; the calling test carries on with the failure recorded.
        ASSERT_FALSE(image.empty());
        // Two points in each half of the picture, at different heights. The comparison is exact
        // because the video is lossless, and swapped red and blue channels would show.
        for (const auto& [x, y, expected] :
             {std::tuple{64, 80, kLeftColour}, std::tuple{192, 100, kRightColour},
              std::tuple{10, 120, kLeftColour}, std::tuple{250, 40, kRightColour}})
        {
            const juce::Colour c = pixelAt(image, kVideoWidth, kVideoHeight, x, y);
            EXPECT_EQ(c.getRed(), expected.getRed()) << x << "," << y;
            EXPECT_EQ(c.getGreen(), expected.getGreen()) << x << "," << y;
            EXPECT_EQ(c.getBlue(), expected.getBlue()) << x << "," << y;
        }
    }

    std::atomic<double> clock{0.0};
    juce::File folder, video;
};

// Linux lists each thread of the process as one directory there.
int threadCount()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    // The line looks like "VmRSS:   12345 kB". The label is six characters long; std::stol skips
    // the blanks and stops at the unit. Without such a line the result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

TEST_F(SharedGlRendererTest, ShowsTheFrameOfThePlaybackTime)
{
    auto renderer = QLN::getSharedGlRenderer();
    // Finding returns the renderer that exists, and getting it again does not make another.
    EXPECT_EQ(renderer, QLN::findSharedGlRenderer());
    EXPECT_EQ(renderer, QLN::getSharedGlRenderer());
    EXPECT_FALSE(renderer->isVideoLoaded());

    VideoView view(renderer);
    renderer->loadVideo(video, 2);
    // True as soon as loadVideo() returns, while the first frame still has to be waited for.
    EXPECT_TRUE(renderer->isVideoLoaded());
    EXPECT_EQ(renderer->getLoadedVideoPath(), video.getFullPathName().toStdString());

    ASSERT_TRUE(showsFrameAt(view, 0.5, 15)) << "shows " << view.shownFrame();
    expectSourceColours(view);
    EXPECT_EQ(renderer->getStereoLayout(), 2);
    EXPECT_EQ(renderer->getHeldFrameIndex(), 15);

    // Forwards, then back.
    ASSERT_TRUE(showsFrameAt(view, 1.5, 45)) << "shows " << view.shownFrame();
    expectSourceColours(view);
    // Going back in time must work as well as going forwards.
    ASSERT_TRUE(showsFrameAt(view, 0.2, 6)) << "shows " << view.shownFrame();
    expectSourceColours(view);
    renderer->readHeldFrame(
        [](const QLN::SharedGlRenderer::HeldFrame& held)
        {
            EXPECT_EQ(held.frameIndex, 6);
            EXPECT_EQ(held.width, kVideoWidth);
            EXPECT_EQ(held.height, kVideoHeight);
            EXPECT_FALSE(held.hasPixels); // nobody uploads them
        });

    // A view that uploads the frame itself gets the pixels, read from the block again at once.
    struct Receiver : QLN::SharedGlRenderer::FrameReceiver
    {
        void heldFrameChanged() override { ++changes; }
        std::atomic<int> changes{0};
    } receiver;
    // The renderer is given a pointer to a local object that is destroyed before the renderer is,
    // so it has to be cleared again before the test ends.
    renderer->setFrameReceiver(&receiver);
    // The clock still stands at 0.2 s. The same frame 6 has to be delivered once more, this time
    // with its pixels.
    ASSERT_TRUE(
        pumpUntil([&] { return receiver.changes.load() > 0 && renderer->getHeldFrameIndex() == 6; }, 5000));
    renderer->readHeldFrame(
        [](const QLN::SharedGlRenderer::HeldFrame& held)
        {
            EXPECT_EQ(held.frameIndex, 6);
            EXPECT_TRUE(held.hasPixels);
            // The frame is generated again and compared byte for byte with what went through the
            // video file and the server.
            const auto source = testFrame(6);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), held.pixels.begin()));
        });
    // Later frames have to bring their pixels too, not only the one read again when the receiver
    // was set.
    ASSERT_TRUE(showsFrameAt(view, 0.7, 21));
    renderer->readHeldFrame(
        [](const QLN::SharedGlRenderer::HeldFrame& held)
        {
            const auto source = testFrame(21);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), held.pixels.begin()));
        });
    renderer->setFrameReceiver(nullptr);

    // While the time stays on the held frame nothing is read and nobody is told.
    pumpUntil([] { return false; }, 200);
    // The 200 ms before this let notifications still on their way arrive; the 300 ms after it must
    // add none. A condition that is always false makes pumpUntil() a plain wait that keeps
    // messages running.
    const int told = view.notifications.load();
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(view.notifications.load(), told);

    // A second video reuses the server; its layout follows.
    renderer->loadVideo(video, 1);
    // The layout was 2 for the first load, so a 1 can only come from the second.
    ASSERT_TRUE(showsFrameAt(view, 1.0, 30)) << "shows " << view.shownFrame();
    EXPECT_EQ(renderer->getStereoLayout(), 1);
}

TEST_F(SharedGlRendererTest, ATimeOutsideTheVideoClearsThePicture)
{
    auto renderer = QLN::getSharedGlRenderer();
    VideoView view(renderer);
    renderer->loadVideo(video, 0);
    ASSERT_TRUE(showsFrameAt(view, 1.0, 30));
    // Beyond the end of the two-second video.
    clock = 5.0;
    // Two waits, because the renderer lets go of the frame first and the view shows the cleared
    // texture only with a later draw.
    ASSERT_TRUE(pumpUntil([&] { return renderer->getHeldFrameIndex() == -1; }, 10000));
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            // The cleared frame is all zero bytes, alpha included.
            const auto image = view.lastImage();
            return !image.empty() && pixelAt(image, kVideoWidth, kVideoHeight, 64, 80).getARGB() == 0;
        },
        10000));
    // Returning to a time inside the video brings the picture back.
    ASSERT_TRUE(showsFrameAt(view, 0.5, 15));
}

TEST_F(SharedGlRendererTest, ClosingTheVideoDropsTheMediaClientAndANewServerIsPickedUp)
{
    auto renderer = QLN::getSharedGlRenderer();
    VideoView view(renderer);
    renderer->loadVideo(video, 0);
    ASSERT_TRUE(showsFrameAt(view, 0.5, 15));
    EXPECT_TRUE(renderer->hasMediaClient());

    renderer->closeVideo();
    // The video counts as closed at once, but the client is dropped a little later and has to be
    // waited for.
    EXPECT_FALSE(renderer->isVideoLoaded());
    EXPECT_EQ(renderer->getLoadedVideoPath(), "");
    ASSERT_TRUE(pumpUntil([&] { return !renderer->hasMediaClient(); }, 5000));
    // The view keeps the last picture and goes on being told every frame.
    const int told = view.notifications.load();
    ASSERT_TRUE(pumpUntil([&] { return view.notifications.load() > told + 5; }, 5000));
    EXPECT_EQ(view.shownFrame(), 15);

    renderer->loadVideo(video, 0);
    // Frame 30 and not 15 again, because 15 is still on view and would pass without any new frame.
    ASSERT_TRUE(showsFrameAt(view, 1.0, 30)) << "shows " << view.shownFrame();
    EXPECT_TRUE(renderer->hasMediaClient());
}

TEST_F(SharedGlRendererTest, AKilledServerProcessIsDroppedAndARestartedOneIsPickedUp)
{
    // Built once and used for both processes, so the restarted one serves under the same block
    // name.
    const std::vector<std::string> serve{OMBRA_MEDIA_HELPER, "serve", uniqueBlockName(),
                                         video.getFullPathName().toStdString(), "0"};
    auto helper = std::make_unique<HelperProcess>(serve);
    // The helper answers each step with a line. Waiting for it makes sure that the server is up
    // before the seek is sent.
    ASSERT_EQ(helper->readLine(10000), "ready 0");
    helper->writeLine("seek 0.5");
    ASSERT_EQ(helper->readLine(5000), "ok 0");

    // The block belongs to the other process: this renderer gets no server, only a client.
    auto renderer = QLN::getSharedGlRenderer();
    EXPECT_FALSE(renderer->isVideoLoaded());
    VideoView view(renderer);
    ASSERT_TRUE(pumpUntil([&] { return view.shownFrame() == 15; }, 10000)) << "shows " << view.shownFrame();

    // The process is killed and not asked to stop, so the renderer has to notice by itself that
    // the server is gone.
    helper->kill();
    helper.reset();
    ASSERT_TRUE(pumpUntil([&] { return !renderer->hasMediaClient(); }, 5000));
    // Rendering goes on: the view is told every frame and keeps the last picture.
    const int told = view.notifications.load();
    ASSERT_TRUE(pumpUntil([&] { return view.notifications.load() > told + 5; }, 5000));
    EXPECT_EQ(view.shownFrame(), 15);

    helper = std::make_unique<HelperProcess>(serve);
    ASSERT_EQ(helper->readLine(10000), "ready 0");
    // Another time than before, so that the kept picture of frame 15 cannot pass for a new one.
    helper->writeLine("seek 1.0");
    ASSERT_EQ(helper->readLine(5000), "ok 0");
    ASSERT_TRUE(pumpUntil([&] { return view.shownFrame() == 30; }, 10000)) << "shows " << view.shownFrame();
    expectSourceColours(view);
}

TEST(DisplayRateRepainterTest, AFrameOfTheDisplayInWholeMilliseconds)
{
    const double nan = std::nan("");
    // The period is cut to whole milliseconds: 1000 / 60 = 16.67 gives 16 and 1000 / 144 = 6.94
    // gives 6. An unknown rate, 0, NaN and an absurdly high rate fall back to 16 instead of giving
    // a useless or zero period.
    for (const auto& [hz, ms] : {std::pair<std::optional<double>, int>{60.0, 16},
                                 {59.94, 16},
                                 {144.0, 6},
                                 {30.0, 33},
                                 {std::nullopt, 16},
                                 {0.0, 16},
                                 {nan, 16},
                                 {1.0e9, 16}})
        EXPECT_EQ(QLN::DisplayRateRepainter::framePeriodMs(hz), ms) << (hz ? *hz : -1.0);
}

TEST_F(SharedGlRendererTest, WithoutAUsableLibraryClientsAreToldEveryFrame)
{
    // First a path to a file that is not there, then a library that reports another version. Both
    // have to end in the same state.
    for (const bool wrongVersion : {false, true})
    {
        SCOPED_TRACE(wrongVersion ? "version 20181206" : "no library");
        if (wrongVersion)
            setenv("OMBRA_TEST_MEDIA_VERSION", "20181206", 1);
        else
            QLN::setMediaServerLibraryPath(
                folder.getChildFile("libOmbra-MediaServer.so").getFullPathName().toStdString());
        // Fetched only after the path or version is set, and given up at the end of each pass, so
        // the second pass starts with a new renderer.
        auto renderer = QLN::getSharedGlRenderer();
        VideoView view(renderer);
        renderer->loadVideo(video, 1);
        EXPECT_FALSE(renderer->isVideoLoaded());
        EXPECT_FALSE(renderer->hasMediaClient());
        // The layout is taken over even though the video could not be opened.
        EXPECT_EQ(renderer->getStereoLayout(), 1);
        ASSERT_TRUE(pumpUntil([&] { return view.notifications.load() > 10; }, 10000));
        // Every frame is one frame of the display, also where a swap does not wait for it.
        const int told = view.notifications.load();
        const double start = juce::Time::getMillisecondCounterHiRes();
        pumpUntil([] { return false; }, 1000);
        // The number of display frames that fit into the time measured. With a period of 16 ms,
        // 1000 ms are 62.5 frames, and the limit below is 93 + 5 = 98 notifications; a loop
        // running without a brake would go far beyond it.
        const double frames = (juce::Time::getMillisecondCounterHiRes() - start) /
                              QLN::DisplayRateRepainter::framePeriodMs(nullptr);
        EXPECT_LE(view.notifications.load() - told, (int)(frames * 1.5) + 5);
        // Clients still have a texture to draw with, even though no frame is held.
        EXPECT_EQ(renderer->getTexture().getTextureID() != 0, true);
        EXPECT_EQ(renderer->getHeldFrameIndex(), -1);
        // Puts the working library path back for the next pass.
        useTestMediaServer();
    }
}

TEST_F(SharedGlRendererTest, AViewOpenedAndClosedAHundredTimesLeaksNothing)
{
    auto renderer = QLN::getSharedGlRenderer();
    renderer->loadVideo(video, 0);
    clock = 0.5;
    // A failed ASSERT only leaves the lambda, which is why the long loop below also asks
    // HasFatalFailure().
    const auto cycle = [&]
    {
        VideoView view(renderer);
        ASSERT_TRUE(pumpUntil([&] { return view.shownFrame() == 15; }, 10000))
            << "shows " << view.shownFrame();
    };
    // A few rounds first, so that what is allocated once and kept does not count as a leak.
    for (int i = 0; i < 5; ++i)
        cycle();
    // Gives threads of the last view time to end before they are counted.
    pumpUntil([] { return false; }, 100);
    const int threads = threadCount();
    const long resident = residentKilobytes();
    for (int i = 0; i < 100 && !HasFatalFailure(); ++i)
        cycle();
    pumpUntil([] { return false; }, 100);
    EXPECT_LE(threadCount(), threads);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) // their shadow memory grows as it likes
    // A 256 x 128 texture left behind by each of the hundred contexts would be 12.5 MB.
    EXPECT_LT(residentKilobytes() - resident, 8 * 1024) << "kB resident before " << resident;
#endif
    // Printed in every build, also where the memory check is compiled out.
    std::printf("resident memory grew by %ld kB over 100 views\n", residentKilobytes() - resident);
}

TEST_F(SharedGlRendererTest, OneRendererPerProcessWhileAnyoneHoldsIt)
{
    // Watches the renderer without keeping it alive.
    std::weak_ptr<QLN::SharedGlRenderer> seen;
    {
        auto first = QLN::getSharedGlRenderer();  // one spatialiser instance
        auto second = QLN::getSharedGlRenderer(); // another one in the same process
        EXPECT_EQ(first, second);
        seen = first;
        // Dropping one of two holders must leave the renderer in place for the other.
        first.reset();
        EXPECT_EQ(QLN::findSharedGlRenderer(), second);
    }
    EXPECT_TRUE(seen.expired());
    // Finding does not create a renderer, unlike getting one.
    EXPECT_EQ(QLN::findSharedGlRenderer(), nullptr);
}

TEST_F(SharedGlRendererTest, AMissingFileOpensNothing)
{
    // A plain int will do, since change messages are delivered on the message thread that
    // pumpUntil() keeps running.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;
    auto renderer = QLN::getSharedGlRenderer();
    renderer->addChangeListener(&counter);
    renderer->loadVideo(folder.getChildFile("missing.mkv"), 0);
    EXPECT_FALSE(renderer->isVideoLoaded());
    EXPECT_EQ(renderer->getLoadedVideoPath(), "");
    // A failed load is announced too. Each message is awaited before the next call, because a
    // juce::ChangeBroadcaster merges changes that are still pending and the count would fall
    // short.
    EXPECT_TRUE(pumpUntil([&] { return counter.changes == 1; }, 5000));
    renderer->loadVideo(video, 0);
    EXPECT_TRUE(renderer->isVideoLoaded());
    EXPECT_TRUE(pumpUntil([&] { return counter.changes == 2; }, 5000));
    renderer->closeVideo();
    EXPECT_TRUE(pumpUntil([&] { return counter.changes == 3; }, 5000));
    // The broadcaster keeps only a pointer to the listener, so it is taken off before the counter
    // goes out of scope.
    renderer->removeChangeListener(&counter);
}
