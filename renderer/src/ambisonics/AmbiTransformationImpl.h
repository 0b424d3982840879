#pragma once

#include "ambisonics/AmbiConverterImpl.h"
#include "ambisonics/AmbiFocusImpl.h"
#include "ambisonics/AmbiRotatorImpl.h"
#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiTransformation.h"

namespace QLN
{

/** The transformation: converter, rotator and focus serve only to compute their matrices; the product
    is applied here. */
class AmbiTransformationImpl : public AmbiTransformation
{
  public:
    /** Fails as its members do (format, sample rate, buffer size) and with
        QLN::BadAmbisonicsFormatException when the output format is neither 5 nor 7. */
    AmbiTransformationImpl(AmbisonicsFormat inputFormat, AmbisonicsFormat outputFormat, float sampleRate,
                           int maxBufferSize);

    CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input, int numSamples) override;
    void setRotation(const QLQuat& rotation, bool update) override;
    void setFocusShape(float azimuth, float elevation, float offFocusLevel, float width,
                       bool update) override;
    void setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel, float width,
                             bool update) override;
    void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width,
                             bool update) override;
    void reserved() override {}
    void setEnvelopment(float envelopment, bool update) override;
    std::int64_t getNumOutputChannels() const override { return numOutputChannels; }
    std::int64_t getNumInputChannels() const override { return numInputChannels; }
    float getMatrixCoefficient(std::uint64_t row, std::uint64_t column) const override;

    /** Recomputes the combined matrix from the members; allocates nothing. */
    void updateMatrix() noexcept;

    const AmbiConverterImpl& getConverter() const noexcept { return converter; }
    const AmbiRotatorImpl& getRotator() const noexcept { return rotator; }
    const AmbiFocusImpl& getFocus() const noexcept { return focus; }

  private:
    AmbiConverterImpl converter;
    AmbiRotatorImpl rotator;
    AmbiFocusImpl focus;
    std::int64_t numOutputChannels = 0;
    std::int64_t numInputChannels = 0;
    int size;
    AlignedBuffer combined;
    AlignedBuffer rotatedConversion;
    AlignedBuffer previous;
};

} // namespace QLN
