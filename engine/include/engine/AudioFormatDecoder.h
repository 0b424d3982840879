#pragma once

#include "engine/ChannelLayout.h"
#include "engine/EngineError.h"
#include "platform/Export.h"

#include <cstdint>

namespace QLN
{

/** One audio format's decoder: a stream decoder (WAV, ".qln", "pcm" blobs) that delivers interleaved
    float samples at an output rate, or a packet decoder (Opus) fed one packet at a time. Counts and
    positions are unsigned 64-bit; sample counts cover all channels (frames x channels). */
class OMBRA_EXPORT AudioFormatDecoder
{
  public:
    /** Releases everything; destroys the stream when the decoder was created with ownership of it. */
    virtual ~AudioFormatDecoder();

    virtual int getNumChannels() = 0;
    /** Frames x channels of the asset; 0 when not known (packet decoders). */
    virtual std::uint64_t getNumTotalSamples() = 0;
    /** Frames of the asset at its native rate. */
    virtual std::uint64_t getNumFrames() = 0;
    /** Frames / (native rate x 0.001); 0 when the native rate is not above 0. */
    virtual double getDurationMs() = 0;
    /** Output frames decoded since the start or the last seek. */
    virtual std::uint64_t getPosition() = 0;
    /** Seeks to a frame counted at the native rate; 0 on success. */
    virtual EngineError seekToFrame(std::uint64_t frame) = 0;
    /** Writes up to numSamples interleaved samples at the output rate; returns the count written. */
    virtual std::uint64_t decode(float* out, int numSamples) = 0;
    /** Packet decoders: decodes one packet into out and returns the samples written; stream decoders
        return 0. */
    virtual std::int64_t decodePacket(const std::uint8_t* data, std::uint64_t size, float* out,
                                      int frameSize) = 0;
    virtual float getNativeSampleRate() = 0;
    virtual float getOutputSampleRate() = 0;
    virtual int getBitDepth() = 0;
    /** The output position has reached the asset's end. */
    virtual bool isEndOfStream() = 0;
    /** Decoding has stopped producing samples. */
    virtual bool isEndOfDecode() = 0;
    /** Native frames one decode block reads (stream decoders), or the longest packet in frames. */
    virtual int getNativeBlockFrames() = 0;
    /** The registry name: "wave", "qln", "pcm" or "opus". */
    virtual const char* getName() = 0;
    /** Clears the decoding state (resampler or codec). */
    virtual void reset(bool restorePreSkip) = 0;
    /** Codec pre-skip in frames; 0 for stream decoders. */
    virtual int getPreSkip(bool) = 0;
    /** The layout of the decoded channels; 29 when unknown. */
    virtual ChannelLayout getChannelLayout() = 0;

    /** One process-wide opaque pointer, stored for platforms that need a Java VM; nothing here reads it. */
    static void setJavaVM(void* vm);
    static void* getJavaVM();
};

} // namespace QLN

/** Opens the file at path (the whole file, read only), finds the format that accepts it and creates its
    decoder, which owns the stream. -9: the file cannot be opened; -10: no format accepts it; otherwise the
    code of the decoder's failure (-5, -6, a carried code, -7 or -1). *out is set only on success;
    a null out gives -23. */
OMBRA_C_EXPORT QLN::EngineError QLN_CreateAudioFormatDecoder(QLN::AudioFormatDecoder** out, const char* path,
                                                             int blockSize, float sampleRate);

/** Builds a packet decoder from a codec header (an Opus identification header). *out is null and the
    result -19 when no format builds one from it. */
OMBRA_C_EXPORT QLN::EngineError
QLN_CreateAudioFormatDecoderFromHeader(QLN::AudioFormatDecoder** out, const void* header, std::uint64_t size);
