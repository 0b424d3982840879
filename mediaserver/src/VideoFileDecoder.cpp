#include "VideoFileDecoder.h"

#include "NormalPriorityScope.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

extern "C"
{
#include <libavutil/pixfmt.h>
}

namespace
{

/** Read errors in a row after which the file counts as ended (a damaged tail must not keep the
    caller decoding forever). */
constexpr int kMaxReadErrors = 64;

bool validRational(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

} // namespace

VideoFileDecoder::VideoFileDecoder(const std::string& folder, int threadCount)
    : api(folder), converter(api, threadCount), threads(threadCount)
{
}

VideoFileDecoder::~VideoFileDecoder()
{
    close();
    endOfStreamCallback = nullptr;
}

void VideoFileDecoder::close()
{
    if (frame != nullptr)
        api.av_frame_free(&frame);
    if (packet != nullptr)
        api.av_packet_free(&packet);
    if (codecContext != nullptr)
        api.avcodec_free_context(&codecContext);
    if (formatContext != nullptr)
        api.avformat_close_input(&formatContext);
    codecParameters = nullptr;
    videoStreamIndex = -1;
    openFlag = false;
}

void VideoFileDecoder::fitSize(int w, int h, int maxWidth, int maxHeight, int& outWidth, int& outHeight)
{
    outWidth = w;
    outHeight = h;
    if (w > maxWidth || h > maxHeight)
    {
        const float s = std::min(static_cast<float>(maxWidth) / static_cast<float>(w),
                                 static_cast<float>(maxHeight) / static_cast<float>(h));
        outWidth = std::max(1, std::min(maxWidth, static_cast<int>(static_cast<float>(w) * s)));
        outHeight = std::max(1, std::min(maxHeight, static_cast<int>(static_cast<float>(h) * s)));
    }
}

bool VideoFileDecoder::open(const std::string& path, int maxWidth, int maxHeight)
{
    close();
    converter.reset(); // a new converter for every file
    refusal.clear();
    if (api.av_register_all != nullptr)
        api.av_register_all();
    if (api.avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) < 0)
    {
        close();
        return false;
    }
    // The size the first video stream declares, before any decoder runs (finding the stream information
    // decodes, and a decoder sizes its tables by the declared picture before it refuses one).
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
    {
        if (formatContext->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const auto [declaredWidth, declaredHeight] = declaredSize(path, static_cast<int>(i));
        if (!withinPixelLimit(declaredWidth, declaredHeight))
        {
            close();
            return false;
        }
        break;
    }
    if (formatContext == nullptr)
        return false; // the file could not be opened again after its headers were read
    // The decoders that look at the streams refuse bigger pictures than the limit too.
    const std::string maxPixels = std::to_string(kMaxSourcePixels);
    std::vector<AVDictionary*> streamOptions(formatContext->nb_streams, nullptr);
    for (AVDictionary*& options : streamOptions)
        api.av_dict_set(&options, "max_pixels", maxPixels.c_str(), 0);
    const int found = api.avformat_find_stream_info(formatContext, streamOptions.data());
    for (AVDictionary*& options : streamOptions)
        api.av_dict_free(&options);
    if (found < 0)
    {
        close();
        return false;
    }
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
    {
        if (formatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        {
            videoStreamIndex = static_cast<int>(i);
            break;
        }
    }
    if (videoStreamIndex < 0)
    {
        close();
        return false;
    }
    AVStream* stream = formatContext->streams[videoStreamIndex];
    // The size the stream's own headers declare, as the demuxer's parser read it.
    if (!withinPixelLimit(stream->codecpar->width, stream->codecpar->height))
    {
        close();
        return false;
    }

    AVRational rate = stream->avg_frame_rate;
    if (!validRational(rate))
        rate = stream->r_frame_rate;
    if (!validRational(rate))
    {
        close();
        return false;
    }
    exactFps = static_cast<double>(rate.num) / static_cast<double>(rate.den);
    fps = static_cast<float>(exactFps);

    // Duration in whole seconds, from the container, else from the stream.
    double exactDuration = 0.0;
    std::int64_t wholeSeconds = 0;
    if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0)
    {
        wholeSeconds = formatContext->duration / 1000000;
        exactDuration = static_cast<double>(formatContext->duration) / 1e6;
    }
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && validRational(stream->time_base))
    {
        exactDuration = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
        wholeSeconds = static_cast<std::int64_t>(exactDuration);
    }
    if (!(exactDuration > 0.0))
    {
        close();
        return false;
    }
    duration = wholeSeconds > 0 ? static_cast<float>(wholeSeconds) : static_cast<float>(exactDuration);
    startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    codecParameters = stream->codecpar;
    const AVCodec* codec = api.avcodec_find_decoder(codecParameters->codec_id);
    if (codec == nullptr)
    {
        close();
        return false;
    }
    codecContext = api.avcodec_alloc_context3(codec);
    if (codecContext == nullptr || api.avcodec_parameters_to_context(codecContext, codecParameters) < 0)
    {
        close();
        return false;
    }
    codedWidth = codecParameters->width;
    codedHeight = codecParameters->height;
    if (codedWidth <= 0 || codedHeight <= 0)
    {
        close();
        return false;
    }
    fitSize(codedWidth, codedHeight, maxWidth, maxHeight, width, height);

