#pragma once

// Matroska and Opus files for the Matroska audio player's tests, made once per build into the fixture
// folder: by the suite's encoder (its four Matroska formats), by opus-tools and ffmpeg (foreign files with
// long Opus packets), and the engine's output for them, rendered here from ffmpeg's decoding.
#include "OpusTrackReference.h"

#include "engine/ChannelLayout.h"

#include <string>
#include <vector>

namespace playertest
{

/** Seconds of audio in the encoder's files. */
constexpr double kEncodedSeconds = 8.0;

/** A file of the suite's encoder in one of its Matroska formats ("mkv-360", "mkv-360-ambix-second",
    "mkv-180", "mkv-180-ambix-second"): 8 s of a tone per channel (eight in the mix, two head-locked) with
    a 320 x 160 video at 30 fps. Empty when the encoder was not built. */
std::string encoderFile(const std::string& format);

/** Ten channels of tones in an Opus track with packets of the given length in milliseconds, 4 s, in a
    Matroska file of the given suffix ("mka" or "mkv"); opusenc for 40 and 60 ms, ffmpeg's libopus encoder
    for 120 ms (opusenc stops at 60), remuxed by ffmpeg. */
std::string foreignFile(int packetMs, const std::string& suffix);

/** A file made by ffmpeg from lavfi sources and the given output options (the output name decides the
    container). */
std::string ffmpegFile(const std::string& name, const std::string& arguments);

/** The audio track decoded by ffmpeg with libopus, interleaved floats. */
std::vector<float> decodedByFfmpeg(const std::string& path, int& channels);

/** The Opus packets' presentation times of a file's audio track, in its time base (ms for Matroska). */
using opusreference::audioPacketTimes;

/** Interleaved samples pushed through a spatial queue of an engine without a device (48 kHz, blocks of 1024,
    the player's settings), pulled as stereo until `frames` frames are out. */
std::vector<float> renderedByEngine(const std::vector<float>& interleaved, int channels, ChannelLayout layout,
                                    std::size_t frames);

/** A folder of its own under $TMPDIR, removed with the object. */
struct Scratch
{
    Scratch();
    ~Scratch();
    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::string folder;
};

std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace playertest
