#pragma once

#include "engine/IOStream.h"

#include <cstdint>
#include <vector>

namespace QLN
{

/** Parses a RIFF/WAVE file on a stream and reads its samples as floats. Accepted: integer PCM of 16, 24 or
    32 bits (format tag 1, or extensible with the integer sub-format and those valid bits), IEEE float of 32
    bits (tag 3; tag 3 with 16 or 24 bits reads integers). Every header fault throws FileException. A file
    that ends before a "data" chunk is read without error and has no samples; a "data" chunk that claims
    more than a regular file holds has what the file holds. The stream is not owned. */
class WavReader
{
  public:
    /** Parses the headers; bufferFrames is the most frames one read converts. */
    WavReader(IOStream* stream, std::uint64_t bufferFrames);

    /** The RIFF/WAVE signature: "RIFF", any size, "WAVE". */
    static bool probe(IOStream& stream);

    /** Reads up to numSamples samples (whole frames, at most the buffer) of the data chunk into out;
        returns the samples counted (never past the data chunk). */
    std::uint64_t readSamples(float* out, int numSamples);
    /** Moves to frame; false beyond the frame count (the count itself is allowed). */
    bool seekFrame(std::uint64_t frame);

    int getNumChannels() const noexcept { return numChannels; }
    std::uint64_t getTotalSamples() const noexcept { return totalSamples; }
    std::uint64_t getNumFrames() const noexcept { return numChannels > 0 ? totalSamples / numChannels : 0; }
    float getSampleRate() const noexcept { return sampleRate; }
    int getBitsPerSample() const noexcept { return bitsPerSample; }

  private:
    void parseWavHeaders();
    void skip(std::uint64_t bytes, int line);

    std::int64_t dataOffset = 0;
    int bitsPerSample = 0;
    int bytesPerSample = 0;
    int numChannels = 0;
    std::uint64_t totalSamples = 0;
    std::uint64_t framePosition = 0;
    float sampleRate = 0.0f;
    std::int16_t formatTag = 1;
    IOStream* stream;
    std::uint64_t bufferFrames;
    std::vector<std::uint8_t> buffer;
};

} // namespace QLN
