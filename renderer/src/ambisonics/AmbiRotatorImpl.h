#pragma once

#include "blocks/SparseMatrix.h"
#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiRotator.h"

#include <memory>

namespace QLN
{

/** The rotator: for ambiX the block-diagonal rotation matrix of every order, built from the 3 x 3
    rotation with the recurrence of Ivanic and Ruedenberg (with the published correction of its V term);
    for the hybrid format pairwise rotations by the yaw and twice the yaw. */
class AmbiRotatorImpl : public AmbiRotator
{
  public:
    /** Throws QLN::BadAmbisonicsFormatException for a format other than 1, 4, 5 or 7. maxBufferSize is
        not checked. */
    AmbiRotatorImpl(int maxBufferSize, AmbisonicsFormat format);

    void setRotation(const QLQuat& rotation) override;
    CoreError processInPlace(AudioBuffer<float>& buffer, int numSamples) override;
    CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input, int numSamples) override;

    /** The current matrix, row-major numChannels x numChannels (zero for the hybrid format). */
    const float* getMatrix() const noexcept { return dense.data(); }

    /** A copy of the current sparse matrix (empty for the hybrid format). Allocates. */
    SparseMatrix getSparseMatrix() const;

    /** process() for the matrix formats alone. */
    CoreError processMatrix(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                            int numSamples) noexcept;

    int getOrder() const noexcept { return order; }
    int getNumChannels() const noexcept { return numChannels; }
    int getNumEntries() const noexcept { return numEntries; }
    float getYaw() const noexcept { return yaw; }

  private:
    void buildMatrix();
    void rotatePair(float* a, float* b, int n, float cosStart, float sinStart, float cosEnd,
                    float sinEnd) const noexcept;

    int order;
    int numChannels;
    int numEntries;
    int format;
    int maxBufferSize;
    float yaw = 0.0f;
    std::unique_ptr<SparseMatrix> matrix; // null for the hybrid format
    AlignedBuffer rotation3;
    AlignedBuffer dense;
    AlignedBuffer previous; // dense: the matrix the last block ended with, zero at start
    float previousSin = 0.0f;
    float previousCos = 1.0f;
    float previousSin2 = 0.0f;
    float previousCos2 = 1.0f;
};

} // namespace QLN
