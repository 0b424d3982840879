#pragma once

#include <string>
#include <vector>

namespace QLN::Demo
{

/** Planar float audio read from or written to a RIFF/WAVE file. */
struct WavAudio
{
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;

    int numFrames() const { return channels.empty() ? 0 : static_cast<int>(channels.front().size()); }
};

/** Reads 16-bit, 24-bit or 32-bit PCM and 32-bit float files (plain or extensible format).
    Throws std::runtime_error with the reason when the file cannot be read. */
WavAudio readWav(const std::string& path);

/** Writes 24-bit PCM (extensible format above two channels, with no speaker mask, as ambiX files are),
    clamping to [-1, 1]. Throws std::runtime_error when the file cannot be written. */
void writeWav24(const std::string& path, const WavAudio& audio);

} // namespace QLN::Demo
