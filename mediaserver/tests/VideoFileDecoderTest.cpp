#include "VideoFileDecoder.h"
#include "FfmpegApi.h"
#include "FfmpegFolder.h"
#include "mediaserver/MediaBlock.h"
#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>

namespace
{

std::unique_ptr<VideoFileDecoder> makeDecoder()
{
    return std::make_unique<VideoFileDecoder>("", 4);
}

/** Decodes until a frame comes out (or the end): the result. */
int nextFrame(VideoFileDecoder& decoder, std::uint8_t* destination, std::int64_t* index, float* pts = nullptr,
              std::int64_t firstWanted = std::numeric_limits<std::int64_t>::min())
{
    float seconds = 0.0f;
    int result = VideoFileDecoder::kNoFrameYet;
    for (int calls = 0; result == VideoFileDecoder::kNoFrameYet && calls < 100000; ++calls)
        result = decoder.decodeFrame(pts != nullptr ? pts : &seconds, destination, index, firstWanted);
    return result;
}

} // namespace

TEST(VideoFileDecoder, MissingLibraryNamesTheFileAndTheFolder)
{
    const std::string folder = std::string(OMBRA_MEDIA_FIXTURES) + "/no-ffmpeg-here";
    try
    {
        FfmpegApi api(folder);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Failed to load libavutil.so.57 from " + folder);
    }
    EXPECT_STREQ(FfmpegApi::kLibraryNames[2], "libavcodec.so.59");
    EXPECT_STREQ(FfmpegApi::kLibraryNames[3], "libavformat.so.59");
    EXPECT_STREQ(FfmpegApi::kLibraryNames[4], "libswscale.so.6");
}

TEST(VideoFileDecoder, FittedSizeNeverExceedsTheSlot)
{
    struct Case
    {
        int w, h, fittedW, fittedH;
    };
    const Case cases[] = {
        {7680, 3840, 3840, 1920}, {4096, 4096, 2160, 2160}, {3840, 2160, 3840, 2160},
        {1920, 1080, 1920, 1080}, {3840, 2400, 3456, 2160}, {3000, 2500, 2592, 2160},
        {8000, 500, 3840, 240},   {500, 8000, 135, 2160},   {100000, 3, 3840, 1},
        {3841, 2160, 3840, 2159},
    };
    for (const Case& c : cases)
    {
        int w = 0, h = 0;
        VideoFileDecoder::fitSize(c.w, c.h, QLN::kMaxFrameWidth, QLN::kMaxFrameHeight, w, h);
        EXPECT_EQ(w, c.fittedW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fittedH) << c.w << "x" << c.h;
        EXPECT_LE(std::size_t(w) * h * 4, QLN::kFramePixelBytes);
    }
}

