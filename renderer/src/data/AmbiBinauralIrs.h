#pragma once

namespace QLN
{

/** One fixed set of binaural responses of the ambiX harmonics (ACN order, SN3D), left ear: response k
    filters harmonic k. A plain record handed around by value; the data it points to is static. */
struct AmbiBinauralIrs
{
    const float* const* ir = nullptr; ///< numHarmonics responses, each 16-byte aligned
    int order = -1;                   ///< ambisonic order of the set (2 or 3); -1 when there is no set
    int numHarmonics = 0;             ///< (order + 1)^2
    const int* irLength = nullptr;    ///< number of taps of each response
};

/** The second-order set for a sample rate (compared exactly with 48000, 44100, 96000 and 192000, in that
    order); order -1 and no responses for any other rate. */
AmbiBinauralIrs getAmbiBinauralIrs2OA(float sampleRate);

/** The third-order set for a sample rate, chosen as for getAmbiBinauralIrs2OA. */
AmbiBinauralIrs getAmbiBinauralIrs3OA(float sampleRate);

} // namespace QLN
