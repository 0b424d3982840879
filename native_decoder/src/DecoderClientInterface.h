#pragma once

#include <cstdint>
#include <functional>

namespace Video
{

/** One decoded picture in a decoder's ring: its pixels, its presentation time in seconds and its size. */
struct RingFrame
{
    std::uint8_t* pixels = nullptr;
    float time = 0.0f;
    std::int64_t bytes = 0;
};

/** What a video decoder that follows an outside clock offers its user, and what the concrete decoder
    beneath it supplies. */
class DecoderClientInterface
{
  public:
    using ShowFunction = std::function<void(const std::uint8_t* pixels)>;

    virtual ~DecoderClientInterface() = default;

    /** Brings the picture up to the clock time: calls show with the pixels of the frame that belongs to it,
        when there is one to show. */
    virtual void update(float timeSeconds, const ShowFunction& show) = 0;
    /** Whether the decoder plays audio of its own. */
    virtual bool hasAudio() = 0;
    /** Whether the decoder runs its own clock instead of following one. */
    virtual bool isFreeRunning() = 0;
    /** Transport of the concrete decoder's source. */
    virtual void play() = 0;
    virtual void pause() = 0;
    /** Audio tracks of the source. */
    virtual int getNumAudioTracks() = 0;
    /** Reads the source's description: the size of one frame in bytes, the frame rate and the duration.
        False when the source cannot be described. */
    virtual bool readInfo(std::int64_t& frameBytes) = 0;
    /** Positions the source so that the next decoded frame is the one of the time. */
    virtual void seekTo(float timeSeconds) = 0;
};

} // namespace Video