TEST(VideoFileDecoder, LargeAndOddFramesAreScaledIntoTheSlot)
{
    struct Case
    {
        const char* size;
        int w, h;
    };
    auto decoder = makeDecoder();
    std::vector<std::uint8_t> buffer(QLN::kFramePixelBytes + 4096);
    for (const Case c :
         {Case{"7680x3840", 3840, 1920}, Case{"3840x2400", 3456, 2160}, Case{"500x8000", 135, 2160}})
    {
        const std::string video = mediatest::fixture(std::string("large_") + c.size + ".mkv",
                                                     std::string("-f lavfi -i color=c=red:size=") + c.size +
                                                         ":rate=30 -frames:v 2 -c:v mjpeg -pix_fmt yuvj420p");
        ASSERT_TRUE(decoder->open(video, QLN::kMaxFrameWidth, QLN::kMaxFrameHeight)) << c.size;
        EXPECT_EQ(decoder->getWidth(), c.w);
        EXPECT_EQ(decoder->getHeight(), c.h);
        std::memset(buffer.data(), 0xA5, buffer.size());
        std::int64_t index = -1;
        ASSERT_EQ(nextFrame(*decoder, buffer.data(), &index), VideoFileDecoder::kFrame) << c.size;
        EXPECT_EQ(index, 0);
        // Red in B, G, R, A; nothing written past the frame.
        const std::size_t bytes = std::size_t(c.w) * c.h * 4;
        EXPECT_LT(buffer[bytes - 4], 40);
        EXPECT_GT(buffer[bytes - 2], 200);
        EXPECT_EQ(buffer[bytes - 1], 255);
        for (std::size_t i = bytes; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << c.size << " byte " << i;
    }
}

TEST(VideoFileDecoder, DurationIsInWholeSecondsAndTheVideoStreamIsFound)
{
    // 10.9 s at 30 fps with an audio stream first.
    const std::string video = mediatest::fixture(
        "audio_first.mkv", "-f lavfi -i anullsrc=r=8000:cl=mono -f lavfi -i "
                           "testsrc2=size=64x32:rate=30 -t 10.9 -map 0:a -map 1:v -c:a pcm_s16le "
                           "-c:v mjpeg");
    auto decoder = makeDecoder();
    ASSERT_TRUE(decoder->open(video, QLN::kMaxFrameWidth, QLN::kMaxFrameHeight));
    EXPECT_FLOAT_EQ(decoder->getFps(), 30.0f);
    EXPECT_FLOAT_EQ(decoder->getDuration(), 10.0f);
    EXPECT_EQ(decoder->getWidth(), 64);
    EXPECT_NE(decoder->getCodecDescription().find("mjpeg"), std::string::npos);
    std::vector<std::uint8_t> buffer(64 * 32 * 4);
    std::int64_t index = -1;
    int frames = 0;
    while (nextFrame(*decoder, buffer.data(), &index) == VideoFileDecoder::kFrame)
        EXPECT_EQ(index, frames++);
    EXPECT_EQ(frames, 327);
}

TEST(VideoFileDecoder, MissingFileAndAFileWithoutVideoDoNotOpen)
{
    auto decoder = makeDecoder();
    EXPECT_FALSE(decoder->open("/nonexistent/video.mp4", 3840, 2160));
    const std::string audio =
        mediatest::fixture("audio_only.wav", "-f lavfi -i anullsrc=r=8000:cl=mono -t 1");
    EXPECT_FALSE(decoder->open(audio, 3840, 2160));
    EXPECT_FALSE(decoder->isOpen());
    EXPECT_FALSE(decoder->seek(1.0));
}

TEST(VideoFileDecoder, EveryFrameOfALongGopFileComesOutWithItsNumber)
{
    auto decoder = makeDecoder();
    bool ended = false;
    decoder->setEndOfStreamCallback([&](void* user) { ended = user == &ended; }, &ended);
    ASSERT_TRUE(decoder->open(mediatest::h264CodeVideo(), 3840, 2160));
    std::vector<std::uint8_t> frame(320 * 160 * 4);
    std::int64_t index = -1;
    float pts = -1.0f;
    int frames = 0;
    while (nextFrame(*decoder, frame.data(), &index, &pts) == VideoFileDecoder::kFrame)
    {
        ASSERT_EQ(index, frames);
        ASSERT_EQ(mediatest::frameCode(frame.data()), frames);
        EXPECT_NEAR(pts, frames / 30.0, 1e-3);
        ++frames;
    }
    // The frames still inside the decoder at the end of the file come out too.
    EXPECT_EQ(frames, 120);
    EXPECT_TRUE(ended);
}

TEST(VideoFileDecoder, SeekThenDecodeForwardDeliversTheWantedFrame)
{
    // The same frames in the containers that seek differently: by the index of an MP4 or a Matroska file,
    // and by the time stamps found in the stream of an MPEG-TS file, which has no index.
    const std::string h264 =
        "\"" + mediatest::codeFilter() +
        "\" -t 4 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 3 -crf 18 -pix_fmt yuv420p";
    const std::string files[] = {mediatest::h264CodeVideo(),
                                 mediatest::fixture("seek_h264.ts", "-f lavfi -i " + h264),
                                 mediatest::fixture("seek_h264.mkv", "-f lavfi -i " + h264)};
    for (const std::string& file : files)
    {
        auto decoder = makeDecoder();
        ASSERT_TRUE(decoder->open(file, 3840, 2160)) << file;
        std::vector<std::uint8_t> frame(320 * 160 * 4);
        // Between key frames (0, 50, 100), forwards and backwards, and the first and last frames; then
        // every seventh frame of the file.
        std::vector<int> targets = {45, 77, 12, 100, 119, 0, 99};
        for (int t = 3; t < 120; t += 7)
            targets.push_back(t);
        for (const int wanted : targets)
        {
            ASSERT_TRUE(decoder->seek(wanted / 30.0)) << file;
            std::int64_t index = -1;
            ASSERT_EQ(nextFrame(*decoder, frame.data(), &index, nullptr, wanted), VideoFileDecoder::kFrame)
                << file << " frame " << wanted;
            EXPECT_EQ(index, wanted) << file;
            EXPECT_EQ(mediatest::frameCode(frame.data()), wanted) << file;
        }
    }
}

TEST(VideoFileDecoder, FfmpegFolderComesFromTheSettingElseTheSystem)
{
    setenv("OMBRA_FFMPEG_FOLDER", "/opt/some/ffmpeg", 1);
    EXPECT_EQ(getFfmpegBinFolder(), "/opt/some/ffmpeg");
    unsetenv("OMBRA_FFMPEG_FOLDER");
    // Debian's FFmpeg is installed here: the system's libraries come first.
    EXPECT_EQ(getFfmpegBinFolder(), "");
}

// A file of a few kilobytes whose header declares a huge picture is refused before any decoder runs (one
// would take gigabytes and seconds a frame), whether the container declares the size or only the stream's
// parameter set does; the refusal names the limit. Files within it open as before.
TEST(VideoFileDecoder, SourcesAboveThePixelLimitAreRefusedBeforeAnyDecoderRuns)
{
    const struct
    {
        unsigned width, height;
        const char* extension;
    } cases[] = {{16000, 16000, ".mp4"}, {16000, 16000, ".h264"}, {8192, 4368, ".mp4"}};
    auto decoder = makeDecoder();
    for (const auto& c : cases)
    {
        const std::string path = mediatest::oversizedH264(c.width, c.height, c.extension);
        ASSERT_FALSE(path.empty());
        // ffmpeg's own reading of the stream's parameter set, without decoding a picture.
        std::string trace;
        ASSERT_EQ(mediatest::run("ffmpeg -nostdin -v debug -max_pixels 4096 -i '" + path +
                                     "' -c copy -bsf:v trace_headers -f null - 2>&1",
                                 &trace),
                  0);
        for (const auto& [field, value] :
             {std::pair<std::string, unsigned>{"pic_width_in_mbs_minus1", c.width / 16 - 1},
              {"pic_height_in_map_units_minus1", c.height / 16 - 1}})
        {
            const std::size_t at = trace.find(field);
            ASSERT_NE(at, std::string::npos) << path;
            const std::size_t equals = trace.find("= ", at);
            EXPECT_EQ(std::stoul(trace.substr(equals + 2)), value) << path << ": " << field;
        }

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peakBefore = usage.ru_maxrss;
        EXPECT_FALSE(decoder->open(path, 3840, 2160)) << path;
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - peakBefore, 32 * 1024) << path << ": kilobytes taken by the attempt";
        EXPECT_FALSE(decoder->isOpen());
        EXPECT_EQ(decoder->getRefusal(), "The video is " + std::to_string(c.width) + " x " +
                                             std::to_string(c.height) +
                                             " pixels: at most 35651584 pixels (8192 x 4352) are decoded");
    }
    EXPECT_EQ(VideoFileDecoder::kMaxSourcePixels, 35651584);

    // Within the limit, whether the container declares the size or not (MPEG-TS does not): the file opens,
    // from its start.
    for (const std::string& path :
         {mediatest::h264CodeVideo(),
          mediatest::fixture("code_h264.ts", "-f lavfi -i \"" + mediatest::codeFilter() +
                                                 "\" -t 2 -c:v libx264 -pix_fmt yuv420p -f mpegts")})
    {
        ASSERT_TRUE(decoder->open(path, 3840, 2160)) << path;
        EXPECT_EQ(decoder->getRefusal(), "");
        EXPECT_EQ(decoder->getWidth(), 320);
        std::vector<std::uint8_t> frame(320 * 160 * 4);
        std::int64_t index = -1;
        ASSERT_EQ(nextFrame(*decoder, frame.data(), &index), VideoFileDecoder::kFrame) << path;
        EXPECT_EQ(index, 0) << path;
        EXPECT_EQ(mediatest::frameCode(frame.data()), 0) << path;
    }
}

