/*
 * Moves audio from a Matroska file to a spatial queue in three stages: read a packet, decode it
 * into decodeBuffer, push the samples. open builds the chain and sets isOpen last; the playback
 * methods test that flag and do nothing without it. update drives the stages and stops when the
 * queue takes no more, leaving the rest in decodeBuffer for its next call. seek just leaves a
 * request in atomics, which update carries out, so the demultiplexer and decoder are moved on the
 * thread that reads from them.
 */
#include "MkvAudioPlayer.h"
#include "DecoderEngineSettings.h"

#include "FfmpegApi.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>

namespace
{

// The length test comes first, since a shorter name would put the compared pointer before the
// start of the string. "a.mkv" passes, "a.MKV" does not.
bool hasMkvSuffix(const char* path) noexcept
{
    const std::size_t length = std::strlen(path);
    return length >= 4 && std::strcmp(path + length - 4, ".mkv") == 0;
}

} // namespace

bool MkvAudioPlayer::isSpatialMkv(const std::string& ffmpegFolder, const char* path) noexcept
{
    try
    {
        if (path == nullptr || !hasMkvSuffix(path))
            return false;
        FfmpegApi ffmpeg(ffmpegFolder);
        // Newer FFmpeg releases have no av_register_all, as formats register themselves there; the
        // pointer is then null and the call is skipped.
        if (ffmpeg.av_register_all != nullptr)
            ffmpeg.av_register_all();
        AVFormatContext* context = nullptr;
        if (ffmpeg.avformat_open_input(&context, path, nullptr, nullptr) < 0)
            return false;
        // The result is reduced to a bool before the file is closed, because the entry found
        // belongs to the context's metadata and is freed with it.
        const bool spatial =
            ffmpeg.av_dict_get(context->metadata, "Ombra", nullptr, AV_DICT_IGNORE_SUFFIX) != nullptr;
        ffmpeg.avformat_close_input(&context);
        return spatial;
    }
    catch (...)
    {
        return false;
    }
}

MkvAudioPlayer::MkvAudioPlayer(const std::string& ffmpegFolder)
    : api(std::make_unique<FfmpegApi>(ffmpegFolder))
{
}

MkvAudioPlayer::~MkvAudioPlayer()
{
    // close calls through api, which still exists here because members are destroyed after this
    // body.
    close();
    decodeBuffer.reset();
}

// Also cleans up after an open that stopped halfway: each handle is tested before it is freed and
// set to null afterwards, so a second call does nothing more. The queue belongs to the engine, so
// its pointer is just cleared.
void MkvAudioPlayer::close() noexcept
{
    isOpen = false;
    needsStartOffset.store(true);
    seekPending.store(false);
    if (formatContext != nullptr)
        api->avformat_close_input(&formatContext);
    formatContext = nullptr;
    if (packet != nullptr)
        api->av_packet_free(&packet);
    packet = nullptr;
    delete decoder;
    decoder = nullptr;
    // The engine frees its queue.
    if (engine != nullptr)
        QLN_DestroyAudioEngine(&engine);
    engine = nullptr;
    queue = nullptr;
    audioStreamIndex = -1;
    pendingOffset = 0;
    pendingSamples = 0;
    endOfFile = false;
}

