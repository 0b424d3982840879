#pragma once

#include "ambisonics/SphericalHarmonicEncoder.h"
#include "panners/Panner.h"

#include <array>
#include <vector>

namespace QLN
{

/** Ambisonic panner: encodes the input as a point source into the channels of an ambisonic format. The
    harmonic azimuth is 90 degrees minus the source azimuth for the hybrid formats 0 and 1 and minus the
    source azimuth for the others (counter-clockwise, positive to the left); the polar angle is 90 degrees
    minus the elevation. Furse-Malham formats 2 and 3 are encoded with their own channel order and
    weights.

    Each channel's gain is the harmonic times the weight of its order, w(l) = max(0, (2 - l) 0.65 s + (1 - s))
    for the spread s (s = 0 weights every order 1; s = 1 weights 1.3, 0.65, 0, 0). A new direction or spread
    ramps every gain linearly across the next block, from the gains of the last block. A new panner starts
    at azimuth 0, elevation 0, spread 0, and its first block ramps up from silence. */
class AmbiPanner : public Panner
{
  public:
    /** The fade always runs at sampleRate; halfRate halves the block size only. A format outside 0 to 7
        gives a panner without outputs. */
    AmbiPanner(float sampleRate, int bufferSize, bool halfRate, AmbisonicsFormat format);

    void setDirection(float azimuth, float elevation) noexcept override;

    /** Stores the spread (unclamped) and recomputes the order weights. The weights use the spread limited
        to +-kSpreadLimit, so that no weight overflows. */
    void setSpread(float spread) noexcept override;

    static constexpr float kSpreadLimit = 1000.0f;

    /** Weight of order l (0 to 3) for the spread last set. */
    float getOrderWeight(int order) const noexcept { return orderWeights[static_cast<std::size_t>(order)]; }

    bool addsInPlace() const noexcept override { return true; }

    /** Keeps the adding render four samples wide (for tests on machines that have AVX2). */
    void forceNarrow() noexcept { wide = false; }

  private:
    void render(const float* input, float* const* out, int n) noexcept override;
    void renderAdding(const float* input, float* const* out, int n, float fadeGain) noexcept override;

    void updateTargets() noexcept;

    /** Third order at most: the channels the eight-wide adding path takes. */
    static constexpr int kMaxRampChannels = 16;

    AmbisonicsFormat format;
    SphericalHarmonicEncoder encoder;
    std::vector<int> channelOrders;
    std::vector<float> previous;
    std::vector<float> targets;
    std::array<float, 4> orderWeights{{1.0f, 1.0f, 1.0f, 1.0f}};
    float spread = 0.0f;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    /** The adding render runs eight samples at a time (the processor has AVX2). */
    bool wide = false;
};

} // namespace QLN
