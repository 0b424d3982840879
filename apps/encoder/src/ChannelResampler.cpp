/*
 * Converts sample rates one channel at a time. push() feeds libsoxr and collects its uneven output
 * in a growing buffer, and pop() hands out as much of it as the caller wants, so input and output
 * block sizes need not match. A bank holds one such converter per channel, and two helpers compute
 * the block size and the total length that the caller plans with.
 */
#include "ChannelResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace QLN::EncoderApp
{

ChannelResampler::ChannelResampler(double sourceRate, double destinationRate, int maxInputLengthIn,
                                   int maxOutputIn)
    : maxInputLength(std::max(maxInputLengthIn, 1)), maxOutput(std::max(maxOutputIn, 1))
{
    const double ratio = sourceRate > 0.0 ? destinationRate / sourceRate : 1.0;
    // From 44100 to 48000 Hz with 1024 samples in and 1115 out, this gives 1115 * 4 + 1115 + 8192
    // = 13767 samples.
    pending.resize(static_cast<size_t>(std::ceil(ratio * maxInputLength)) * 4 +
                   static_cast<size_t>(maxOutput) + 8192);
    // Equal rates leave the converter null, which push() takes as the sign to copy.
    if (sourceRate != destinationRate)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
        converter = soxr_create(sourceRate, destinationRate, 1, &error, &io, &quality, nullptr);
        if (converter == nullptr || error != nullptr)
            throw std::runtime_error("cannot resample from " + std::to_string(sourceRate) + " Hz to " +
                                     std::to_string(destinationRate) + " Hz");
    }
}

ChannelResampler::~ChannelResampler()
{
    if (converter != nullptr)
        soxr_delete(converter);
}

void ChannelResampler::push(const float* in, int count)
{
    const size_t n = static_cast<size_t>(std::clamp(count, 0, maxInputLength));
    // Keep the waiting samples at the front, then let libsoxr fill the rest; should a burst ever fill
    // the buffer, it grows (the block loop is no real-time path).
    if (readPos > 0)
    {
        // Moving the waiting samples to the front makes the free space one run at the end. The two
        // ranges may overlap, hence memmove.
        std::memmove(pending.data(), pending.data() + readPos, (writePos - readPos) * sizeof(float));
        writePos -= readPos;
        readPos = 0;
    }
    if (converter == nullptr)
    {
        if (pending.size() - writePos < n)
            pending.resize(writePos + n);
        std::copy(in, in + count, pending.data() + writePos);
        writePos += n;
        return;
    }
    size_t left = n;
    // One call may take part of the input or fill the free space, so this repeats until the input
    // is used up and the output stopped short of the space offered. A completely filled space may
    // mean that more is waiting inside libsoxr.
    for (;;)
    {
        // One doubling is enough, because the buffer starts with more than 8192 samples.
        if (pending.size() - writePos < 4096)
            pending.resize(pending.size() * 2);
        size_t consumed = 0;
        size_t produced = 0;
        const size_t room = pending.size() - writePos;
        soxr_process(converter, in, left, &consumed, pending.data() + writePos, room, &produced);
        writePos += produced;
        in += consumed;
        left -= consumed;
        if (left == 0 && produced < room)
            return;
        // Without any progress another round would be the same, so this prevents an endless loop.
        if (consumed == 0 && produced == 0)
            return;
    }
}

// Returns fewer samples than asked for, down to 0, when fewer are waiting; the rest of out is left
// untouched.
int ChannelResampler::pop(float* out, int count)
{
    const size_t n = std::min(writePos - readPos, static_cast<size_t>(std::clamp(count, 0, maxOutput)));
    std::copy(pending.data() + readPos, pending.data() + readPos + n, out);
    readPos += n;
    return static_cast<int>(n);
}

ResamplerBank::ResamplerBank(int numChannels, double sourceRateIn, double destinationRateIn,
                             int maxInputLength, int maxOutput)
    : sourceRate(sourceRateIn), destinationRate(destinationRateIn)
{
    for (int i = 0; i < numChannels; ++i)
        channels.push_back(
            std::make_unique<ChannelResampler>(sourceRate, destinationRate, maxInputLength, maxOutput));
}

int outputBlockSize(double inputRate, double outputRate, int inputBlock)
{
    // For 1024 samples, 44100 to 48000 Hz gives 1114.56, so 1115; 48000 to 44100 Hz gives 940.8,
    // so 941.
    const float ratio = static_cast<float>(outputRate) / static_cast<float>(inputRate);
    return static_cast<int>(std::ceil(ratio * static_cast<float>(inputBlock)));
}

long long convertedLength(long long inputLength, double inputRate, double outputRate)
{
    if (inputLength <= 0 || inputRate <= 0.0 || outputRate <= 0.0)
        return 0;
    if (inputRate == std::floor(inputRate) && outputRate == std::floor(outputRate) && inputRate < 1e9 &&
        outputRate < 1e9)
    {
        // Splitting off whole seconds of input keeps the products small. 100000 samples from 44100
        // to 48000 Hz are 2 seconds and 11800 samples: 96000 + 12844 = 108844. Adding in - 1
        // before the division rounds up.
        const auto in = static_cast<unsigned long long>(inputRate);
        const auto out = static_cast<unsigned long long>(outputRate);
        const auto length = static_cast<unsigned long long>(inputLength);
        // length x out may pass 64 bits only for lengths beyond 2^34 samples at rates below 10^9.
        const unsigned long long whole = length / in;
        const unsigned long long rest = length % in;
        return static_cast<long long>(whole * out + (rest * out + in - 1) / in);
    }
    return static_cast<long long>(std::ceil(static_cast<long double>(inputLength) * outputRate / inputRate));
}

} // namespace QLN::EncoderApp