bool MkvAudioPlayer::open(const char* path, bool useAudioDevice, ChannelLayout wantedLayout)
{
    layout = wantedLayout;
    if (isOpen || formatContext != nullptr || engine != nullptr)
        close();
    if (path == nullptr)
        return false;
    if (api->av_register_all != nullptr)
        api->av_register_all();
    const int opened = api->avformat_open_input(&formatContext, path, nullptr, nullptr);
    if (opened < 0)
    {
        // FFmpeg has already freed the context when opening fails, so there is nothing to close.
        formatContext = nullptr;
        char reason[128] = {};
        api->av_strerror(opened, reason, sizeof reason);
        std::cerr << "Could not open " << path << ": " << reason << std::endl;
        return false;
    }

    audioStreamIndex = -1;
    // The loop goes on after a match, so the last audio stream wins: with audio at 1 and 2, index
    // 2 is kept.
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
    {
        const AVStream* stream = formatContext->streams[i];
        if (stream != nullptr && stream->codecpar != nullptr &&
            stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioStreamIndex = static_cast<int>(i);
    }
    if (audioStreamIndex < 0)
    {
        std::cerr << "Could not find audio stream in " << path << std::endl;
        close();
        return false;
    }

    const AVStream* stream = formatContext->streams[audioStreamIndex];
    const AVRational timeBase = stream->time_base;
    // Milliseconds per timestamp unit: a time base of 1/1000 gives 1.0, 1/48000 about 0.0208. An
    // invalid time base gives 0, which puts the start offset at 0.
    msPerTick = timeBase.den > 0 && timeBase.num > 0
                    ? static_cast<double>(timeBase.num) / static_cast<double>(timeBase.den) * 1000.0
                    : 0.0;

    const AVCodecParameters* parameters = stream->codecpar;
    QLN::AudioFormatDecoder* made = nullptr;
    QLN::EngineError result = QLN::EngineError::NotSupported;
    // The Opus header comes from the track's extradata. Without it the result stays NotSupported
    // and open fails below.
    if (parameters->extradata != nullptr && parameters->extradata_size > 0)
        result = QLN_CreateAudioFormatDecoderFromHeader(
            &made, parameters->extradata, static_cast<std::uint64_t>(parameters->extradata_size));
    if (result != QLN::EngineError::Success || made == nullptr || std::strcmp(made->getName(), "opus") != 0)
    {
        // Code 0 here means that a decoder was made but is not an Opus one, or that none was
        // returned despite success.
        std::cerr << "Failed to create opus decoder. Error code: "
                  << (result == QLN::EngineError::Success ? 0 : static_cast<int>(result)) << std::endl;
        delete made;
        close();
        return false;
    }
    decoder = made;

    channels = decoder->getNumChannels();
    if (layout == 29)
        layout = decoder->getChannelLayout();
    const int expected = getNumChannelsForLayout(layout);
    // An expected count of 0 is refused even if the stream agrees, as no buffer could be sized
    // from it.
    if (channels != expected || expected == 0)
    {
        std::cerr << "Incorrect number of channels detected. Expected " << expected << ", stream has "
                  << channels << std::endl;
        close();
        return false;
    }

    // Room for the longest Opus packet (120 ms), whatever block the decoder names.
    decodeBufferFrames = std::max(decoder->getNativeBlockFrames(), 5760);
    // Samples count every channel: 5760 frames of 4 channels need 23040 floats.
    decodeBufferSamples = decodeBufferFrames * channels;
    decodeBuffer.reset(new float[static_cast<std::size_t>(decodeBufferSamples)]);

    // The engine runs at the decoder's own rate, which getElapsedMs also uses to turn played
    // samples into time.
    const AudioEngineSettings settings =
        decoderEngineSettings(decoder->getNativeSampleRate(), useAudioDevice ? 0 : 2);
    result = QLN_CreateAudioEngine(&engine, &settings);
    if (result != QLN::EngineError::Success)
    {
        std::cerr << "Failed to create audio engine. Error code: " << static_cast<int>(result) << std::endl;
        engine = nullptr;
        close();
        return false;
    }
    result = engine->createSpatDecoderQueue(&queue);
    if (result != QLN::EngineError::Success)
    {
        std::cerr << "Failed to create SpatDecoderQueue. Error code: " << static_cast<int>(result)
                  << std::endl;
        close();
        return false;
    }
    packet = api->av_packet_alloc();
    if (packet == nullptr)
    {
        close();
        return false;
    }
    pendingOffset = 0;
    pendingSamples = 0;
    endOfFile = false;
    needsStartOffset.store(true);
    startOffsetMs.store(0.0);
    isOpen = true;
    return true;
}

// Offers the rest of the decoded packet to the queue, which may take part of it. With 11520
// samples pending and 4096 taken, the offset moves to 4096 and 7424 stay for the next call. The
// clamp keeps a negative or too large answer from moving the offset out of the packet.
bool MkvAudioPlayer::pushPending()
{
    if (pendingSamples > 0)
    {
        const int written = queue->enqueueData(decodeBuffer.get() + pendingOffset, pendingSamples, layout);
        const int taken = std::max(0, std::min(written, pendingSamples));
        pendingOffset += taken;
        pendingSamples -= taken;
    }
    return pendingSamples == 0;
}

int MkvAudioPlayer::update()
{
    if (!isOpen)
        return 0;
    // exchange takes the request and clears it in one step, so a seek that arrives during this one
    // is kept for the next update. If the jump fails, playback goes on from where it was.
    if (seekPending.exchange(false))
    {
        // Seconds become microseconds and then stream units: 2.5 s is 2500000, or 2500 at a time
        // base of 1/1000. The cap of 9.0e18 keeps the conversion to a 64-bit integer in range.
        const double seconds = std::max(0.0, static_cast<double>(seekSeconds.load()));
        const double micro = std::min(seconds * 1000000.0, 9.0e18);
        const std::int64_t ts = api->av_rescale_q(static_cast<std::int64_t>(micro), AVRational{1, 1000000},
                                                  formatContext->streams[audioStreamIndex]->time_base);
        if (api->av_seek_frame(formatContext, audioStreamIndex, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >=
            0)
        {
            // The demultiplexer, the decoder, the queue and decodeBuffer may each hold audio from
            // before the jump; what stayed in one of them would be heard at the new position.
            api->avformat_flush(formatContext);
            decoder->reset(false);
            queue->flushQueue();
            pendingOffset = 0;
            pendingSamples = 0;
            endOfFile = false;
            needsStartOffset.store(true);
        }
    }
    for (;;)
    {
        // Leftovers go first: decodeOnePacket writes to the start of decodeBuffer and would
        // overwrite samples not yet pushed.
        if (!pushPending())
            return 1;
        if (endOfFile)
        {
            queue->setEndOfStream(true);
            return 2;
        }
        if (queue->getFreeSpaceInQueue(layout) <= 0)
            return 1;
        const int r = decodeOnePacket();
        // 1 means go on, also after a packet of another stream, which leaves nothing pending. 0
        // and 2 end this update.
        if (r != 1)
            return r;
    }
}

int MkvAudioPlayer::decodeOnePacket()
{
    const int read = api->av_read_frame(formatContext, packet);
    // A read error at the end of the data (a truncated file) ends the stream as its end would.
    if (read == AVERROR_EOF || (read < 0 && formatContext->pb != nullptr && formatContext->pb->eof_reached))
    {
        endOfFile = true;
        queue->setEndOfStream(true);
        return 2;
    }
    if (read < 0)
        return 0;
    if (packet->stream_index != audioStreamIndex)
    {
        api->av_packet_unref(packet);
        return 1;
    }
    // The first audio packet after an open or a seek fixes the start of the time count. A jump to
    // 2500 ms may land on a packet at 2480 ms, and that is the time used. A missing or negative
    // timestamp counts as 0.
    if (needsStartOffset.load())
    {
        const std::int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(packet->pts, 0);
        startOffsetMs.store(static_cast<double>(pts) * msPerTick);
        needsStartOffset.store(false);
    }
    const std::int64_t n =
        decoder->decodePacket(packet->data, static_cast<std::uint64_t>(std::max(packet->size, 0)),
                              decodeBuffer.get(), decodeBufferFrames);
    api->av_packet_unref(packet);
    pendingOffset = 0;
    // A negative result from the decoder becomes 0 samples, so that packet is passed over and
    // reading goes on.
    pendingSamples =
        static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(n, decodeBufferSamples)));
    return 1;
}

