#pragma once

#include "ambisonics/SpeakerConfigurator.h"
#include "ambisonics/SphericalHarmonicEncoder.h"
#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiDecoder.h"

#include <array>

namespace QLN
{

/** The sampling decoder. Row i of each matrix holds the gains of point i, element [i * numChannels + c].
    samplingMatrix is the harmonics of the rotated points, targetMatrix adds the focus and output gains,
    blockMatrix is the target taken at the start of a block and previousMatrix the gains the last block
    ended with. */
class AmbiDecoderImpl : public AmbiDecoder
{
  public:
    /** Throws BadSpeakerConfigurationException for a configuration outside 0 to 5 and
        std::bad_array_new_length for a format outside 0 to 7 or a negative maxBufferSize. */
    AmbiDecoderImpl(AmbisonicsFormat format, SpeakerConfiguration configuration, int maxBufferSize);

    void setRotationEuler(float a, float b, float c) override;
    void setRotation(const QLQuat& rotation) override;
    void setRotation(const Vector3& forward, const Vector3& up) override;
    CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output, int numInputChannels,
                      int numSamples) override;
    CoreError processAdd(const AudioBuffer<float>& input, AudioBuffer<float>& output, int numInputChannels,
                         int numSamples) override;
    void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width) override;
    void setFocusOrientationEuler(float pitch, float yaw, float roll, float offFocusLevel,
                                  float width) override;
    void setFocusDirection(float azimuth, float elevation, float offFocusLevel, float width) override;
    void setOption(const float* matrix) override { option = matrix; }

    int getNumPoints() const noexcept { return numPoints; }
    int getNumChannels() const noexcept { return numChannels; }
    int getMaxBufferSize() const noexcept { return maxBufferSize; }

    /** The configurator's point (x right, y front, z up); the zero vector outside the set. */
    Vector3 getPointPosition(int index) const noexcept { return configurator.getPointPosition(index); }

    /** The point read as a world-frame vector: azimuth atan2(x, z) and elevation atan2(y, sqrt(x^2 + z^2))
        in degrees, and its length. */
    Aed getPointAed(int index) const noexcept;

    /** Gains of one matrix element: the value the last block ended with, the value the last block ramped
        to, the current target (0 outside the matrix). */
    float getPreviousGain(int point, int channel) const noexcept;
    float getBlockGain(int point, int channel) const noexcept;
    float getTargetGain(int point, int channel) const noexcept;
    float getFocusGain(int point) const noexcept;

    /** previousMatrix = blockMatrix. */
    void copyBlockToPrevious() noexcept;
    /** blockMatrix = targetMatrix. */
    void copyTargetToBlock() noexcept;

    const float* getOption() const noexcept { return option; }

  private:
    void setRotationMatrix(const std::array<float, 9>& matrix) noexcept;
    void rebuildSamplingMatrix() noexcept;
    void rebuildTargetMatrix() noexcept;
    int elementIndex(int point, int channel) const noexcept;

    int maxBufferSize;
    int numPoints;
    int numChannels;
    bool hybridFrame;
    AmbisonicsFormat format;
    std::array<float, 9> rotation{{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    float outputGain;
    AlignedBuffer samplingMatrix;
    AlignedBuffer previousMatrix;
    AlignedBuffer blockMatrix;
    AlignedBuffer targetMatrix;
    AlignedBuffer focusGains;
    const float* option = nullptr;
    SphericalHarmonicEncoder encoder;
    SpeakerConfigurator configurator;
};

} // namespace QLN