    AVDictionary* options = nullptr;
    api.av_dict_set_int(&options, "threads", threads, 0);
    api.av_dict_set(&options, "max_pixels", maxPixels.c_str(), 0);
    if (width != codedWidth || height != codedHeight)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        api.av_dict_set(&options, "video_size", size.c_str(), 0);
    }
    int opened = 0;
    {
        NormalPriorityScope normalPriority;
        opened = api.avcodec_open2(codecContext, codec, &options);
    }
    api.av_dict_free(&options);
    if (opened < 0)
    {
        close();
        return false;
    }
    frame = api.av_frame_alloc();
    packet = api.av_packet_alloc();
    if (frame == nullptr || packet == nullptr)
    {
        close();
        return false;
    }
    draining = false;
    endReported = false;
    readErrors = 0;
    lastIndex = -1;
    openFlag = true;
    return true;
}

bool VideoFileDecoder::seek(double seconds)
{
    if (!openFlag)
        return false;
    AVStream* stream = formatContext->streams[videoStreamIndex];
    const std::int64_t micros = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * 1e6));
    const std::int64_t target =
        api.av_rescale_q(micros, AVRational{1, 1000000}, stream->time_base) + startTime;
    // To the key frame at or before the target: decoding forward from a key frame gives whole pictures.
    // A container without an index (MPEG-TS) is searched by time stamps and may land after the key frame
    // that the target needs; the decoder would then drop every picture up to the next key frame, past the
    // target. So the first key frame from the landing place is looked at, and the search starts again
    // further back (1, 2, 4 ... seconds, at last from the start) until that key frame is not past the
    // target.
    int result = -1;
    std::int64_t landed = AV_NOPTS_VALUE; // the last place a search went to and could go back to
    for (std::int64_t back = 0;; back = back == 0 ? 1 : back * 2)
    {
        const std::int64_t from =
            std::max(startTime, target - api.av_rescale_q(back, AVRational{1, 1}, stream->time_base));
        result = seekBackwardTo(from);
        if (result < 0)
            break;
        const std::int64_t key = firstKeyFrameTime();
        const bool past = key != AV_NOPTS_VALUE && key > target; // the file's end before any counts as past
        if (past && from == startTime)
        {
            // A search by time stamps that cannot reach the first key frame: from the first byte.
            result = api.av_seek_frame(formatContext, videoStreamIndex, 0, AVSEEK_FLAG_BYTE);
            api.avformat_flush(formatContext);
            if (result >= 0)
                break;
        }
        result = seekBackwardTo(from); // back to where the look ahead started
        if (result < 0)
            break;
        landed = from;
        if (!past || from == startTime)
            break;
    }
    // A search further back that failed leaves the decoder where the one before went.
    if (result < 0 && landed != AV_NOPTS_VALUE)
        result = seekBackwardTo(landed);
    api.avcodec_flush_buffers(codecContext);
    draining = false;
    endReported = false;
    readErrors = 0;
    lastIndex = -1;
    return result >= 0;
}

