#pragma once

// Reference readings of the loudness meters' tests, from libebur128 where it is built in.

#ifdef OMBRA_HAVE_EBUR128

#include <ebur128.h>

#include <cmath>
#include <vector>

namespace QLN
{

/** Integrated loudness of a stereo signal by libebur128 (NaN when it cannot start). */
inline double referenceIntegrated(const std::vector<float>& left, const std::vector<float>& right, int rate)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned>(rate), EBUR128_MODE_I);
    if (st == nullptr)
        return std::nan("");
    std::vector<float> interleaved(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), left.size());
    double integrated = 0.0;
    ebur128_loudness_global(st, &integrated);
    ebur128_destroy(&st);
    return integrated;
}

} // namespace QLN

#endif
