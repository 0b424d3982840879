#pragma once

#include "blocks/SparseMatrix.h"
#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiConverter.h"

#include <array>

namespace QLN
{

/** The format converter: a sparse conversion matrix, a copy of it with the per-order weights applied
    (what process() runs) and the weights themselves.

    Every array is sized once for the largest formats (16 channels), so setConversion() and the weight
    setters allocate nothing and may run on an audio thread. */
class AmbiConverterImpl : public AmbiConverter
{
  public:
    /** Throws QLN::BadAmbisonicsFormatException when the conversion cannot be set. */
    AmbiConverterImpl(AmbisonicsFormat from, AmbisonicsFormat to, bool reorderInput);

    CoreError setConversion(AmbisonicsFormat from, AmbisonicsFormat to, bool reorderInput) override;
    CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output, int numSamples) override;
    void setGainDecibels(float decibels) override;
    AmbisonicsFormat getInputFormat() const override { return static_cast<AmbisonicsFormat>(inputFormat); }
    AmbisonicsFormat getOutputFormat() const override { return static_cast<AmbisonicsFormat>(outputFormat); }

    /** Shifts energy between the orders: 0.1 (the default) leaves them alone, more lifts order 0 and
        lowers the others, less does the opposite. */
    void setEnvelopment(float envelopment);

    /** Fills and returns the weighted matrix as outputChannels rows of inputChannels floats. */
    const float* getDenseMatrix() noexcept;

    int getInputChannels() const noexcept { return inputChannels; }
    int getOutputChannels() const noexcept { return outputChannels; }
    int getInputSecondOrderChannels() const noexcept { return inputSecondOrder; }
    int getOutputSecondOrderChannels() const noexcept { return outputSecondOrder; }
    float getWGain() const noexcept { return wGain; }
    const float* getFirstOrderTable() const noexcept { return firstOrderTable; }
    const float* getSecondOrderTable() const noexcept { return secondOrderTable; }
    float getWeight(int channel) const noexcept;
    const SparseMatrix& getWeightedMatrix() const noexcept { return weighted; }

    /** The source line that the constructor reports when a supported source format has no conversion to
        the target (lines in the engine's error texts). */
    static unsigned int unsupportedPairLine(int from) noexcept;

  private:
    /** The conversion's gains, or false when the pair has none. */
    bool chooseTables(int from, int to) noexcept;
    void buildMatrix();
    void updateWeights();

    int inputFormat = -1;
    int outputFormat = -1;
    SparseMatrix matrix;
    SparseMatrix weighted;
    SparseMatrix scratch;
    SparseMatrix inputReorder;
    AlignedBuffer weights;
    bool reorderInput = false;
    bool valid = false; // false before the first conversion and after a refused pair
    int outputChannels = 0;
    int inputChannels = 0;
    AlignedBuffer dense;
    int outputSecondOrder = 0;
    int inputSecondOrder = 0;
    float wGain = 0.0f;
    const float* firstOrderTable = nullptr;
    const float* secondOrderTable = nullptr;
    float envelopment = 0.1f;
    std::array<float, 4> orderGains = {1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace QLN