int MkvAudioPlayer::play()
{
    return isOpen ? static_cast<int>(queue->play()) : -1;
}

int MkvAudioPlayer::pause()
{
    return isOpen ? static_cast<int>(queue->pause()) : -1;
}

bool MkvAudioPlayer::seek(double milliseconds)
{
    if (!isOpen)
        return false;
    // The target is stored before the flag, so an update that sees the flag also sees this time or
    // a later one.
    seekSeconds.store(static_cast<float>(milliseconds / 1000.0));
    seekPending.store(true);
    return true;
}

// With a start offset of 2000 ms and 24000 samples dequeued at 48000 Hz, the result is 2000 + 500
// = 2500 ms.
double MkvAudioPlayer::getElapsedMs()
{
    if (!isOpen)
        return 0.0;
    return startOffsetMs.load() + static_cast<double>(static_cast<float>(queue->getNumSamplesDequeued()) /
                                                      decoder->getNativeSampleRate()) *
                                      1000.0;
}

QLN::EngineError MkvAudioPlayer::startEngine()
{
    return isOpen ? engine->start() : QLN::EngineError::OtherFailure;
}

QLN::EngineError MkvAudioPlayer::suspendEngine()
{
    return isOpen ? engine->suspend() : QLN::EngineError::OtherFailure;
}

QLN::EngineError MkvAudioPlayer::getAudioMix(float* interleaved, int numSamples)
{
    return isOpen ? engine->getAudioMix(interleaved, numSamples, 2) : QLN::EngineError::OtherFailure;
}

int MkvAudioPlayer::setFocusEnabled()
{
    if (!isOpen || queue == nullptr)
        return -1;
    queue->setFocusEnabled(true, true);
    return 0;
}

int MkvAudioPlayer::setFocus(float offFocusLevelDecibels, float focusWidthDegrees)
{
    if (!isOpen || queue == nullptr)
        return -1;
    queue->setOffFocusLevelDecibels(offFocusLevelDecibels);
    queue->setFocusWidthDegrees(focusWidthDegrees);
    return 0;
}

void MkvAudioPlayer::setListenerOrientation(const QLN::QLQuat& orientation)
{
    if (isOpen)
        engine->setListenerRotation(orientation);
}

void MkvAudioPlayer::setListenerOrientation(const QLN::Vector3& forward, const QLN::Vector3& up)
{
    if (isOpen)
        engine->setListenerRotation(forward, up);
}

void MkvAudioPlayer::setListenerOrientation(float yawDegrees, float pitchDegrees, float rollDegrees)
{
    if (isOpen)
        engine->setListenerRotation(yawDegrees, pitchDegrees, rollDegrees);
}
