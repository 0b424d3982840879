// The tracker video reader with the real media server and the STAPLE tracker: an equirectangular video made
// with ffmpeg, in which a disc moves one degree of azimuth a frame across the +-180 degree seam.
#include "video/TrackerOmbraPlayer.h"
#include "GlTestSupport.h"
#include "MediaServerLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VideoTest;

namespace
{

constexpr int kWidth = 720, kHeight = 360; // two pixels a degree
constexpr float kStartAzimuth = 160.0f, kElevation = 10.0f;
constexpr int kFrames = 60;

float wrapDegrees(float a)
{
    while (a > 180.0f)
        a -= 360.0f;
    while (a <= -180.0f)
        a += 360.0f;
    return a;
}

/** Where the disc is in frame n. */
float discAzimuth(int frame)
{
    return wrapDegrees(kStartAzimuth + float(frame));
}

/** A disc of 30 pixels' radius with a red and yellow checker on a low-contrast texture, at elevation 10
    and azimuth 160 + n in frame n (x wraps round the picture). */
bool makeDiscVideo(const juce::File& file)
{
    const juce::String x0 = juce::String((kStartAzimuth + 180.0f) / 360.0f * kWidth);
    const juce::String y0 = juce::String((90.0f - kElevation) / 180.0f * kHeight);
    const juce::String dx = "(mod(X-mod(" + x0 + "+2*N\\," + juce::String(kWidth) + ")+" +
                            juce::String(kWidth * 3 / 2) + "\\," + juce::String(kWidth) + ")-" +
                            juce::String(kWidth / 2) + ")";
    const juce::String inside = "lt(hypot(" + dx + "\\,Y-" + y0 + ")\\,30)";
    const juce::String filter =
        "color=c=black:s=" + juce::String(kWidth) + "x" + juce::String(kHeight) +
        ":r=30:d=3,format=gbrp,geq=" + "r='if(" + inside + "\\,230\\,70+25*sin(X/9)*cos(Y/7))':" + "g='if(" +
        inside + "\\,40+160*mod(floor((" + dx + "+64)/6)+floor((Y-" + y0 +
        "+64)/6)\\,2)\\,80+20*cos(X/13+Y/11))':" + "b='if(" + inside + "\\,40\\,90+20*sin(Y/5))'";
    juce::ChildProcess ffmpeg;
    const juce::StringArray args{"ffmpeg", "-v", "error",    "-y",   "-f",
                                 "lavfi",  "-i", filter,     "-c:v", "ffv1",
                                 "-g",     "1",  "-pix_fmt", "bgra", file.getFullPathName()};
    return ffmpeg.start(args) && ffmpeg.waitForProcessToFinish(120000) && ffmpeg.getExitCode() == 0 &&
           file.existsAsFile();
}

/** A request for the disc of frame n as an 80 x 80 puck in a 1000 x 500 panner. */
QLN::TrackingRequest discRequest(int frame)
{
    QLN::TrackingRequest r;
    const float x = (discAzimuth(frame) + 180.0f) / 360.0f * 1000.0f;
    const float y = (90.0f - kElevation) / 180.0f * 500.0f;
    r.x = int(x) - 40;
    r.y = int(y) - 40;
    r.width = r.height = 80;
    r.parentWidth = 1000;
    r.parentHeight = 500;
    return r;
}

class TrackerOmbraPlayerTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        folder = new juce::File(juce::File::createTempFile("tracker-reader"));
        ASSERT_TRUE(folder->createDirectory());
        ASSERT_TRUE(makeDiscVideo(folder->getChildFile("disc.mkv")));
    }
    static void TearDownTestSuite()
    {
        folder->deleteRecursively();
        delete folder;
    }

    void SetUp() override
    {
        useTestMediaServer();
        QLN::SharedGlRenderer::setPlaybackClock([this] { return clock.load(); });
        renderer = QLN::getSharedGlRenderer();
        reader = std::make_unique<QLN::TrackerOmbraPlayer>(400, 400, 75.0f, 0.1f, 1.1f);
        renderer->loadVideo(folder->getChildFile("disc.mkv"), 0);
        ASSERT_TRUE(showFrame(0)) << "holds " << renderer->getHeldFrameIndex() << ", loaded "
                                  << renderer->isVideoLoaded() << ", client " << renderer->hasMediaClient();
    }

    void TearDown() override
    {
        reader.reset();
        if (renderer)
            renderer->closeVideo();
        renderer.reset();
        QLN::SharedGlRenderer::setPlaybackClock(nullptr);
        QLN::setMediaServerLibraryPath({});
    }

    /** Moves the play head into frame n and waits until the renderer holds it. */
    bool showFrame(int frame)
    {
        clock = frame / 30.0;
        return pumpUntil([&] { return renderer->getHeldFrameIndex() == frame; }, 10000);
    }

    /** The next result other than "nothing new", status 1 on time-out. */
    QLN::TrackingResult nextResult()
    {
        QLN::TrackingResult r;
        pumpUntil(
            [&]
            {
                r = reader->popResult();
                return r.status != QLN::TrackingResult::kNothingNew;
            },
            10000);
        return r;
    }

    /** Waits until the reader has drawn every frame it was told of: a request made then is taken at the
        next frame the play head moves to, not at the one shown. */
    bool caughtUp()
    {
        return pumpUntil([&] { return reader->hasCaughtUp(); }, 5000);
    }

    /** Starts tracking the disc at frame `frame`; the reader has seen it when this returns. */
    void startAt(int frame)
    {
        ASSERT_TRUE(caughtUp());
        reader->requestTracking(discRequest(frame));
        ASSERT_TRUE(showFrame(frame));
    }

    static juce::File* folder;
    std::atomic<double> clock{0.0};
    std::shared_ptr<QLN::SharedGlRenderer> renderer;
    std::unique_ptr<QLN::TrackerOmbraPlayer> reader;
};

