#pragma once

#include "dsp/Biquad.h"
#include "renderer/Spatialiser.h"

namespace QLN
{

/** The sound cone of a source: outside its coverage angle the path is turned down and its highs are
    shelved away, the more the further the listener is off axis and the stronger the effect level.

    setParameters() only marks the block dirty; the gain and the two shelf filters are recomputed at the
    start of the next process(). */
class Directivity
{
  public:
    explicit Directivity(float sampleRate, bool enabled = false) noexcept;

    void setEnabled(bool on) noexcept { enabled = on; }
    bool isEnabled() const noexcept { return enabled; }

    /** Takes the orientation, effect level (clamped to [0, 1]), filter scale, coverage angle (clamped to
        [0, 360] degrees) and the two vectors. Half the coverage, at least 0.1 degrees, is the cone. */
    void setParameters(const DirectivityParameters& parameters) noexcept;
    const DirectivityParameters& getParameters() const noexcept { return last; }

    /** When enabled: recomputes the cone if dirty, ramps the gain linearly from the last block's to the
        new one, then runs the shelves. Disabled, the buffer is left as it is. */
    void process(float* buffer, int n) noexcept;

    /** The gain (the square of the cone gain) that the next blocks reach. */
    float getTargetGain() const noexcept { return targetGain; }
    float getCurrentGain() const noexcept { return currentGain; }
    float getHalfCoverage() const noexcept { return halfCoverage; }
    float getFilterFrequency() const noexcept { return filterFrequency; }

    /** The angle in degrees between two vectors; 0 when either is zero or not finite. */
    static float angleBetween(const Vector3& a, const Vector3& b) noexcept;

    /** The cone gain g (before squaring) at an off-axis angle in degrees, for an effect level e. */
    static float coneGain(float angle, float halfCoverage, float effectLevel) noexcept;

  private:
    void recompute() noexcept;

    float sampleRate;
    Vector3 forward{0.0f, 0.0f, 1.0f};
    Vector3 toListener{0.0f, 0.0f, 0.0f};
    DirectivityParameters last;
    bool dirty = true;
    bool enabled;
    float targetGain = 1.0f;
    float currentGain = 1.0f;
    float effectLevel = 1.0f;
    float filterScale = 1.0f;
    float filterFrequency = 2000.0f;
    float halfCoverage = 75.0f;
    Biquad shelf1;
    Biquad shelf2;
    bool shelf1Ready = false;
    bool shelf2Ready = false;
};

} // namespace QLN
