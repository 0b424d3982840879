/*
 * Converts decoded pictures to BGRA at a requested size, writing straight into the caller's
 * buffer. convert has prepare supply a scaler that fits the picture, then uses either swscale's
 * threaded whole-frame call or sws_scale on the calling thread. The scaler is kept between calls
 * and rebuilt when a size or the source format changes. Once a threaded conversion fails,
 * threadsFailed steers later pictures to the single-threaded path.
 */
#include "FrameConverter.h"

#include "NormalPriorityScope.h"

#include <utility>

namespace
{

/** The caller's rows are lent to swscale for one picture: they are not freed with the frame. */
void keepRows(void*, std::uint8_t*) {}

} // namespace

FrameConverter::FrameConverter(const FfmpegApi& ffmpeg, int threadCount) : api(ffmpeg), threads(threadCount)
{
}

FrameConverter::~FrameConverter()
{
    reset();
    if (target != nullptr)
        api.av_frame_free(&target);
}

// Leaves target allocated, because the next threaded scaler reuses it.
void FrameConverter::reset()
{
    if (scaler != nullptr)
        api.sws_freeContext(scaler);
    scaler = nullptr;
    threaded = false;
}

// The destination needs width * 4 * height bytes without row padding: 1920 by 1080 gives rows of
// 7,680 bytes and 8,294,400 in all.
bool FrameConverter::convert(const AVFrame& picture, int width, int height, std::uint8_t* destination)
{
    if (!prepare(picture, width, height))
        return false;
    if (threaded)
    {
        target->width = width;
        target->height = height;
        target->format = AV_PIX_FMT_BGRA;
        target->data[0] = destination;
        target->linesize[0] = width * 4;
        // sws_scale_frame allocates its own picture when the target has no buffer reference, so
        // this wrapper is what makes it write into destination.
        target->buf[0] = api.av_buffer_create(destination, static_cast<std::size_t>(width) * 4 * height,
                                              keepRows, nullptr, 0);
        if (target->buf[0] != nullptr)
        {
            const int result = api.sws_scale_frame(scaler, target, &picture);
            // Drops the wrapper and clears the frame's fields, which is why they are filled in
            // again for each picture.
            api.av_frame_unref(target);
            if (result >= 0)
                return true;
        }
        else
            api.av_frame_unref(target);
        // Out of memory for the frame's reference, or the threads failed: this picture, and the rest, on
        // the caller's thread.
        reset();
        // Must be set before prepare runs, or prepare would build another threaded scaler.
        threadsFailed = true;
        if (!prepare(picture, width, height))
            return false;
    }
    std::uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    api.sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, planes, strides);
    return true;
}

bool FrameConverter::prepare(const AVFrame& picture, int width, int height)
{
    if (scaler != nullptr && fromWidth == picture.width && fromHeight == picture.height &&
        fromFormat == picture.format && toWidth == width && toHeight == height)
        return true;
    reset();
    if (!threadsFailed && threads > 1)
        scaler = makeThreaded(picture, width, height);
    // Recorded before the fallback below, so that a scaler from sws_getCachedContext is never
    // taken for a threaded one.
    threaded = scaler != nullptr;
    if (scaler == nullptr)
        scaler = api.sws_getCachedContext(nullptr, picture.width, picture.height,
                                          static_cast<AVPixelFormat>(picture.format), width, height,
                                          AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return false;
    // Stored only on success; after a failure scaler is null, so the next call tries again.
    fromWidth = picture.width;
    fromHeight = picture.height;
    fromFormat = picture.format;
    toWidth = width;
    toHeight = height;
    return true;
}

// Any failure returns null, and prepare then falls back to a single-threaded scaler.
SwsContext* FrameConverter::makeThreaded(const AVFrame& picture, int width, int height)
{
    if (api.sws_alloc_context == nullptr || api.sws_init_context == nullptr ||
        api.sws_scale_frame == nullptr || api.av_opt_set_int == nullptr || api.av_buffer_create == nullptr)
        return nullptr;
    if (target == nullptr)
    {
        target = api.av_frame_alloc();
        if (target == nullptr)
            return nullptr;
    }
    SwsContext* context = api.sws_alloc_context();
    if (context == nullptr)
        return nullptr;
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", picture.width},
        {"srch", picture.height},
        {"src_format", picture.format},
        {"dstw", width},
        {"dsth", height},
        {"dst_format", AV_PIX_FMT_BGRA},
        {"sws_flags", SWS_FAST_BILINEAR},
        {"threads", threads},
    };
    // The scaler's threads start here.
    NormalPriorityScope normalPriority;
    bool set = true;
    // The options have to be in place before sws_init_context, and the first one refused stops the
    // rest from being set.
    for (const auto& [name, value] : options)
        set = set && api.av_opt_set_int(context, name, value, 0) >= 0;
    if (!set || api.sws_init_context(context, nullptr, nullptr) < 0)
    {
        api.sws_freeContext(context);
        return nullptr;
    }
    return context;
}
