/*
 * Loads a track's recorded take from WAV files and measures how far it lies from a reference
 * signal. readTake() picks the take's files, decodes each with readWav() and trims them to one
 * length. compare() then aligns the first channel through bestOffset() and uses that one offset
 * for all reference channels. check() prints a verdict and adds to the count that failures()
 * returns.
 */
#include "ArdourRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace ArdourCheck
{

// Channels past the end are left out, so the result can hold fewer than count.
Recording Recording::slice(std::size_t first, std::size_t count) const
{
    Recording part;
    for (std::size_t c = first; c < first + count && c < channels.size(); ++c)
        part.channels.push_back(channels[c]);
    return part;
}

bool readWav(const std::string& path, int& channels, std::vector<float>& samples)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    // Little-endian; the cast to unsigned char keeps bytes above 127 from sign-extending. Bytes 80
    // BB give 0xBB80, or 48000.
    auto u16 = [&](std::size_t at)
    { return (unsigned)(unsigned char)bytes[at] | (unsigned)(unsigned char)bytes[at + 1] << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    bool isFloat = false;
    channels = 0;
    // Each chunk is a 4-byte name, a 4-byte size and the body; the first follows the 12 bytes of
    // RIFF header.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size())
            return false;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16)
        {
            const unsigned format = u16(body);
            channels = (int)u16(body + 2);
            // In the extensible format the real format code opens the sub-format field at byte 24,
            // so the chunk needs at least 26 bytes.
            isFloat = u16(body + 14) == 32 &&
                      (format == 3 || (format == 0xFFFE && size >= 26 && u16(body + 24) == 3));
        }
        else if (std::memcmp(&bytes[at], "data", 4) == 0)
        {
            // The samples can only be interpreted once "fmt " has been seen, so a "data" chunk
            // that comes first is refused.
            if (!isFloat || channels <= 0)
                return false;
            samples.resize(size / 4);
            std::memcpy(samples.data(), &bytes[body], samples.size() * 4);
            return true;
        }
        // Chunks start at even offsets: a 5-byte body at 20 ends at 25, and the next chunk starts
        // at 26.
        at = body + size + (size & 1);
    }
    return false;
}

Recording readTake(const std::string& audioFolder, const std::string& track, int take)
{
    // "Take<take>_<track>-<n>" then ".wav" or "%<channel>.wav".
    const std::string prefix = "Take" + std::to_string(take) + "_" + track + "-";
    // Sorted by channel number, whatever order the folder is listed in; as numbers, 2 comes before
    // 10.
    std::map<long, std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(audioFolder, error))
    {
        const std::string file = entry.path().filename().string();
        if (file.compare(0, prefix.size(), prefix) != 0 || file.size() < prefix.size() + 5 ||
            file.compare(file.size() - 4, 4, ".wav") != 0)
            continue;
        const std::string rest = file.substr(prefix.size(), file.size() - prefix.size() - 4);
        const std::size_t percent = rest.find('%');
        const std::string number = rest.substr(0, percent);
        const std::string channel = percent == std::string::npos ? "" : rest.substr(percent + 1);
        auto digits = [](const std::string& text)
        { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; };
        // Rejects files of other tracks that share the prefix: for track "A", "Take1_A-B-1.wav"
        // leaves "B-1", which is not a number.
        if (!digits(number) || !(channel.empty() || channel == "L" || channel == "R" || digits(channel)))
            continue;
        const long key = channel.empty() || channel == "L" ? 0 : channel == "R" ? 1 : std::stol(channel);
        files[key] = entry.path().string();
    }
    Recording recording;
    if (files.empty())
    {
        std::fprintf(stderr, "no recording of take %d of track %s in %s\n", take, track.c_str(),
                     audioFolder.c_str());
        return recording;
    }
    std::size_t length = 0;
    for (const auto& [key, path] : files)
    {
        int channels = 0;
        std::vector<float> samples;
        if (!readWav(path, channels, samples) || channels != 1)
        {
            std::fprintf(stderr, "cannot read the mono float file %s\n", path.c_str());
            // One bad file drops the whole take, since skipping it would shift the later channels.
            return {};
        }
        // Running minimum of the lengths; the first file sets it.
        length = recording.channels.empty() ? samples.size() : std::min(length, samples.size());
        recording.channels.push_back(std::move(samples));
    }
    for (auto& channel : recording.channels)
        channel.resize(length);
    return recording;
}

long bestOffset(const std::vector<float>& reference, const std::vector<float>& recorded, std::size_t from,
                std::size_t to, long maxOffset)
{
    long best = 0;
    double least = -1.0;
    for (long offset = -maxOffset; offset <= maxOffset; ++offset)
    {
        double sum = 0.0;
        // Every third frame is enough to rank the offsets. A sum that reaches the least so far
        // cannot win and is abandoned; least is negative until the first offset is done. The
        // reference is read unchecked, so to must not exceed its size.
        for (std::size_t i = from; i < to && (least < 0.0 || sum < least); i += 3)
        {
            const long at = (long)i + offset;
            const double d =
                at >= 0 && (std::size_t)at < recorded.size() ? recorded[(std::size_t)at] - reference[i] : 1.0;
            sum += d * d;
        }
        // On a tie the earlier, more negative offset stays.
        if (least < 0.0 || sum < least)
        {
            least = sum;
            best = offset;
        }
    }
    return best;
}

double largestDifference(const std::vector<float>& reference, const std::vector<float>& recorded,
                         std::size_t from, std::size_t to, long offset)
{
    double largest = 0.0;
    for (std::size_t i = from; i < to && i < reference.size(); ++i)
    {
        const long at = (long)i + offset;
        // The added one makes a missing frame count even where the reference is silent.
        const double d = at >= 0 && (std::size_t)at < recorded.size()
                             ? std::abs((double)recorded[(std::size_t)at] - reference[i])
                             : std::abs((double)reference[i]) + 1.0;
        largest = std::max(largest, d);
    }
    return largest;
}

double peak(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = from; i < to && i < signal.size(); ++i)
        p = std::max(p, (double)std::abs(signal[i]));
    return p;
}

Match compare(const std::vector<std::vector<float>>& reference, const Recording& recorded, std::size_t from,
              std::size_t to)
{
    Match match;
    if (reference.empty() || recorded.channels.size() < reference.size())
    {
        // Infinite, so that no finite tolerance accepts a recording with too few channels.
        match.largest = HUGE_VAL;
        return match;
    }
    // Found on channel 0 alone, so a delay between channels shows up as a difference instead of
    // being aligned away.
    match.offset = bestOffset(reference[0], recorded.channels[0], from, to, 2048);
    for (std::size_t c = 0; c < reference.size(); ++c)
    {
        match.largest = std::max(
            match.largest, largestDifference(reference[c], recorded.channels[c], from, to, match.offset));
        match.loudest = std::max(match.loudest, peak(reference[c], from, to));
    }
    // Covers the whole take, so sound outside [from, to) counts too.
    for (std::size_t c = reference.size(); c < recorded.channels.size(); ++c)
        match.silence = std::max(match.silence, peak(recorded.channels[c], 0, recorded.frames()));
    return match;
}

namespace
{
// One count for the whole process; nothing resets it.
int failed = 0;
}

void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++failed;
}

int failures()
{
    return failed;
}

} // namespace ArdourCheck
