#pragma once

#include "dsp/AlignedBuffer.h"

#include <vector>

namespace QLN
{

/** A table of left-ear head-related impulse responses on a 2-degree grid: elevation index i = 0..90 stands
    for 2 i - 90 degrees, azimuth index j = 0..179 for 2 j - 180 degrees. The response of (i, j) starts at
    ((i * 180) + j) * length. The responses are synthesised from a structural head and pinna model by the
    derived class, once, before any rendering; the panners add head shadow and interaural delay themselves. */
class HrtfTableBase
{
  public:
    static constexpr int kNumElevations = 91;
    static constexpr int kNumAzimuths = 180;
    static constexpr int kNumResponses = kNumElevations * kNumAzimuths;

    /** The response length at 44100 Hz; the table's length scales with its rate. */
    explicit HrtfTableBase(int baseLength) noexcept;
    virtual ~HrtfTableBase() = default;

    HrtfTableBase(const HrtfTableBase&) = delete;
    HrtfTableBase& operator=(const HrtfTableBase&) = delete;

    /** Synthesises every response of the grid at sampleRate (> 0): length = ceil(sampleRate / 44100 * base
        length). Throws std::bad_alloc when the table does not fit in memory. */
    void generate(float sampleRate);

    /** ceil(sampleRate / 44100 * baseLength), at least 1. Throws std::bad_alloc when that is too long for
        any table to be held in memory. */
    static int responseLength(int baseLength, float sampleRate);

    bool isGenerated() const noexcept { return generated; }

    /** Samples per response: the base length until the table is generated. */
    int getLength() const noexcept { return length; }

    float getSampleRate() const noexcept { return sampleRate; }

    /** The response at elevation index trunc(elevation * 0.5) + 45 and azimuth index trunc(azimuth * 0.5) +
       90 (truncation towards zero, so the 0-degree column covers -2..+2 degrees), or null when the table is
       not generated. Indices outside the grid are held at its edge, and a NaN angle reads as 0. */
    const float* lookup(float azimuth, float elevation) const noexcept;

    /** lookup() after the panners' clamp: azimuth truncated to an integer and clamped to [-179, 179],
        elevation clamped to [-89, 89]. */
    const float* lookupClamped(float azimuth, float elevation) const noexcept;

    /** The response of grid point (elevationIndex, azimuthIndex), or null when the table is not generated or
        the point is outside the grid. */
    const float* response(int elevationIndex, int azimuthIndex) const noexcept;

    /** The azimuth folding of the head model: the front and back half-planes share their responses, a > 90
        becomes 180 - a and a < -90 becomes -180 - a. */
    static float foldAzimuth(float azimuth) noexcept;

    /** Synthesises the response of one direction (degrees) at sampleRate into destination[0 .. length).
        Implementations depend on the azimuth only through foldAzimuth (generate() copies the responses behind
        the ears from their folded twins). */
    virtual void generateResponse(float azimuth, float elevation, float sampleRate, int length,
                                  float* destination) = 0;

  protected:
    /** The first steps shared by both head models: a zeroed work buffer of workSize samples, the direct sound
        at sample 0 and the five pinna echoes for the (folded) azimuth and the elevation in degrees. Echoes
       that would land at or beyond workSize are dropped (the callers size the buffer so that none do). */
    static void synthesisePinna(float foldedAzimuth, float elevation, float sampleRate, float* work,
                                int workSize) noexcept;

    /** Last sample index a pinna echo can reach at sampleRate: the work buffers hold at least this + 1. */
    static int maxPinnaEchoIndex(float sampleRate) noexcept;

    /** Grows the work buffers to at least these sizes (on the first response of a generation, so that every
        rate fits); their contents are left to the caller. */
    void reserveWork(int workSize, int oversampledSize);

    // Work buffers of the generation in progress: at the table's rate and at four times it.
    AlignedBuffer work{0};
    AlignedBuffer oversampled{0};

  private:
    const int baseLength;
    int length;
    bool generated = false;
    float sampleRate = 0.0f;
    std::vector<float> data;
};

} // namespace QLN
