#pragma once

// What ffmpeg makes of a Matroska file's Opus track, as the reference the decoder's player is checked
// against.

#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace opusreference
{

/** The track decoded by ffmpeg (libopus) into rawFile, as interleaved floats; channels := its channel count.
 */
inline std::vector<float> decodedByFfmpeg(const std::string& path, const std::string& rawFile, int& channels)
{
    std::string probe;
    mediatest::run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + path +
                       "'",
                   &probe);
    channels = std::atoi(probe.c_str());
    if (mediatest::run("ffmpeg -nostdin -v error -y -c:a libopus -i '" + path +
                       "' -map 0:a -f f32le -c:a pcm_f32le '" + rawFile + "'") != 0)
        ADD_FAILURE() << "ffmpeg could not decode " << path;
    std::ifstream in(rawFile, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

/** The presentation times of the audio packets, as ffprobe lists them. */
inline std::vector<long long> audioPacketTimes(const std::string& path)
{
    std::string text;
    mediatest::run("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 '" + path + "'",
                   &text);
    std::vector<long long> times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::atoll(line.c_str()));
    return times;
}

} // namespace opusreference
