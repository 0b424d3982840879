#pragma once

// libspatialaudio's rotator as the benchmarks' peer. Its Process() runs the psychoacoustic shelf filters
// (an FFT convolution of every channel) before the rotation whenever its optimisation flag is set, which
// Configure() sets. Our rotators only rotate, so the benchmarks time the peer both ways: as it ships
// (shelf filters on) and rotating only (shelf filters off).

#include <spatialaudio/Ambisonics.h>

namespace ombra_bench
{

class SpatialAudioRotator : public CAmbisonicProcessor
{
  public:
    /** Configure() for 3D input, then the shelf filters on or off. */
    bool configure(unsigned order, unsigned blockSize, bool shelfFilters)
    {
        if (!Configure(order, true, blockSize, 0))
            return false;
        m_bOpt = shelfFilters;
        return true;
    }

    bool shelfFiltersOn() const { return m_bOpt; }
};

} // namespace ombra_bench
