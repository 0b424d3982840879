#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace EncoderTest
{

/** Planar audio read back from a file, with its rate. */
struct Audio
{
    double rate = 0.0;
    unsigned bitsPerSample = 0;
    std::vector<std::vector<float>> channels;
    juce::StringPairArray metadata;
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

/** Reads a WAV file completely (JUCE's reader); empty channels when it cannot be read. */
Audio readWav(const juce::File& file);

/** Amplitude of the sinusoid of frequency f in x[start, start + length) (least squares on sine and cosine).
 */
double toneAmplitude(const std::vector<float>& x, double f, double rate, size_t start, size_t length);

/** RMS of x[start, start + length). */
double rms(const std::vector<float>& x, size_t start, size_t length);

/** Writes planar float audio as a 32-bit float WAV. */
void writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double rate,
              int bits = 32);

/** One Ogg page as the file holds it. */
struct OggPage
{
    bool beginOfStream = false, endOfStream = false, continued = false;
    long long granule = 0;
    int sequence = 0;
    std::vector<std::vector<unsigned char>> packets; // whole packets that end on this page
};

/** The pages of an Ogg file (libogg's framing, checksums verified by it). */
std::vector<OggPage> readOggPages(const juce::File& file);

/** Runs a program (argv form) and returns its exit code; its output goes to `output` (both streams). */
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace EncoderTest
