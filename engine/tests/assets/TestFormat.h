#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QLN::test
{

/** A small audio format of the asset tests, registered as "tst": the bytes "TST0", uint32 channels,
    float32 rate, uint64 declared frames (0: not known), then float32 samples. Its decoder stops at the
    declared count or at the end of the bytes, and never reports an end of decoding by itself, so a file
    that declares more than it holds shows whether a reader stops on its own. */
void registerTestFormat();

/** The bytes of a "tst" file whose sample i (over all channels) is sampleValue(i). */
std::vector<std::uint8_t> makeTestFormat(int channels, float rate, std::uint64_t frames,
                                         std::uint64_t declaredFrames);
float sampleValue(std::uint64_t index);

} // namespace QLN::test
