#pragma once

#include "engine/AudioFormatDecoder.h"
#include "streams/MemStream.h"

#include <memory>
#include <string>
#include <vector>

namespace QLN::test
{

struct DecoderDeleter
{
    void operator()(AudioFormatDecoder* d) const { delete d; }
};
using DecoderPtr = std::unique_ptr<AudioFormatDecoder, DecoderDeleter>;

/** Bytes in memory read as from a pipe: the stream does not say it is a regular file, so its length does
    not bound what a header claims. */
class PipeLikeStream : public MemStream
{
  public:
    using MemStream::MemStream;
    bool isRegularFile() override { return false; }
};

/** QLN_CreateAudioFormatDecoder with its result code. */
struct Created
{
    EngineError code;
    DecoderPtr decoder;
};
Created createDecoder(const std::string& path, int blockSize, float sampleRate);

/** Decodes until the decoder reports the end of decoding (or maxCalls calls), in calls of blockSamples. */
std::vector<float> decodeAll(AudioFormatDecoder& d, int blockSamples, int maxCalls = 1000000);

/** The level of a frequency in one channel of interleaved samples (Goertzel), as an amplitude. */
double toneAmplitude(const std::vector<float>& samples, int channels, int channel, double frequency,
                     double rate);

} // namespace QLN::test
