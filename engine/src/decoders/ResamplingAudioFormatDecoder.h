#pragma once

#include "engine/AudioFormatDecoder.h"
#include "engine/IOStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace QLN
{

class SampleRateConverter;

/** The most channels a stream decoder accepts; more would let a few hostile header bytes claim gigabytes
    of decode buffers. */
constexpr int maxStreamDecoderChannels = 256;

/** The most native samples (all channels) one block reads: a native rate far above the output's over many
    channels would otherwise size the native buffer in hundreds of megabytes. Ordinary assets (up to 18
    channels at up to four times the output rate, blocks of 2048) stay well below it. */
constexpr int maxNativeBlockSamples = 1 << 18;

/** Base of the stream decoders. A derived decoder reads native samples (readNative) and seeks natively
    (seekNative); this base converts them to the output rate with the rendering engine's sample-rate
    converter, keeps the output position and length, and decides when decoding has ended.

    The converter pulls native blocks as it needs them, so input it has not used yet is kept for the next
    call, and a decode call of any size never reads more than one native block at a time. At a ratio of
    exactly 1 the native samples are passed through unchanged.

    Ownership: a stream handed over with ownership is destroyed by the decoder, but only once the derived
    constructor has finished (it calls streamAdopted()); a decoder whose construction throws leaves the
    stream to its caller. */
class ResamplingAudioFormatDecoder : public AudioFormatDecoder
{
  public:
    /** quality: 0 fastest band-limited, 1 linear, any other value best band-limited. An output rate not
        above 0 becomes the native rate. */
    ResamplingAudioFormatDecoder(IOStream* stream, bool takeOwnership, float outputSampleRate, int quality);
    ~ResamplingAudioFormatDecoder() override;

    ResamplingAudioFormatDecoder(const ResamplingAudioFormatDecoder&) = delete;
    ResamplingAudioFormatDecoder& operator=(const ResamplingAudioFormatDecoder&) = delete;

    /** getNumFrames() / (native rate x 0.001); 0 when the native rate is not above 0. */
    double getDurationMs() override;
    /** The native frames of one block, as prepareOutput sized them. */
    int getNativeBlockFrames() override;
    std::uint64_t getPosition() override;
    EngineError seekToFrame(std::uint64_t frame) override;
    std::uint64_t decode(float* out, int numSamples) override;
    std::int64_t decodePacket(const std::uint8_t* data, std::uint64_t size, float* out,
                              int frameSize) override;
    float getOutputSampleRate() override;
    bool isEndOfStream() override;
    bool isEndOfDecode() override;
    void reset(bool restorePreSkip) override;
    int getPreSkip(bool) override;

    /** Sizes everything for output blocks of blockSize frames (at least 1): makes the converter, the native
        buffer (at most maxNativeBlockSamples samples) and the output length; returns the native frames of
        one block. Throws
        EngineErrorException(-10) when the rates cannot be converted (a ratio beyond 1/256..256). A decoder
        with no channels or no native rate gets nothing to decode. */
    virtual int prepareOutput(std::uint64_t blockSize);
    /** Reads up to numSamples native samples (whole frames) into out; returns the samples read. */
    virtual std::uint64_t readNative(float* out, int numSamples) = 0;
    /** Moves the native read position to frame; false when it cannot. */
    virtual bool seekNative(std::uint64_t frame) = 0;

  protected:
    /** Called last by every derived constructor: from here on the decoder owns the stream if asked to. */
    void streamAdopted() noexcept { ownsStream = wantsOwnership; }

    IOStream* stream;

  private:
    long pullNative(float** data) noexcept;

    std::unique_ptr<SampleRateConverter> converter;
    std::vector<float> nativeBuffer;
    int nativeBlockFrames = 0;
    std::size_t lastPulledFrames = 0;
    bool passThrough = false;
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    int quality;
    bool wantsOwnership;
    bool ownsStream = false;
    float outputSampleRate;
    int zeroOutputLimit = 3;
    int zeroOutputCount = 0;
};

} // namespace QLN
