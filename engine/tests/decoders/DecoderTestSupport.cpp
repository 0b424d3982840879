/*
 * Gives the tests an owned decoder for a path, drains a decoder into one vector and measures a
 * tone in the result.
 */
#include "DecoderTestSupport.h"

#include <cmath>

namespace QLN::test
{

Created createDecoder(const std::string& path, int blockSize, float sampleRate)
{
    AudioFormatDecoder* made = nullptr;
    const EngineError code = QLN_CreateAudioFormatDecoder(&made, path.c_str(), blockSize, sampleRate);
    return {code, DecoderPtr(made)};
}

std::vector<float> decodeAll(AudioFormatDecoder& d, int blockSamples, int maxCalls)
{
    std::vector<float> all;
    std::vector<float> block(static_cast<std::size_t>(blockSamples));
    // A call that returns 0 does not end the loop, so maxCalls bounds a decoder that never raises
    // either flag.
    for (int i = 0; i < maxCalls && !d.isEndOfDecode() && !d.isEndOfStream(); ++i)
    {
        const auto n = d.decode(block.data(), blockSamples);
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

double toneAmplitude(const std::vector<float>& samples, int channels, int channel, double frequency,
                     double rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    double re = 0.0, im = 0.0;
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size();
         i += static_cast<std::size_t>(channels), ++n)
    {
        // The phase advances per frame, not per sample. Over whole periods an amplitude of 0.5
        // sums to 0.25 * n, which the factor 2 / n restores.
        re += samples[i] * std::cos(w * static_cast<double>(n));
        im -= samples[i] * std::sin(w * static_cast<double>(n));
    }
    return n > 0 ? 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n) : 0.0;
}

} // namespace QLN::test
