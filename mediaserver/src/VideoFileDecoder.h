#pragma once

#include "FfmpegApi.h"
#include "FrameConverter.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

/** Decodes the video stream of one file at a time into 4-byte B, G, R, A pixels: open, seek, and one
    frame per call straight into the caller's memory. Every frame carries its index, derived from its
    time stamp. */
class VideoFileDecoder
{
  public:
    /** Loads FFmpeg from the folder (see FfmpegApi; throws what it throws). */
    VideoFileDecoder(const std::string& folder, int threads);
    ~VideoFileDecoder();

    VideoFileDecoder(const VideoFileDecoder&) = delete;
    VideoFileDecoder& operator=(const VideoFileDecoder&) = delete;

    /** Sources of more pixels than this are refused before any decoder sees them: 8192 x 4352, the largest
        picture of H.264 and HEVC at their highest levels (8K video, 360-degree video included). A decoder
        sized by a file's header alone would otherwise take gigabytes and seconds a frame for a few
        kilobytes of file. */
    static constexpr std::int64_t kMaxSourcePixels = 8192LL * 4352;

    /** Opens a file (UTF-8 path), closing any open one. Frames larger than maxWidth x maxHeight are
        delivered scaled down by the smaller of the two ratios, so they always fit. A file whose video
        declares more than kMaxSourcePixels is refused (getRefusal() says why). */
    bool open(const std::string& path, int maxWidth, int maxHeight);

    /** Why the last open refused a file that could be read, for the user; empty otherwise. */
    const std::string& getRefusal() const { return refusal; }

    /** Positions the decoder at the key frame at or before the time; decoding then goes forward
        from there. False when nothing is open or the file cannot seek. */
    bool seek(double seconds);

    /** Decodes up to that many frames from the start of the file just opened (path), converting and
        delivering none, and goes back to its start: the codec's picture pools fill here rather than
        while the first frames are played. False when the file could not be taken up again at its
        start; it is then closed (open it again). */
    bool warmUp(const std::string& path, int frames);
    enum Result
    {
        kFrame = 0,
        kEndOfStream = 1,
        kNoFrameYet = 2,
    };

    /** Decodes one step. kFrame: a frame of getWidth() x getHeight() pixels was written to destination
        (rows of width * 4 bytes), its time to ptsSeconds and its index to frameIndex (when not null).
        Frames whose index is below firstWanted are decoded but neither converted nor delivered
        (kNoFrameYet). kEndOfStream once every frame of the file has come out. */
    int decodeFrame(float* ptsSeconds, std::uint8_t* destination, std::int64_t* frameIndex = nullptr,
                    std::int64_t firstWanted = std::numeric_limits<std::int64_t>::min());

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getCodedWidth() const { return codedWidth; }
    int getCodedHeight() const { return codedHeight; }
    float getFps() const { return fps; }
    /** The file's duration in whole seconds (its exact duration when that is less than a second). */
    float getDuration() const { return duration; }
    int getCodecId() const;
    bool isOpen() const { return openFlag; }
    /** Whether frames are converted on swscale's slice threads (with more than one thread, where this
        FFmpeg has them), known from the first frame of a file. */
    bool convertsOnThreads() const { return converter.isThreaded(); }
    std::string getCodecDescription() const;

    void setEndOfStreamCallback(std::function<void(void*)> callback, void* userValue);

    /** Frees the frame, the codec and the file. */
    void close();

    /** The delivered size of a frame for a maximum size: unchanged when it fits, else scaled by the
        smaller ratio, each side truncated and at least 1. */
    static void fitSize(int w, int h, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

  private:
    int deliver(float* ptsSeconds, std::uint8_t* destination, std::int64_t* frameIndex,
                std::int64_t firstWanted);
    /** The picture size a video stream of the open file declares (0 x 0 when it cannot be told), read without
        decoding; may open the file again (formatContext is then null when that failed). */
    std::pair<int, int> declaredSize(const std::string& path, int streamIndex);
    /** False, with the refusal, when a picture of w x h is beyond kMaxSourcePixels. */
    bool withinPixelLimit(std::int64_t w, std::int64_t h);
    void startDraining();
    /** av_seek_frame to the key frame at or before the time (any frame when that fails), then flushes the
        demuxer: the seek's result. */
    int seekBackwardTo(std::int64_t time);
    /** Reads on from the demuxer's place to the first key frame of the video stream: its time stamp
        (AV_NOPTS_VALUE when it has none, or when none comes within a bound), or the largest time when the
        file ends before one. The packets read are gone. */
    std::int64_t firstKeyFrameTime();
    /** The frame index of a time stamp of the video stream. */
    std::int64_t indexOf(std::int64_t pts) const;

    FfmpegApi api;
    int codedWidth = 0, codedHeight = 0;
    int width = 0, height = 0;
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVCodecParameters* codecParameters = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    FrameConverter converter;
    int videoStreamIndex = -1;
    float fps = 0.0f;
    float duration = 0.0f;
    double exactFps = 0.0;
    std::int64_t startTime = 0; ///< the stream's first time stamp, in its time base
    bool openFlag = false;
    bool draining = false;
    bool endReported = false;
    int readErrors = 0;
    std::int64_t lastIndex = -1;
    std::string refusal;
    std::function<void(void*)> endOfStreamCallback;
    void* endOfStreamUserValue = nullptr;
    int threads;
};
