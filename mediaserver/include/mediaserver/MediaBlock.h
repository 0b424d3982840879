#pragma once

#include <cstddef>
#include <cstdint>

// The layout of the shared media block: one server writes it, any number of clients in any process
// read it. Every offset and width here is part of the contract between them.

/** Description of the open video: embedded in the block's header and filled by IServer::getVideoInfo. */
struct VideoInfo
{
    std::int64_t width;         ///< frame width as delivered into the slots
    std::int64_t height;        ///< frame height as delivered into the slots
    std::int64_t bytesPerPixel; ///< always 4
    std::int64_t totalBytes;    ///< frameBytes * frameCount; 0 when no video is open
    std::int64_t frameBytes;    ///< bytesPerPixel * height * width
    std::int64_t frameCount;    ///< durationSeconds * fps + 0.5, truncated
    double fps;
    double durationSeconds;
    std::int32_t openParameter; ///< handed through from the open request
    std::int32_t padding;
    /** Codec description text in the server's process; meaningless in any other process. */
    const char* codecDescription;
};

/** The block's header. */
struct MediaHeader
{
    std::int64_t currentFrame; ///< the frame the server is positioned at; -1 before any seek
    std::uint64_t heartbeatNs; ///< monotonic clock at the last heartbeat; 0 once the server is gone
    VideoInfo videoInfo;
    std::int32_t state;  ///< 4 nothing opened yet, 0 last open succeeded, 3 open or seek failed
    float requestedTime; ///< seconds last passed to the server's seek
};

namespace QLN
{

constexpr int kMaxFrameWidth = 3840;
constexpr int kMaxFrameHeight = 2160;
constexpr std::size_t kFramePixelBytes = std::size_t(kMaxFrameWidth) * kMaxFrameHeight * 4;
constexpr int kNumFrameSlots = 64;

/** One frame slot of the ring. */
struct VideoFrame
{
    std::uint8_t pixels[kFramePixelBytes]; ///< height rows of width * 4 bytes, B, G, R, A, top row first
    float ptsSeconds;
    std::int32_t padding;
    std::int64_t frameIndex; ///< the video frame in the slot; -1 when never written
    std::int32_t width;
    std::int32_t height;
    std::int64_t lock; ///< 0 free, -1 held by the writer, n > 0 held by n readers
};

constexpr std::size_t kMediaHeaderBytes = 104;
constexpr std::size_t kVideoFrameBytes = 33177632;
constexpr std::size_t kWriteCounterOffset = kMediaHeaderBytes + kNumFrameSlots * kVideoFrameBytes;
constexpr std::uint64_t kMediaBlockBytes = kWriteCounterOffset + 8;

/** What the default block name of the factories without a name argument starts with; the name itself is per
    user (mediaserver/MediaBlockName.h): "OmbraMediaData-<uid>". */
constexpr const char* kDefaultMediaBlockName = "OmbraMediaData";

/** Results shared by the server and the client. */
enum MediaResult : int
{
    kMediaOk = 0,
    kMediaPending = 1, ///< server: an open request is pending; reader: ahead of the write counter
    kMediaNoFrame = 2, ///< nothing handed over (slot busy or nothing new)
    kMediaNothingNew = 3,
    kMediaNoVideo = 4,
    kMediaServerGone = 5,
};

/** The value get_MediaServer_Version returns and callers require. */
constexpr int kMediaServerVersion = 20181205;

} // namespace QLN

static_assert(sizeof(VideoInfo) == 80, "VideoInfo is 80 bytes");
static_assert(offsetof(VideoInfo, fps) == 48 && offsetof(VideoInfo, openParameter) == 64 &&
                  offsetof(VideoInfo, codecDescription) == 72,
              "VideoInfo layout");
static_assert(sizeof(MediaHeader) == QLN::kMediaHeaderBytes, "MediaHeader is 104 bytes");
static_assert(offsetof(MediaHeader, heartbeatNs) == 8 && offsetof(MediaHeader, videoInfo) == 16 &&
                  offsetof(MediaHeader, state) == 96 && offsetof(MediaHeader, requestedTime) == 100,
              "MediaHeader layout");
static_assert(sizeof(QLN::VideoFrame) == QLN::kVideoFrameBytes, "a slot is 33,177,632 bytes");
static_assert(offsetof(QLN::VideoFrame, ptsSeconds) == 33177600 &&
                  offsetof(QLN::VideoFrame, frameIndex) == 33177608 &&
                  offsetof(QLN::VideoFrame, width) == 33177616 &&
                  offsetof(QLN::VideoFrame, height) == 33177620 &&
                  offsetof(QLN::VideoFrame, lock) == 33177624,
              "VideoFrame layout");
static_assert(QLN::kMediaBlockBytes == 2123368560ull, "the block is 2,123,368,560 bytes");
