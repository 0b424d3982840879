// The equirectangular panner with the real shared renderer and media server: the video loader on the
// display (XTest clicks), the loaded clip at the play head's frame under the veil and the grid (pixels read
// back from the panner's GL frame), the codec card, and a source that follows a tracked disc.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "EditorFixture.h"
#include "GlReadback.h"
#include "MediaServerLibrary.h"
#include "editor/PannerEquirect.h"
#include "ui/widgets/NotificationCard.h"
#include "video/GlObjectCount.h"
#include "video/TrackerOmbraPlayer.h"

using namespace QLN;

namespace
{
bool runFfmpeg(const juce::StringArray& args)
{
    juce::ChildProcess ffmpeg;
    return ffmpeg.start(args) && ffmpeg.waitForProcessToFinish(120000) && ffmpeg.getExitCode() == 0;
}

// One second of red (200, 40, 10), then one of blue (20, 80, 230), 512 x 256, H.264.
bool makeTwoColourClip(const juce::File& file)
{
    return runFfmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=0xC8280A:s=512x256:r=30:d=1", "-f", "lavfi", "-i",
                      "color=c=0x1450E6:s=512x256:r=30:d=1", "-filter_complex", "[0][1]concat=n=2:v=1",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", file.getFullPathName()});
}

// A 720 x 360 equirectangular video: a checkered disc of 30 pixels' radius at elevation 10 whose azimuth is
// 160 + n in frame n, across the seam.
bool makeDiscVideo(const juce::File& file)
{
    const juce::String dx = "(mod(X-mod(680+2*N\\,720)+1080\\,720)-360)";
    const juce::String inside = "lt(hypot(" + dx + "\\,Y-160)\\,30)";
    const juce::String filter =
        "color=c=black:s=720x360:r=30:d=2,format=gbrp,geq=r='if(" + inside +
        "\\,230\\,70+25*sin(X/9)*cos(Y/7))':g='if(" + inside + "\\,40+160*mod(floor((" + dx +
        "+64)/6)+floor((Y-96)/6)\\,2)\\,80+20*cos(X/13+Y/11))':b='if(" + inside + "\\,40\\,90+20*sin(Y/5))'";
    return runFfmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "ffv1", "-g", "1",
                      "-pix_fmt", "bgra", file.getFullPathName()});
}

int liveThreads()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

float wrapDegrees(float a)
{
    while (a > 180.0f)
        a -= 360.0f;
    while (a <= -180.0f)
        a += 360.0f;
    return a;
}

class PannerEquirectTest : public EditorFixture
{
  protected:
    // Before the fixture's processor brings up the process's renderer, which loads the library.
    static void SetUpTestSuite()
    {
        setMediaServerLibraryPath(OMBRA_TEST_MEDIA_LIBRARY);
        setenv("OMBRA_TEST_MEDIA_BLOCK", ("OmbraEquirectTest" + std::to_string(getpid())).c_str(), 1);
    }
    static void TearDownTestSuite() { setMediaServerLibraryPath({}); }

    void SetUp() override
    {
        EditorFixture::SetUp();
        SharedGlRenderer::setPlaybackClock([this] { return clock.load(); });
        // The player application the loader looks for.
        ASSERT_TRUE(VideoLoaderPlayer().create().wasOk());
    }
    void TearDown() override
    {
        if (auto renderer = findSharedGlRenderer())
            renderer->closeVideo();
        SharedGlRenderer::setPlaybackClock(nullptr);
        deleteCards();
        EditorFixture::TearDown();
    }

    juce::File VideoLoaderPlayer() const
    {
        return tempFolder.getChildFile("programs/Ombra Sonodesk/Ombra Player/Ombra Player");
    }