int VideoFileDecoder::seekBackwardTo(std::int64_t time)
{
    int result = api.av_seek_frame(formatContext, videoStreamIndex, time, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        result = api.av_seek_frame(formatContext, videoStreamIndex, time, AVSEEK_FLAG_ANY);
    api.avformat_flush(formatContext);
    return result;
}

std::int64_t VideoFileDecoder::firstKeyFrameTime()
{
    constexpr int kPacketsLooked = 1024;
    for (int i = 0; i < kPacketsLooked; ++i)
    {
        if (api.av_read_frame(formatContext, packet) < 0)
            return std::numeric_limits<std::int64_t>::max();
        const bool key = packet->stream_index == videoStreamIndex && (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        api.av_packet_unref(packet);
        if (key)
            return time; // AV_NOPTS_VALUE too: a key frame without a time gives nothing to go by
    }
    // None within the bound (a long group of pictures among many other streams, or a file that marks no key
    // frames): nothing to go by either. Only the file's end before any key frame says the place is too late.
    return AV_NOPTS_VALUE;
}

bool VideoFileDecoder::warmUp(const std::string& path, int frames)
{
    if (!openFlag)
        return false;
    // Every picture decoded (none skipped), as playing does; a packet the decoder cannot take yet is
    // dropped, which only matters to pictures that are thrown away anyway. Bounded by the steps taken
    // too, so that a file whose video comes late is not read through.
    int decoded = 0;
    int packets = 0;
    for (int reads = 0;
         decoded < frames && packets < frames + kMaxReadErrors && reads < 64 * (frames + kMaxReadErrors);
         ++reads)
    {
        if (api.avcodec_receive_frame(codecContext, frame) == 0)
        {
            api.av_frame_unref(frame);
            ++decoded;
            continue;
        }
        if (api.av_read_frame(formatContext, packet) < 0)
            break;
        if (packet->stream_index == videoStreamIndex)
        {
            codecContext->skip_frame = AVDISCARD_DEFAULT;
            api.avcodec_send_packet(codecContext, packet);
            ++packets;
        }
        api.av_packet_unref(packet);
    }
    // Back to the start by opening the file again, the one way that every container surely goes back
    // (a seek to the start does not in all of them); the decoder stays, with its pools, flushed. A
    // container whose streams appear only while it is read (MPEG-TS) cannot be taken up that way.
    api.avformat_close_input(&formatContext);
    codecParameters = nullptr;
    if (api.avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) < 0 ||
        (formatContext->ctx_flags & AVFMTCTX_NOHEADER) != 0 ||
        videoStreamIndex >= static_cast<int>(formatContext->nb_streams) ||
        formatContext->streams[videoStreamIndex]->codecpar->codec_id != codecContext->codec_id)
    {
        close();
        return false;
    }
    codecParameters = formatContext->streams[videoStreamIndex]->codecpar;
    api.avcodec_flush_buffers(codecContext);
    draining = false;
    endReported = false;
    readErrors = 0;
    lastIndex = -1;
    return true;
}

void VideoFileDecoder::startDraining()
{
    api.avcodec_send_packet(codecContext, nullptr);
    draining = true;
}

int VideoFileDecoder::decodeFrame(float* ptsSeconds, std::uint8_t* destination, std::int64_t* frameIndex,
                                  std::int64_t firstWanted)
{
    if (!openFlag)
        return kEndOfStream;

    int received = api.avcodec_receive_frame(codecContext, frame);
    if (received == 0)
        return deliver(ptsSeconds, destination, frameIndex, firstWanted);
    if (received == AVERROR_EOF || draining)
    {
        if (!endReported && endOfStreamCallback)
            endOfStreamCallback(endOfStreamUserValue);
        endReported = true;
        return kEndOfStream;
    }

    // The decoder wants input: one packet per call.
    const int read = api.av_read_frame(formatContext, packet);
    if (read == AVERROR_EOF)
    {
        // Whatever the decoder still holds comes out on the following calls.
        startDraining();
        return kNoFrameYet;
    }
    if (read < 0)
    {
        if (++readErrors >= kMaxReadErrors)
            startDraining();
        return kNoFrameYet;
    }
    readErrors = 0;
    const bool isVideo = packet->stream_index == videoStreamIndex;
    if (isVideo)
    {
        // Frames before the wanted one are decoded only for what later frames refer to: pictures no
        // other picture needs are skipped altogether.
        const bool before = packet->pts != AV_NOPTS_VALUE && indexOf(packet->pts) < firstWanted;
        codecContext->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        api.avcodec_send_packet(codecContext, packet);
    }
    api.av_packet_unref(packet);
    if (!isVideo)
        return kNoFrameYet;

    received = api.avcodec_receive_frame(codecContext, frame);
    if (received == 0)
        return deliver(ptsSeconds, destination, frameIndex, firstWanted);
    return kNoFrameYet;
}

int VideoFileDecoder::deliver(float* ptsSeconds, std::uint8_t* destination, std::int64_t* frameIndex,
                              std::int64_t firstWanted)
{
    const AVRational tb = formatContext->streams[videoStreamIndex]->time_base;
    const std::int64_t pts = frame->best_effort_timestamp;
    std::int64_t index;
    double seconds;
    if (pts != AV_NOPTS_VALUE && validRational(tb))
    {
        seconds = static_cast<double>(pts) * tb.num / tb.den;
        index = indexOf(pts);
    }
    else
    {
        index = lastIndex + 1;
        seconds = static_cast<double>(index) / exactFps;
    }
    lastIndex = index;

    if (index < firstWanted)
    {
        api.av_frame_unref(frame);
        return kNoFrameYet;
    }
    const bool converted = converter.convert(*frame, width, height, destination);
    api.av_frame_unref(frame);
    if (!converted)
        return kNoFrameYet;
    if (ptsSeconds != nullptr)
        *ptsSeconds = static_cast<float>(seconds);
    if (frameIndex != nullptr)
        *frameIndex = index;
    return kFrame;
}

std::pair<int, int> VideoFileDecoder::declaredSize(const std::string& path, int streamIndex)
{
    const AVCodecParameters* declared = formatContext->streams[streamIndex]->codecpar;
    if (declared->width > 0 && declared->height > 0)
        return {declared->width, declared->height};

    // The container does not say (an elementary stream, MPEG-TS): the codec's parser reads the size from
    // the parameter sets of the first packets, which decodes nothing.
    AVCodecParserContext* parser = api.av_parser_init(declared->codec_id);
    AVCodecContext* context = api.avcodec_alloc_context3(nullptr);
    AVPacket* input = api.av_packet_alloc();
    std::pair<int, int> size{0, 0};
    if (parser != nullptr && context != nullptr && input != nullptr &&
        api.avcodec_parameters_to_context(context, declared) >= 0)
    {
        constexpr int kPacketsLooked = 256;
        for (int read = 0; read < kPacketsLooked && size.first <= 0; ++read)
        {
            if (api.av_read_frame(formatContext, input) < 0)
                break;
            const std::uint8_t* data = input->data;
            int left = input->size;
            while (input->stream_index == streamIndex && left > 0 && size.first <= 0)
            {
                std::uint8_t* out = nullptr;
                int outSize = 0;
                const int used = api.av_parser_parse2(parser, context, &out, &outSize, data, left, input->pts,
                                                      input->dts, input->pos);
                if (used <= 0)
                    break;
                data += used;
                left -= used;
                if (parser->coded_width > 0 && parser->coded_height > 0)
                    size = {parser->coded_width, parser->coded_height};
                else if (parser->width > 0 && parser->height > 0)
                    size = {parser->width, parser->height};
            }
            api.av_packet_unref(input);
        }
    }
    api.av_packet_free(&input);
    api.avcodec_free_context(&context);
    if (parser != nullptr)
        api.av_parser_close(parser);
    // Back to the start of the file for the real reading: the simplest sure way is to open it again.
    api.avformat_close_input(&formatContext);
    if (api.avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) < 0)
        formatContext = nullptr;
    return size;
}

