/*
 * Converts blocks between ambisonic formats by multiplying the input channels with a sparse
 * matrix. setConversion picks the gain of W and the first- and second-order tables for a pair of
 * formats, buildMatrix assembles them, and updateWeights writes a copy scaled per order, which
 * process applies. The gain and envelopment setters redo just that last step. They rewrite the
 * copy in place without a lock, so a setter must not overlap a running process.
 */
#include "ambisonics/AmbiConverterImpl.h"

#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QLN
{

namespace
{

constexpr int kMaxChannels = 16;

// Conversion constants: N = sqrt(3 / (4 pi)) (the hybrid first-order weight), K = sqrt(4 pi / 5) (over
// the hybrid second-order weights), computed in double and rounded once.
constexpr double kNDouble = 0.4886025119;
constexpr float kN = static_cast<float>(kNDouble);
constexpr float kInvN = static_cast<float>(1.0 / kNDouble);
constexpr float kInvK = static_cast<float>(1.0925484895706177 / 1.7320508075688772); // sqrt(5 / (4 pi))
constexpr float kK = static_cast<float>(1.0 / static_cast<double>(kInvK));
constexpr float kSqrt2 = 1.4142135f;
constexpr float kFumaToHybridW = static_cast<float>(kNDouble * 1.4142135623730951);
constexpr float kHybridToFumaW = static_cast<float>(1.0 / (kNDouble * 1.4142135623730951));
constexpr float kHalfSqrt3 = 0.8660254f;
constexpr float kQ = 0.5462742f; // FuMa second order into hybrid: sqrt(5 / (4 pi)) x sqrt(3) / 2

// First-order tables: rows are output channels 1 to 3, columns input channels 1 to 3. Channel orders:
// hybrid (1, 1), (1, -1), (1, 0); FuMa X Y Z; ambiX Y Z X.
constexpr float kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Row 1 makes X from input channel 2: a hybrid value of 0.4886 times kInvN (2.0467) gives 1.
// kFumaToHybrid1 undoes it with kN.
constexpr float kHybridToFuma1[9] = {0, kInvN, 0, -kInvN, 0, 0, 0, 0, kInvN};
constexpr float kHybridToAmbix1[9] = {-kInvN, 0, 0, 0, 0, kInvN, 0, kInvN, 0};
constexpr float kFumaToHybrid1[9] = {0, -kN, 0, kN, 0, 0, 0, 0, kN};
constexpr float kFumaToAmbix1[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
constexpr float kAmbixToHybrid1[9] = {-kN, 0, 0, 0, 0, kN, 0, kN, 0};

// Second-order tables, placed at (4, 4): hybrid (2, 2), (2, -2), (2, 1), (2, -1); FuMa R S T U V;
// ambiX V T R S U (ACN 4 to 8).
constexpr float kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kIdentity5[25] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
// Row 2 (ACN 6) is empty because the 8-channel hybrid format has no (2, 0) channel, so that output
// stays silent.
constexpr float kHybridToAmbix2[20] = {0,   -kK, 0,   0,  //
                                       0,   0,   -kK, 0,  //
                                       0,   0,   0,   0,  //
                                       0,   0,   0,   kK, //
                                       -kK, 0,   0,   0};
constexpr float kFumaToHybrid2[20] = {0, 0,  0,   -kQ, 0,   //
                                      0, 0,  0,   0,   -kQ, //
                                      0, 0,  -kQ, 0,   0,   //
                                      0, kQ, 0,   0,   0};
constexpr float kFumaToAmbix2[25] = {0, 0,          0,          0,          kHalfSqrt3, //
                                     0, 0,          kHalfSqrt3, 0,          0,          //
                                     1, 0,          0,          0,          0,          //
                                     0, kHalfSqrt3, 0,          0,          0,          //
                                     0, 0,          0,          kHalfSqrt3, 0};
constexpr float kAmbixToHybrid2[20] = {0,      0,      0, 0,     -kInvK, //
                                       -kInvK, 0,      0, 0,     0,      //
                                       0,      -kInvK, 0, 0,     0,      //
                                       0,      0,      0, kInvK, 0};

bool isConvertible(int format) noexcept
{
    return format >= 0 && format <= 7 && format != 6;
}

int channelCount(int format) noexcept
{
    return ambisonicChannelCount(static_cast<AmbisonicsFormat>(format));
}

int secondOrderCount(int format) noexcept
{
    switch (format)
    {
    case 1:
        return 4;
    case 3:
    case 5:
    case 7:
        return 5;
    default:
        return 0;
    }
}

/** Highest order whose weight applies: the source format's. */
int weightedOrders(int format) noexcept
{
    switch (format)
    {
    case 0:
    case 2:
    case 4:
        return 1;
    case 7:
        return 3;
    default:
        return 2;
    }
}

} // namespace

// Builds the matrices at their largest size, then sets the conversion. The reorder matrix must be
// filled before that, as buildMatrix may multiply by it.
AmbiConverterImpl::AmbiConverterImpl(AmbisonicsFormat from, AmbisonicsFormat to, bool reorder)
    : matrix(kMaxChannels, kMaxChannels, true, kMaxChannels),
      weighted(kMaxChannels, kMaxChannels, true, kMaxChannels),
      scratch(kMaxChannels, kMaxChannels, true, kMaxChannels), inputReorder(8, 8, true, 8),
      weights(kMaxChannels), dense(kMaxChannels * kMaxChannels)
{
    weights.clear();
    dense.clear();
    // Each pair is a row and the column it reads: {3, 4} takes input 3 of the conversion from
    // channel 4 of the caller, and {7, 3} takes input 7 from channel 3.
    static constexpr int kReorder[8][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 3}};
    for (const auto& entry : kReorder)
        inputReorder.append(entry[0], entry[1], 1.0f);

    if (setConversion(from, to, reorder) == CoreError::NoError)
        return;
    // Two convertible formats without a conversion, such as 0 to 1, report a number from
    // unsupportedPairLine. A format that is not convertible reports the line in this file, which
    // moves with edits.
    const int f = static_cast<int>(from);
    if (isConvertible(f) && isConvertible(static_cast<int>(to)))
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, unsupportedPairLine(f),
                                           "setConversion");
    throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, __LINE__, "AmbiConverterImpl");
}

