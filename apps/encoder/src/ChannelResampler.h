#pragma once

#include <memory>
#include <vector>

struct soxr;

namespace QLN::EncoderApp
{

/** One channel's sample-rate converter for the encoder's block loop, over libsoxr (very high quality,
    linear phase). process() takes up to the maximum input length and hands back at most maxOutput samples,
    time-aligned with the input: nothing while the filter's delay is being filled, then the converted
    signal from its first sample on. libsoxr delivers its output in bursts of up to about 1.7 times the
    block's share; what does not fit into one call's output waits in the converter's own buffer, which is
    sized by that maximum, for the next call. Equal rates copy the input unchanged (through the same
    buffer, so that a limited call loses nothing either). */
class ChannelResampler
{
  public:
    ChannelResampler(double sourceRate, double destinationRate, int maxInputLength, int maxOutput);
    ~ChannelResampler();

    ChannelResampler(const ChannelResampler&) = delete;
    ChannelResampler& operator=(const ChannelResampler&) = delete;

    /** Converts n (<= the maximum input length) samples of in; writes up to maxOutput samples to out and
        returns how many. */
    int process(const float* in, float* out, int n) { return process(in, n, out, maxOutput); }

    /** The same with the output of this call limited to outputLimit (at most maxOutput) samples. */
    int process(const float* in, int n, float* out, int outputLimit)
    {
        push(in, n);
        return pop(out, outputLimit);
    }

    /** Converts n (<= the maximum input length) samples into the converter's buffer. */
    void push(const float* in, int n);
    /** Converted samples waiting in the buffer. */
    int available() const { return static_cast<int>(writePos - readPos); }
    /** Hands out up to min(count, maxOutput) waiting samples; returns how many. */
    int pop(float* out, int count);

    int getMaxOutput() const { return maxOutput; }

  private:
    soxr* converter = nullptr;
    int maxInputLength;
    int maxOutput;
    std::vector<float> pending; // converted samples not handed out yet: [readPos, writePos)
    size_t readPos = 0;
    size_t writePos = 0;
};

/** The channel resamplers of one mix, all with the same rates. */
class ResamplerBank
{
  public:
    ResamplerBank(int numChannels, double sourceRate, double destinationRate, int maxInputLength,
                  int maxOutput);

    int process(int channel, const float* in, float* out, int n)
    {
        return channels[static_cast<size_t>(channel)]->process(in, out, n);
    }
    ChannelResampler& operator[](int channel) { return *channels[static_cast<size_t>(channel)]; }
    int getNumChannels() const { return static_cast<int>(channels.size()); }
    double getSourceRate() const { return sourceRate; }
    double getDestinationRate() const { return destinationRate; }

  private:
    std::vector<std::unique_ptr<ChannelResampler>> channels;
    double sourceRate;
    double destinationRate;
};

/** The output block of one 1024-sample input block: the ceiling of outputRate / inputRate x 1024, in single
    precision. */
int outputBlockSize(double inputRate, double outputRate, int inputBlock = 1024);

/** The exact output length of `inputLength` samples converted from inputRate to outputRate: the ceiling of
    inputLength x outputRate / inputRate, in 64-bit integers when both rates are whole numbers. */
long long convertedLength(long long inputLength, double inputRate, double outputRate);

} // namespace QLN::EncoderApp