    static std::vector<NotificationCard*> cards()
    {
        std::vector<NotificationCard*> found;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* card = dynamic_cast<NotificationCard*>(desktop.getComponent(i)))
                found.push_back(card);
        return found;
    }
    static void deleteCards()
    {
        for (auto* card : cards())
            delete card;
    }

    // The panner's next GL frame, top row first.
    static juce::Image grabFrame(PannerEquirect& panner)
    {
        std::mutex m;
        juce::Image image;
        panner.afterRender = [&]
        {
            std::lock_guard<std::mutex> lock(m);
            if (!image.isValid())
                image = readGlFrame(panner.getWidth(), panner.getHeight());
        };
        panner.getContext().triggerRepaint();
        const bool ok = [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                SyntheticInput::pump(25);
                std::lock_guard<std::mutex> lock(m);
                if (image.isValid())
                    return true;
            }
            return false;
        }();
        panner.getContext().executeOnGLThread([&](juce::OpenGLContext&) { panner.afterRender = nullptr; },
                                              true);
        return ok ? image : juce::Image();
    }

    static bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (done())
                return true;
            SyntheticInput::pump(20);
        }
        return done();
    }

    ScopedEnv programs{"OMBRA_PROGRAM_FILES", tempFolder.getChildFile("programs").getFullPathName()};
    std::atomic<double> clock{1.5};
};
} // namespace

