#pragma once

#include "ambisonics/SphericalHarmonicEncoder.h"
#include "blocks/Lowpass1.h"
#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiFocus.h"

namespace QLN
{

/** The focus: matrix = g I + reencode (x) beam, where g is the off-focus gain, beam the harmonics of the
    focus direction weighted per order by the beam width and reencode the same harmonics scaled by
    0.3 (1 - g). */
class AmbiFocusImpl : public AmbiFocus
{
  public:
    /** Throws QLN::SampleRateException for sampleRate <= 0, QLN::BufferSizeException for
        maxBufferSize <= 0 and std::bad_alloc for an unknown format. Starts with the identity matrix. */
    AmbiFocusImpl(int sampleRate, int maxBufferSize, AmbisonicsFormat format);

    CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input, int numSamples) override;
    CoreError processStereo(AudioBuffer<float>& stereo, int numSamples) override;
    void setFocusShape(float azimuth, float elevation, float offFocusLevel, float width) override;
    void setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel, float width) override;
    void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width) override;

    /** The same result as process() without the matrix: g x input, plus the beam signal re-encoded. Needs
        numSamples <= the maximum buffer size. */
    CoreError processDirect(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                            int numSamples) noexcept;

    float getOffFocusGain() const noexcept { return offFocusGain; }
    float getReencodeScale() const noexcept { return reencodeScale; }
    float getWidth() const noexcept { return width; }
    int getNumChannels() const noexcept { return numChannels; }
    float getBeam(int channel) const noexcept;
    float getReencode(int channel) const noexcept;
    /** The first- and second-order weights of the width table row in use. */
    float getFirstOrderWeight() const noexcept { return firstOrderWeight; }
    float getSecondOrderWeight() const noexcept { return secondOrderWeight; }
    /** Unit focus vector in the harmonic frame (x front, y left, z up). */
    const float* getDirection() const noexcept { return direction; }
    /** Row-major numChannels x numChannels. */
    const float* getMatrix() const noexcept { return matrix.data(); }

  private:
    SphericalHarmonicEncoder encoder;
    int maxBufferSize;
    int numChannels;
    float offFocusGain = 1.0f;
    float reencodeScale = 0.0f;
    float width = 90.0f;
    float direction[3] = {1.0f, 0.0f, 0.0f};
    float firstOrderWeight = 1.0f;
    float secondOrderWeight = 1.0f;
    AlignedBuffer reencode;
    AlignedBuffer beam;
    AlignedBuffer mono;
    AlignedBuffer matrix;
    Lowpass1 leftSmoother;
    Lowpass1 rightSmoother;
};

} // namespace QLN
