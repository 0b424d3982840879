#pragma once

#include "Encoder.h"

#include <memory>
#include <vector>

struct WavpackContext;

namespace QLN::EncoderApp
{

/** The suite's ".qln" file (output types 7 and 8): the 42-byte header ("qlwp", the channel counts 10, 8 and
    2 as 16-bit little-endian values, 32 zero bytes) and one ten-channel 16-bit WavPack stream, the 8-channel
    mix and then the head-locked pair, at 44100 or 48000 Hz. Written to a temporary file beside the target,
    which replaces the target only when complete. */
class QlnEncoder : public Encoder
{
  public:
    static constexpr int headerSize = 42;

    QlnEncoder(InitParams params, int sampleRate);
    ~QlnEncoder() override;

    bool isHeadlockCapable() override { return true; }

  protected:
    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override;
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return static_cast<float>(rate); }

  private:
    static int writeWavpackBlock(void* id, void* data, std::int32_t byteCount);
    void closeContext();

    int rate;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    WavpackContext* context = nullptr;
    std::vector<std::int32_t> frames;
};

/** A float sample as a 16-bit value: times 32768, truncated toward zero, held to -32768..32767. */
std::int32_t toQlnSample(float sample);

} // namespace QLN::EncoderApp