TEST_F(PannerEquirectTest, LoadsAClipAndShowsThePlayHeadsFrameUnderTheVeilAndGrid)
{
    ASSERT_TRUE(SyntheticInput::available());
    const juce::File clip = tempFolder.getChildFile("clip.mp4");
    ASSERT_TRUE(makeTwoColourClip(clip));

    PannerEquirect panner(&model);
    show(panner, {60, 60, 720, 360});
    panner.refresh();

    // No video: the loader comes up, the pucks stay hidden.
    auto& loader = panner.getVideoLoader();
    ASSERT_TRUE(pumpUntil([&] { return loader.isVisible(); }, 1000));
    EXPECT_EQ(loader.getHeight(), 144);
    EXPECT_FALSE(loader.getLoadButton().isEnabled());
    loader.getFileLoader().setFile(tempFolder.getChildFile("missing.mp4"), true);
    EXPECT_FALSE(loader.getLoadButton().isEnabled());
    loader.getFileLoader().setFile(clip, true);
    ASSERT_TRUE(pumpUntil([&] { return loader.getLoadButton().isEnabled(); }, 1000));
    SyntheticInput::pump(100);
    juce::Image shot = panner.createComponentSnapshot(panner.getLocalBounds());
    saveImage(shot, "equirect-loader.png");
    EXPECT_FALSE(panner.getPucks()[0]->isVisible()); // painting without a video hides them

    SyntheticInput::moveTo(loader.getLoadButton().getScreenBounds().getCentre());
    SyntheticInput::press();
    SyntheticInput::release();
    auto renderer = getSharedGlRenderer();
    ASSERT_TRUE(pumpUntil([&] { return renderer->isVideoLoaded(); }, 3000));
    ASSERT_TRUE(
        pumpUntil([&] { return panner.isVideoShowing() && renderer->getHeldFrameIndex() == 45; }, 10000))
        << renderer->getHeldFrameIndex() << " client " << renderer->hasMediaClient() << " time "
        << SharedGlRenderer::getPlaybackSeconds() << " texture " << renderer->getTexture().getTextureID()
        << " showing " << panner.isVideoShowing();
    EXPECT_TRUE(pumpUntil([&] { return !loader.isVisible(); }, 1000));
    EXPECT_EQ(renderer->getStereoLayout(), 0);

    // The codec card names H.264.
    ASSERT_TRUE(pumpUntil([&] { return !cards().empty(); }, 10000));
    EXPECT_EQ(cards().front()->getTitle(), "Warning");
    EXPECT_EQ(cards().front()->getMessage(), "The video is encoded as H264. This codec is not recommended.");

    // While the play head stays on the frame nothing the panner draws changes: it draws no more GL frames
    // (each would hold the message thread and swap), however long it waits.
    SyntheticInput::pump(300);
    const int drawsBefore = panner.getVideoDraws();
    SyntheticInput::pump(500);
    EXPECT_LE(panner.getVideoDraws() - drawsBefore, 2);

    // Frame 45 is blue; the veil at 40 % takes 0.28 of it away; the grid's lines lie on top.
    equirectOpacity() = 40.0f;
    juce::Image frame = grabFrame(panner);
    ASSERT_TRUE(frame.isValid());
    saveImage(frame, "equirect-video.png");
    const auto veiled =
        juce::Colour((juce::uint8)(20 * 0.72f), (juce::uint8)(80 * 0.72f), (juce::uint8)(230 * 0.72f));
    EXPECT_TRUE(near(frame.getPixelAt(200, 120), veiled, 14))
        << frame.getPixelAt(200, 120).toDisplayString(false);
    const int open = count(frame, {100, 100, 60, 60}, veiled, 14);
    EXPECT_GT(open, 3000); // a cell between grid lines is the veiled video
    const int onLine = count(frame, {358, 20, 4, 320}, veiled, 14);
    EXPECT_LT(onLine, 4 * 320 / 2); // the middle meridian is drawn over it

    // Without the veil the video's own colour shows; the grid flag hides the lines.
    equirectOpacity() = 0.0f;
    model.equirectGridVisible() = false;
    panner.refresh();
    frame = grabFrame(panner);
    ASSERT_TRUE(frame.isValid());
    EXPECT_TRUE(near(frame.getPixelAt(200, 120), juce::Colour(20, 80, 230), 14));
    EXPECT_GT(count(frame, {358, 20, 4, 320}, juce::Colour(20, 80, 230), 14), 4 * 300);

    // The play head back in the first second: red.
    clock = 0.5;
    ASSERT_TRUE(pumpUntil([&] { return renderer->getHeldFrameIndex() == 15; }, 10000));
    frame = grabFrame(panner);
    EXPECT_TRUE(near(frame.getPixelAt(200, 120), juce::Colour(200, 40, 10), 14));
    panner.refresh();
    EXPECT_TRUE(panner.getPucks()[0]->isVisible());
    EXPECT_EQ(std::system(
                  ("import -window root " +
                   juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile("equirect-screen.png").getFullPathName())
                      .toRawUTF8()),
              0);
    equirectOpacity() = 40.0f;

    // Closed, the renderer drops its media client and then tells its clients on every frame of the display;
    // the texture stays as it was, and so does the panner's picture: it draws no frame for them.
    renderer->closeVideo();
    ASSERT_TRUE(pumpUntil([&] { return !renderer->hasMediaClient() && loader.isVisible(); }, 5000));
    SyntheticInput::pump(300);
    std::atomic<int> frames{0};
    panner.getContext().executeOnGLThread(
        [&](juce::OpenGLContext&) { panner.afterRender = [&] { ++frames; }; }, true);
    SyntheticInput::pump(500);
    panner.getContext().executeOnGLThread([&](juce::OpenGLContext&) { panner.afterRender = nullptr; }, true);
    EXPECT_LE(frames.load(), 5);
}