bool VideoFileDecoder::withinPixelLimit(std::int64_t w, std::int64_t h)
{
    if (w <= 0 || h <= 0 || w * h <= kMaxSourcePixels)
        return true;
    refusal = "The video is " + std::to_string(w) + " x " + std::to_string(h) + " pixels: at most " +
              std::to_string(kMaxSourcePixels) + " pixels (8192 x 4352) are decoded";
    return false;
}

std::int64_t VideoFileDecoder::indexOf(std::int64_t pts) const
{
    const AVRational tb = formatContext->streams[videoStreamIndex]->time_base;
    if (!validRational(tb))
        return std::numeric_limits<std::int64_t>::max();
    const double fromStart = static_cast<double>(pts - startTime) * tb.num / tb.den;
    return static_cast<std::int64_t>(std::floor(fromStart * exactFps + 0.5));
}

int VideoFileDecoder::getCodecId() const
{
    return codecParameters != nullptr ? static_cast<int>(codecParameters->codec_id) : 0;
}

std::string VideoFileDecoder::getCodecDescription() const
{
    if (codecContext == nullptr)
        return {};
    char buffer[4096] = {0};
    api.avcodec_string(buffer, sizeof(buffer), codecContext, 0);
    return buffer;
}

void VideoFileDecoder::setEndOfStreamCallback(std::function<void(void*)> callback, void* userValue)
{
    endOfStreamCallback = std::move(callback);
    endOfStreamUserValue = userValue;
}