TEST(VideoFileDecoder, AfterAWarmUpEveryFrameComesOutFromTheFirst)
{
    // Containers that describe their streams in a header (MP4, Matroska) and one that does not (MPEG-TS:
    // the warm-up says so, and the file is opened again), and a file shorter than the warm-up.
    struct Case
    {
        std::string path;
        int frames;
        bool coded;
        bool goesBack;
    };
    const Case cases[] = {
        {mediatest::h264CodeVideo(), 120, true, true},
        {mediatest::ffv1CodeVideo(), 60, true, true},
        {mediatest::fixture("code_h264.ts", "-f lavfi -i \"" + mediatest::codeFilter() +
                                                "\" -t 2 -c:v libx264 -pix_fmt yuv420p -f mpegts"),
         60, true, false},
        {mediatest::fixture("short20_320x160.mp4",
                            "-f lavfi -i testsrc2=size=320x160:rate=30 -frames:v 20 -c:v libx264 -bf 0 "
                            "-pix_fmt yuv420p"),
         20, false, true},
    };
    auto decoder = makeDecoder();
    bool ended = false;
    decoder->setEndOfStreamCallback([&](void*) { ended = true; }, nullptr);
    std::vector<std::uint8_t> frame(320 * 160 * 4);
    for (const Case& c : cases)
    {
        ASSERT_TRUE(decoder->open(c.path, 3840, 2160)) << c.path;
        ended = false;
        const bool warm = decoder->warmUp(c.path, 24);
        EXPECT_EQ(warm, c.goesBack) << c.path;
        if (!warm)
        {
            ASSERT_TRUE(decoder->open(c.path, 3840, 2160)) << c.path;
        }
        EXPECT_FALSE(ended) << c.path;
        std::int64_t index = -1;
        int frames = 0;
        while (nextFrame(*decoder, frame.data(), &index) == VideoFileDecoder::kFrame)
        {
            ASSERT_EQ(index, frames) << c.path;
            if (c.coded)
            {
                ASSERT_EQ(mediatest::frameCode(frame.data()), frames) << c.path;
            }
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << c.path;
        EXPECT_TRUE(ended) << c.path;
    }
}

TEST(VideoFileDecoder, FramesComeOutAsFfmpegConvertsThemToBgra)
{
    // Lossless files, so that only the conversion can differ. Sizes and picture formats that take swscale's
    // different paths: its unscaled converter, odd heights and widths, other chroma layouts, more than 8
    // bits (dithered down), and a picture scaled into the slot. The frames of a decoder whose conversion is
    // split among threads equal, byte for byte, those of a decoder that converts on one thread; unscaled,
    // both equal ffmpeg's own conversion of the same frames (format=bgra through the same fast bilinear
    // scaler). ffmpeg's scale filter sets up its scaler otherwise than a plain one, so a scaled picture is
    // compared with the one-thread decoder alone.
    struct Case
    {
        const char* name;
        const char* size;
        const char* pixelFormat;
    };
    auto threaded = makeDecoder();
    VideoFileDecoder oneThread("", 1);
    std::vector<std::uint8_t> ours(QLN::kFramePixelBytes), single(QLN::kFramePixelBytes);
    for (const Case c : {Case{"even", "640x360", "yuv420p"}, Case{"odd", "641x361", "yuv420p"},
                         Case{"422", "640x360", "yuv422p"}, Case{"444", "640x360", "yuv444p"},
                         Case{"10bit", "640x360", "yuv420p10le"}, Case{"scaled", "4800x600", "yuv420p"}})
    {
        const std::string video =
            mediatest::fixture(std::string("convert_") + c.name + ".mkv",
                               std::string("-f lavfi -i testsrc2=size=") + c.size +
                                   ":rate=30 -frames:v 3 -c:v ffv1 -pix_fmt " + c.pixelFormat);
        ASSERT_TRUE(threaded->open(video, QLN::kMaxFrameWidth, QLN::kMaxFrameHeight)) << c.name;
        ASSERT_TRUE(oneThread.open(video, QLN::kMaxFrameWidth, QLN::kMaxFrameHeight)) << c.name;
        const int w = threaded->getWidth(), h = threaded->getHeight();
        const bool scaled = w != threaded->getCodedWidth() || h != threaded->getCodedHeight();
        const std::size_t bytes = std::size_t(w) * h * 4;
        std::vector<std::uint8_t> theirs(bytes);
        const std::string reference = ::testing::TempDir() + "ombra_convert_" + c.name + ".bgra";
        std::FILE* file = nullptr;
        if (!scaled)
        {
            ASSERT_EQ(mediatest::run("ffmpeg -nostdin -v error -y -i '" + video +
                                     "' -sws_flags fast_bilinear -vf format=bgra -f rawvideo '" + reference +
                                     "'"),
                      0)
                << c.name;
            file = std::fopen(reference.c_str(), "rb");
            ASSERT_NE(file, nullptr);
        }
        for (int frame = 0; frame < 3; ++frame)
        {
            std::int64_t index = -1, indexOne = -1;
            ASSERT_EQ(nextFrame(*threaded, ours.data(), &index), VideoFileDecoder::kFrame) << c.name;
            ASSERT_EQ(nextFrame(oneThread, single.data(), &indexOne), VideoFileDecoder::kFrame) << c.name;
            ASSERT_EQ(index, indexOne);
            EXPECT_TRUE(threaded->convertsOnThreads());
            EXPECT_FALSE(oneThread.convertsOnThreads());
            EXPECT_EQ(std::memcmp(ours.data(), single.data(), bytes), 0) << c.name << " frame " << frame;
            if (file != nullptr)
            {
                ASSERT_EQ(std::fread(theirs.data(), 1, bytes, file), bytes) << c.name;
                EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), bytes), 0) << c.name << " frame " << frame;
            }
        }
        if (file != nullptr)
            std::fclose(file);
        std::remove(reference.c_str());
    }
}