// A file the media server opens only after the loader's first checks found no codec described (a slow disk
// or a busy machine): a named pipe that the test serves once, from 700 ms after the click on, and then
// replaces with the clip itself for the server's later opens of the path. The card still comes.
TEST_F(PannerEquirectTest, TheCodecCardComesAlsoWhenTheFileOpensAfterTheFirstChecks)
{
    ASSERT_TRUE(SyntheticInput::available());
    const juce::File clip = tempFolder.getChildFile("clip.mkv");
    ASSERT_TRUE(makeTwoColourClip(clip));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(clip.loadFileAsData(bytes));
    const juce::File pipe = tempFolder.getChildFile("slow.mkv");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    PannerEquirect panner(&model);
    show(panner, {60, 60, 720, 360});
    panner.refresh();
    auto& loader = panner.getVideoLoader();
    ASSERT_TRUE(pumpUntil([&] { return loader.isVisible(); }, 1000));
    loader.getFileLoader().setFile(pipe, true);
    ASSERT_TRUE(pumpUntil([&] { return loader.getLoadButton().isEnabled(); }, 1000));

    // The first open of the pipe gets the whole file through it; then the clip takes the pipe's name, so
    // that every later open reads the file itself. Until the server opens it, the writer keeps trying.
    std::atomic<bool> stop{false}, served{false};
    std::thread writer(
        [&]
        {
            // A reader that closes early fails the write instead of ending the process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            int fd = -1;
            while (fd < 0 && !stop.load())
            {
                fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const auto* data = static_cast<const char*>(bytes.getData());
            for (std::size_t done = 0; done < bytes.getSize();)
            {
                const ssize_t n = ::write(fd, data + done, bytes.getSize() - done);
                if (n <= 0)
                    break;
                done += (std::size_t)n;
            }
            ::rename(clip.getFullPathName().toRawUTF8(), pipe.getFullPathName().toRawUTF8());
            ::close(fd);
            served = true;
        });
    SyntheticInput::moveTo(loader.getLoadButton().getScreenBounds().getCentre());
    SyntheticInput::press();
    SyntheticInput::release();
    const bool shown = pumpUntil([&] { return !cards().empty(); }, 10000);
    // The server goes while the writer still waits for its first open of the pipe: no open of it is left
    // waiting for a writer.
    if (auto renderer = findSharedGlRenderer())
        renderer->closeVideo();
    stop = true;
    writer.join();
    EXPECT_TRUE(served.load()) << "the media server never opened the pipe";
    ASSERT_TRUE(shown) << "no codec card";
    EXPECT_EQ(cards().front()->getMessage(), "The video is encoded as H264. This codec is not recommended.");
}

TEST_F(PannerEquirectTest, TheGKeyTogglesTheEquirectGridAndTheMappingCoversTheSphere)
{
    PannerEquirect panner(&model);
    panner.setSize(1000, 500);
    for (const auto& [x, y, az, el] :
         {std::tuple{0.0f, 0.0f, -180.0f, 90.0f}, std::tuple{1000.0f, 500.0f, 180.0f, -90.0f},
          std::tuple{500.0f, 250.0f, 0.0f, 0.0f}, std::tuple{1500.0f, -20.0f, 180.0f, 90.0f}})
    {
        const Aed a = panner.pointToAed({x, y});
        EXPECT_FLOAT_EQ(a.azimuth, az);
        EXPECT_FLOAT_EQ(a.elevation, el);
    }
    EXPECT_EQ(panner.aedToPoint({-180.0f, 90.0f, 0.0f}), juce::Point<float>(0.0f, 0.0f));
    EXPECT_EQ(panner.aedToPoint({90.0f, -45.0f, 0.0f}), juce::Point<float>(750.0f, 375.0f));
    EXPECT_EQ(panner.formatPuckLabel({-12.7f, 33.9f, 0.0f}), "-12, 33");

    const bool grid2d = processor.panner2dGridVisible.load();
    const bool before = processor.equirectGridVisible.load();
    panner.keyPressed(juce::KeyPress('G', {}, 'g'));
    EXPECT_NE(processor.equirectGridVisible.load(), before);
    EXPECT_EQ(processor.panner2dGridVisible.load(), grid2d);

    // Tracking with no selected puck does nothing.
    for (auto* puck : panner.getPucks())
        puck->setSelected(false);
    panner.setTracking(true);
    EXPECT_EQ(panner.getTrackedSource(), -1);
}

// The reader inside the editor's process, where the shared renderer detaches and reattaches its clients
// as the panner and the reader register: the reader's sphere must come back whole with each new context.
// The panner takes a result when the next video frame arrives, so in frame n the source shows where the
// reader found the disc in frame n - 1: the disc's centre is x = (680 + 2 (n - 1)) mod 720 of 720, that is
// azimuth 160 + (n - 1). The reader's own 3 degrees (TrackerOmbraPlayerTest) gain up to 2 pixels (one
// degree) here from the whole-pixel box the result becomes.
TEST_F(PannerEquirectTest, TheTrackedSourcesAzimuthFollowsTheDiscAcrossTheSeam)
{
    const juce::File disc = tempFolder.getChildFile("disc.mkv");
    ASSERT_TRUE(makeDiscVideo(disc));
    live->prepare();
    clock = 0.0;
    auto renderer = getSharedGlRenderer();
    PannerEquirect panner(&model);
    show(panner, {40, 40, 720, 360});
    // The processor hands the renderer the shell's play head once it is registered: the test's instead.
    ASSERT_TRUE(pumpUntil([&] { return processor.getUiIndex() != -1; }, 5000));
    SyntheticInput::pump(200);
    SharedGlRenderer::setPlaybackClock([this] { return clock.load(); });
    renderer->loadVideo(disc, 0);
    ASSERT_TRUE(
        pumpUntil([&] { return panner.isVideoShowing() && renderer->getHeldFrameIndex() == 0; }, 10000));

    // The tracker video reader takes a request at the next new video frame, the one the play head moves to
    // next: once it has drawn frame 0, nothing but frame 1 is left for it to take the request on.
    ASSERT_TRUE(pumpUntil([&] { return panner.getTrackerPlayer()->hasCaughtUp(); }, 5000));

    // Source 0 on the disc, its puck selected, then tracking on.
    live->setValue(0, SourceParameters::azimuth, 160.0f);
    live->setValue(0, SourceParameters::elevation, 10.0f);
    processor.selectedSource = 0;
    panner.refresh();
    ASSERT_TRUE(panner.getPucks()[0]->isVisible());
    ASSERT_TRUE(panner.getPucks()[0]->isSelected());
    panner.setTracking(true);
    ASSERT_EQ(panner.getTrackedSource(), 0);
    EXPECT_TRUE(panner.isRectMode(0));
    // The box the user would drop over the disc shown: 80 x 80 around it (what the puck's release requests).
    // The reader starts the tracker with it on frame 1, in which the disc has moved on by a degree: the box
    // follows what it held there, a degree behind the disc's middle.
    TrackingRequest box;
    box.x = 680 - 40;
    box.y = 160 - 40;
    box.width = box.height = 80;
    box.parentWidth = 720;
    box.parentHeight = 360;
    panner.getTrackerPlayer()->requestTracking(box);

    float worst = 0.0f;
    for (int frame = 1; frame < 40; ++frame)
    {
        clock = frame / 30.0;
        ASSERT_TRUE(pumpUntil([&] { return renderer->getHeldFrameIndex() == frame; }, 10000));
        // The renderer tells the panner of frame n before the reader has tracked it: the source shows the
        // result of frame n - 1 (and stays where it was at frame 1), the box a degree behind the disc.
        const float expected = wrapDegrees(160.0f + (float)std::max(frame - 2, 0));
        // The result reaches the parameter through the message thread.
        const float before = live->value(0, SourceParameters::azimuth);
        pumpUntil(
            [&]
            {
                const float now = live->value(0, SourceParameters::azimuth);
                return now != before || std::abs(wrapDegrees(now - expected)) < 2.0f;
            },
            200);
        SyntheticInput::pump(20);
        const float error = std::abs(wrapDegrees(live->value(0, SourceParameters::azimuth) - expected));
        worst = std::max(worst, error);
        EXPECT_LT(error, 4.0f) << "frame " << frame << ": " << live->value(0, SourceParameters::azimuth)
                               << " for " << expected;
        EXPECT_NEAR(live->value(0, SourceParameters::elevation), 10.0f, 4.0f) << "frame " << frame;
    }
    std::printf("the tracked source's worst azimuth error: %.2f degrees\n", worst);
    EXPECT_FALSE(panner.isTrackerFailed());
    EXPECT_GT(countEvents(host, 'b', 0), 0); // a host gesture while the tracker moves the source

    panner.setTracking(false);
    EXPECT_EQ(panner.getTrackedSource(), -1);
    EXPECT_FALSE(panner.isRectMode(0));
}

// The panner with its tracker video reader, opened over a playing clip until the video shows and closed
// again: neither threads nor GL objects pile up.
TEST_F(PannerEquirectTest, OpeningAndClosingAHundredTimesLeavesNoThreadOrGlObjectBehind)
{
    const juce::File clip = tempFolder.getChildFile("clip.mp4");
    ASSERT_TRUE(makeTwoColourClip(clip));
    auto renderer = getSharedGlRenderer();
    renderer->loadVideo(clip, 0);
    int whileOpen = 0;
    const auto cycle = [&]
    {
        PannerEquirect panner(&model);
        show(panner, {60, 60, 360, 180});
        panner.refresh();
        const bool shown = pumpUntil([&] { return panner.isVideoShowing(); }, 10000);
        // The reader's read-back target is made with its first rendered frame.
        panner.getTrackerPlayer()->videoFrameChanged();
        pumpUntil([&] { return liveGlObjects().load() >= whileOpen; }, 1000);
        whileOpen = std::max(whileOpen, liveGlObjects().load());
        return shown;
    };
    ASSERT_TRUE(cycle());
    SyntheticInput::pump(500);
    const int threads = liveThreads();
    const int glObjects = liveGlObjects().load();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    // The renderer reattaches its remaining clients after each close: let that settle.
    SyntheticInput::pump(500);
    pumpUntil([&] { return liveThreads() <= threads && liveGlObjects().load() <= glObjects; }, 5000);
    std::printf("threads %d -> %d, GL objects %d -> %d\n", threads, liveThreads(), glObjects,
                liveGlObjects().load());
    EXPECT_LE(liveThreads(), threads);
    EXPECT_LE(liveGlObjects().load(), glObjects);
    EXPECT_GT(glObjects, 0);             // the renderer's texture
    EXPECT_GT(whileOpen, glObjects + 4); // the quad's buffers and the reader's sphere and target
}

// The panner shares the renderer's context as the breakout player does: shown and at once hidden or
// destroyed, before its context has drawn, a hundred times, with a video and without.
TEST_F(PannerEquirectTest, ShowingAndHidingOrDestroyingAtOnceNeverCrashes)
{
    const juce::File clip = tempFolder.getChildFile("clip.mp4");
    ASSERT_TRUE(makeTwoColourClip(clip));
    auto renderer = getSharedGlRenderer();
    for (const bool withVideo : {false, true})
    {
        SCOPED_TRACE(withVideo ? "with a video" : "without a video");
        if (withVideo)
            renderer->loadVideo(clip, 0);
        auto kept = std::make_unique<PannerEquirect>(&model);
        kept->setBounds(60, 60, 360, 180);
        kept->addToDesktop(0);
        for (int i = 0; i < 100; ++i)
        {
            kept->setVisible(true);
            auto shortLived = std::make_unique<PannerEquirect>(&model);
            shortLived->setBounds(440, 60, 360, 180);
            shortLived->addToDesktop(0);
            shortLived->setVisible(true);
            if (i % 3 == 1)
                SyntheticInput::pump(i % 7);
            kept->setVisible(false);
            shortLived.reset();
            if (i % 2 == 0)
                SyntheticInput::pump(i % 5);
        }
        // Still drawing: the kept panner shown once more gives a frame.
        kept->setVisible(true);
        EXPECT_TRUE(grabFrame(*kept).isValid());
    }
    renderer->closeVideo();
}