unsigned int AmbiConverterImpl::unsupportedPairLine(int from) noexcept
{
    // These are fixed numbers, not positions in this file, so edits here leave them as they are.
    // Of the convertible formats, only 0 reaches the default.
    switch (from)
    {
    case 1:
        return 199;
    case 2:
        return 267;
    case 3:
        return 285;
    case 4:
        return 214;
    case 5:
        return 232;
    case 7:
        return 250;
    default:
        return 290;
    }
}

CoreError AmbiConverterImpl::setConversion(AmbisonicsFormat fromFormat, AmbisonicsFormat toFormat,
                                           bool reorder)
{
    const int from = static_cast<int>(fromFormat);
    const int to = static_cast<int>(toFormat);
    // valid is part of the test so that a refused pair is refused again rather than reported as
    // set.
    if (valid && from == inputFormat && to == outputFormat && reorder == reorderInput)
        return CoreError::NoError;
    // Returns before any field changes, so an unconvertible format leaves the running conversion
    // in place.
    if (!isConvertible(from) || !isConvertible(to))
        return CoreError::BadAmbisonicsFormat;

    // From here the old conversion is gone: a pair that chooseTables refuses still becomes the
    // reported input and output format. The second-order counts have to be set first, since
    // chooseTables reads inputSecondOrder.
    inputFormat = from;
    outputFormat = to;
    reorderInput = reorder;
    inputChannels = channelCount(from);
    outputChannels = channelCount(to);
    inputSecondOrder = secondOrderCount(from);
    outputSecondOrder = secondOrderCount(to);
    matrix.reshape(outputChannels, inputChannels);
    weighted.reshape(outputChannels, inputChannels);
    scratch.reshape(outputChannels, inputChannels);
    weights.clear();
    dense.clear();

    valid = chooseTables(from, to);
    if (!valid)
    {
        // No conversion: empty matrices, so process() outputs silence until a conversion succeeds.
        wGain = 0.0f;
        firstOrderTable = nullptr;
        secondOrderTable = nullptr;
        return CoreError::BadAmbisonicsFormat;
    }
    // Equal formats drop the gains of an earlier setGainDecibels; a later call applies again.
    // Envelopment is kept.
    if (from == to)
        orderGains = {1.0f, 1.0f, 1.0f, orderGains[3]};
    buildMatrix();
    updateWeights();
    return CoreError::NoError;
}

// Starts from the pass-through tables and replaces them for pairs whose channel order or scale
// differs. Format 0 converts to itself alone.
bool AmbiConverterImpl::chooseTables(int from, int to) noexcept
{
    const bool toAmbix = to == 4 || to == 5 || to == 7;
    const bool fromAmbix = from == 4 || from == 5 || from == 7;
    firstOrderTable = kIdentity3;
    secondOrderTable = inputSecondOrder == 4 ? kIdentity4 : kIdentity5; // square: the formats match
    wGain = 1.0f;
    if (from == to)
        return true;
    if (from == 1 && to == 2)
    {
        wGain = kHybridToFumaW;
        firstOrderTable = kHybridToFuma1;
        return true;
    }
    if (from == 1 && toAmbix)
    {
        wGain = kInvN;
        firstOrderTable = kHybridToAmbix1;
        secondOrderTable = kHybridToAmbix2;
        return true;
    }
    if ((from == 2 || from == 3) && to == 1)
    {
        wGain = kFumaToHybridW;
        firstOrderTable = kFumaToHybrid1;
        secondOrderTable = kFumaToHybrid2;
        return true;
    }
    if ((from == 2 || from == 3) && (to == 5 || to == 7))
    {
        wGain = kSqrt2;
        firstOrderTable = kFumaToAmbix1;
        secondOrderTable = kFumaToAmbix2;
        return true;
    }
    if (fromAmbix && to == 1)
    {
        wGain = kN;
        firstOrderTable = kAmbixToHybrid1;
        secondOrderTable = kAmbixToHybrid2;
        return true;
    }
    if (fromAmbix && toAmbix)
        return true; // first order unchanged, second order unchanged, dropped or silent
    return false;
}

