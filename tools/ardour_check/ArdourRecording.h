#pragma once

// What the checkers of the headless Ardour sessions share: the channels Ardour recorded for a track in one
// take, the alignment of a recording with a reference, and the check report.

#include <cstddef>
#include <string>
#include <vector>

namespace ArdourCheck
{

/** One take of one track, channel by channel (each as long as the shortest). */
struct Recording
{
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    /** Channels first .. first+count-1 (a track records several routes' channels side by side). */
    Recording slice(std::size_t first, std::size_t count) const;
};

/** A 32-bit float WAV file (format 3, or extensible with the float sub-format), as Ardour writes them, with
    its channels interleaved; false when it cannot be read. */
bool readWav(const std::string& path, int& channels, std::vector<float>& samples);

/** The files Ardour wrote into audioFolder for take `take` of track `track` ("Take<take>_<track>-<n>.wav"
    for a mono track, "...%<channel>.wav" for more: L and R, or numbers in channel order). Empty (with the
    reason on stderr) when there are none or one cannot be read. */
Recording readTake(const std::string& audioFolder, const std::string& track, int take);

/** The offset (recorded frame = reference frame + offset, within +-maxOffset) at which channel `channel` of
    the recording differs least from `reference` over reference frames [from, to). */
long bestOffset(const std::vector<float>& reference, const std::vector<float>& recorded, std::size_t from,
                std::size_t to, long maxOffset);

/** The largest absolute difference between reference frames [from, to) and the recording at the offset;
    frames outside the recording count as the reference's magnitude plus one. */
double largestDifference(const std::vector<float>& reference, const std::vector<float>& recorded,
                         std::size_t from, std::size_t to, long offset);

double peak(const std::vector<float>& signal, std::size_t from, std::size_t to);

/** A recording against a reference of its first channels. */
struct Match
{
    long offset = 0;      // recorded frame = reference frame + offset
    double largest = 0.0; // the largest difference over the compared frames
    double loudest = 0.0; // the reference's peak there
    double silence = 0.0; // the peak of the recording's further channels over the whole take
};

/** Channels 0 .. n-1 of `recorded` against the n channels of `reference` over reference frames [from, to), at
    the offset (within +-2048) found on channel 0; the channels from n on should be silent. */
Match compare(const std::vector<std::vector<float>>& reference, const Recording& recorded, std::size_t from,
              std::size_t to);

/** Prints "ok: what" or "FAILED: what" and counts the failures. */
void check(bool ok, const std::string& what);
int failures();

} // namespace ArdourCheck