juce::File* TrackerOmbraPlayerTest::folder = nullptr;

} // namespace

TEST_F(TrackerOmbraPlayerTest, FollowsTheDiscAcrossTheSeam)
{
    // Of six requests before the reader runs, the sixth is refused and the fifth is used.
    ASSERT_TRUE(caughtUp());
    for (int i = 0; i < 4; ++i)
    {
        QLN::TrackingRequest elsewhere = discRequest(1);
        elsewhere.x = 100 + 10 * i;
        reader->requestTracking(elsewhere);
    }
    reader->requestTracking(discRequest(1));
    QLN::TrackingRequest sixth = discRequest(1);
    sixth.x = 20;
    reader->requestTracking(sixth);
    ASSERT_TRUE(showFrame(1));

    QLN::TrackingResult first = nextResult();
    ASSERT_EQ(first.status, QLN::TrackingResult::kTracked);
    EXPECT_TRUE(reader->isTracking());

    float worst = 0.0f;
    for (int frame = 2; frame < 45; ++frame) // azimuth 162 to -156
    {
        ASSERT_TRUE(showFrame(frame));
        const QLN::TrackingResult r = nextResult();
        ASSERT_EQ(r.status, QLN::TrackingResult::kTracked) << "frame " << frame;
        // The box's middle, across the seam when its corners lie on both sides of it.
        const float left = r.corners[0].azimuth, right = r.corners[3].azimuth;
        const float azimuth = wrapDegrees(left + wrapDegrees(right - left) / 2.0f);
        const float elevation = (r.corners[0].elevation + r.corners[3].elevation) / 2.0f;
        const float error = std::abs(wrapDegrees(azimuth - discAzimuth(frame)));
        worst = std::max(worst, error);
        EXPECT_LT(error, 3.0f) << "frame " << frame << ": " << azimuth << " for " << discAzimuth(frame);
        EXPECT_NEAR(elevation, kElevation, 3.0f) << "frame " << frame;
        EXPECT_GT(r.corners[0].elevation, r.corners[3].elevation); // top-left above bottom-right
        EXPECT_NEAR(r.corners[0].distance, 1.0f, 0.05f);
        for (int unused : {1, 2, 4})
            EXPECT_EQ(r.corners[unused].azimuth, 0.0f);
    }
    RecordProperty("worst_azimuth_error", std::to_string(worst));
    std::printf("worst azimuth error across the seam: %.2f degrees\n", worst);

    // Eleven degrees a frame is more than the view follows. The tracker hands out its box a frame late, so
    // the failure shows at the first or the second such frame.
    QLN::TrackingResult r = {};
    int frame = 44;
    for (int jumps = 0; jumps < 2 && r.status != QLN::TrackingResult::kFailed; ++jumps)
    {
        frame += 11;
        ASSERT_TRUE(showFrame(frame));
        r = nextResult();
    }
    EXPECT_EQ(r.status, QLN::TrackingResult::kFailed);
    EXPECT_TRUE(pumpUntil([&] { return !reader->isTracking(); }, 2000));
    // Nothing more comes once it failed.
    ASSERT_TRUE(showFrame(frame + 11));
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(reader->popResult().status, QLN::TrackingResult::kNothingNew);
}

TEST_F(TrackerOmbraPlayerTest, StopEndsTrackingAndDropsUnreadResults)
{
    startAt(3);
    ASSERT_TRUE(showFrame(4));
    ASSERT_TRUE(pumpUntil([&] { return reader->getTrackedFrames() >= 2; }, 10000));
    EXPECT_FALSE(reader->stopTracking());
    EXPECT_TRUE(reader->stopTracking());
    ASSERT_TRUE(showFrame(5));
    EXPECT_TRUE(pumpUntil([&] { return !reader->isTracking(); }, 5000));
    EXPECT_EQ(reader->popResult().status, QLN::TrackingResult::kNothingNew);

    // A new request after the stop tracks again from where the puck is.
    startAt(8);
    EXPECT_EQ(nextResult().status, QLN::TrackingResult::kTracked);
    EXPECT_NEAR(reader->getAim().elevation, kElevation, 3.0f);
}