void AmbiConverterImpl::buildMatrix()
{
    matrix.clear();
    matrix.append(0, 0, wGain);
    matrix.insertBlock(firstOrderTable, 3, 3, 1, 1);
    // Skipped when either side is first order; the second-order outputs then have no terms and
    // stay silent, as in 4 to 5.
    if (outputSecondOrder > 0 && inputSecondOrder > 0)
        matrix.insertBlock(secondOrderTable, outputSecondOrder, inputSecondOrder, 4, 4);
    const int shared = std::min(inputChannels, outputChannels);
    // Third order passes through and needs 16 channels on both sides, so the loop runs just for 7
    // to 7.
    for (int k = 9; k < shared; ++k)
        matrix.append(k, k, 1.0f);

    // Reordering applies to the 8-channel source and a target of 8 or more channels; otherwise the
    // flag is stored without effect. The product overwrites matrix, so its left factor is read
    // from scratch.
    if (reorderInput && outputChannels > 7 && inputChannels == 8)
    {
        scratch = matrix; // same shapes and capacities: a copy without allocation
        matrix.multiply(scratch, inputReorder);
    }
}

void AmbiConverterImpl::updateWeights()
{
    // Every output row takes the weight of its own order, so that a conversion into more channels than it
    // reads from (the 8-channel hybrid input into ACN 8) weights its last rows too.
    weights.clear();
    const int orders = weightedOrders(inputFormat);
    for (int n = 0; n <= orders; ++n)
    {
        // With envelopment 0.6 the orders 0, 1 and 2 get 1.5, 0.5 and -0.5, and the last is
        // clamped to 0 so that no order changes sign. At 0.1 each gets 1.
        const float b = std::max(0.0f, 1.0f - 2.0f * (envelopment - 0.1f) * (static_cast<float>(n) - 0.5f));
        // Order n owns channels n x n to n x n + 2n, so order 2 covers 4 to 8; the second limit
        // stops at 7 for the 8-channel format.
        for (int k = n * n; k <= n * n + 2 * n && k < outputChannels; ++k)
            weights[k] = b * orderGains[static_cast<std::size_t>(n)];
    }
    // Starts again from the unweighted matrix, so repeated calls do not compound the weights.
    weighted = matrix;
    weighted.scaleRows(weights.data(), outputChannels);
}

// Orders 0 to 2 get the gain raised to their order: -6 dB gives 1, 0.501 and 0.251. Without a
// valid conversion the gains are just stored, and the next conversion uses them unless its two
// formats are equal.
void AmbiConverterImpl::setGainDecibels(float decibels)
{
    const float a = std::pow(10.0f, decibels / 20.0f);
    orderGains = {1.0f, a, a * a, orderGains[3]};
    if (valid)
        updateWeights();
}

void AmbiConverterImpl::setEnvelopment(float value)
{
    envelopment = value;
    if (valid)
        updateWeights();
}

float AmbiConverterImpl::getWeight(int channel) const noexcept
{
    return channel >= 0 && channel < outputChannels ? weights[channel] : 0.0f;
}

// The result lives in a member buffer that the next call overwrites.
const float* AmbiConverterImpl::getDenseMatrix() noexcept
{
    weighted.toDense(dense.data());
    return dense.data();
}

CoreError AmbiConverterImpl::process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                     int numSamples)
{
    const DenormalGuard flushDenormals;
    // Surplus channels are accepted; with too few, the output is left untouched.
    if (input.numChannels < inputChannels || output.numChannels < outputChannels)
        return CoreError::NotEnoughChannels;
    const int n = std::min({numSamples, input.numSamples, output.numSamples});
    weighted.apply(input, output, n);
    return CoreError::NoError;
}

std::unique_ptr<AmbiConverter> CreateAmbiConverterUPtr(CoreError& err, AmbisonicsFormat from,
                                                       AmbisonicsFormat to, bool reorderInput)
{
    return detail::wrapOwned(QLN_CreateAmbiConverter(&err, from, to, reorderInput));
}

} // namespace QLN

QLN::AmbiConverter* QLN_CreateAmbiConverter(QLN::CoreError* err, QLN::AmbisonicsFormat from,
                                            QLN::AmbisonicsFormat to, bool reorderInput)
{
    return QLN::detail::guardedCreate<QLN::AmbiConverter>(
        err, [&] { return new QLN::AmbiConverterImpl(from, to, reorderInput); });
}
