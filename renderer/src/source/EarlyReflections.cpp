#include "source/EarlyReflections.h"

#include "blocks/CircularBuffer.h"
#include "blocks/Lowpass1.h"
#include "blocks/XfadeDelay.h"
#include "panners/PannerFactory.h"
#include "renderer/CoreError.h"
#include "renderer/Exceptions.h"
#include "source/Directivity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QLN
{

namespace
{

// Milliseconds of travel per engine unit at 340 units per second.
constexpr float kMsPerUnit = 2.9411764f;
constexpr float kFadeMs = 40.0f;
constexpr float kLowpassCutoff = 5.0f;
constexpr float kUpsampleTaps[2] = {0.5f, 0.5f};

int channelsFor(PannerType type, AmbisonicsFormat format)
{
    if (type != PannerType::Ambisonic)
        return 2;
    const int channels = ambisonicChannelCount(format);
    if (channels <= 0)
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, 68, "Er"); // fixed text: the old name
    return channels;
}

} // namespace

struct EarlyReflections::Slot
{
    Slot(int block, float rate, std::unique_ptr<Panner> slotPanner, CircularBuffer* delayLine, Table* table,
         bool decimated)
        : attenuation(block), panner(std::move(slotPanner)), lowpass(rate, kLowpassCutoff),
          delay(delayLine, table, block, decimated), directivity(rate, true)
    {
    }

    DistanceAttenuation attenuation;
    std::unique_ptr<Panner> panner;
    Lowpass1 lowpass;
    XfadeDelay delay;
    Directivity directivity;
    float gain = 0.0f;
    float lowpassAmount = 1.0f;
    // The attenuation's gain at the end of the last rendered block (its ramp starts at 1).
    float appliedGain = 1.0f;
    // Ambisonic gains of the last rendered block and of the current direction.
    std::array<float, kMaxChannels> panPrevious{};
    std::array<float, kMaxChannels> panTarget{};
};

EarlyReflections::EarlyReflections(float /*sampleRate: the delay line's rate is used*/, int bufferSize_,
                                   const SharedDataImpl* sharedData, CircularBuffer* delayLine, Table* table,
                                   bool halfRate_, PannerType pannerType_, AmbisonicsFormat format)
    : sampleRate(delayLine->getSampleRate()), halfSampleRate(sampleRate * 0.5f), invRampLength(1.0f),
      processingRate(halfRate_ ? halfSampleRate : sampleRate), bufferSize(std::max(bufferSize_, 0)),
      processingBlock(halfRate_ ? bufferSize / 2 : bufferSize), rampLength(1),
      numChannels(channelsFor(pannerType_, format)), halfRate(halfRate_), ambisonicFormat(format),
      pannerType(pannerType_), encodeDirectly(pannerType_ == PannerType::Ambisonic),
      // A block of one sample at half rate renders nothing but still needs buffers to exist.
      monoBuffer(std::max(processingBlock, 1), Lowpass1::kGroupSize),
      pannerBuffer(std::max(processingBlock, 1), numChannels), upsampleBuffer(std::max(bufferSize, 1), 1),
      sampleIndex(std::max(processingBlock, 1), 1), encoder(static_cast<int>(format)),
      gainsFromDirections(encodeDirectly && (format == AmbisonicsFormat::AmbixFirstOrder ||
                                             format == AmbisonicsFormat::AmbixSecondOrder ||
                                             format == AmbisonicsFormat::AmbixSecondOrder8 ||
                                             format == AmbisonicsFormat::AmbixThirdOrder)),
      parameterSets(std::make_unique<std::array<ParameterSet, 3>>())
{
    for (int i = 0; i < sampleIndex.numSamples; ++i)
        sampleIndex.channels[0][i] = static_cast<float>(i);
    if (gainsFromDirections)
        for (int c = 0; c < numChannels; ++c)
        {
            const int l = encoder.getChannelOrder(c);
            channelAcn[static_cast<std::size_t>(c)] = l * l + l + encoder.getChannelDegree(c);
        }
    const int block = std::max(processingBlock, 1);
    // The gains an ambisonic panner starts with: those of straight ahead, ramped up from silence.
    const auto ahead = SphericalHarmonicEncoder::anglesOf(0.0, 0.0, usesHybridFrame(ambisonicFormat));
    encoder.setDirection(static_cast<float>(ahead.azimuth), static_cast<float>(ahead.polar));
    slots.reserve(kMaxReflections);
    for (int j = 0; j < kMaxReflections; ++j)
    {
        // The ambisonic output needs no panner objects: the slots keep their gains themselves.
        auto panner = encodeDirectly ? nullptr
                                     : makePanner(pannerType, sampleRate, bufferSize_, sharedData, halfRate,
                                                  false, ambisonicFormat);
        slots.push_back(
            std::make_unique<Slot>(block, processingRate, std::move(panner), delayLine, table, halfRate));
        if (encodeDirectly)
            std::copy(encoder.getCoefficients(), encoder.getCoefficients() + numChannels,
                      slots.back()->panTarget.begin());
    }

    upsamplers.reserve(static_cast<std::size_t>(numChannels));
    for (int c = 0; c < numChannels; ++c)
        upsamplers.push_back(std::make_unique<StatefulFir>(2));

    fadeCounter = 1;
    // Truncated; at least one sample so that the fade gain stays finite at absurdly low rates.
    rampLength = std::max(1, static_cast<int>(processingRate * 0.001f * kFadeMs));
    invRampLength = 1.0f / static_cast<float>(rampLength);
    audible = true;

    const QLQuat identity;
    for (auto& p : listenerPosition)
        p.store(0.0f, std::memory_order_relaxed);
    listenerRotation[0].store(identity.x, std::memory_order_relaxed);
    listenerRotation[1].store(identity.y, std::memory_order_relaxed);
    listenerRotation[2].store(identity.z, std::memory_order_relaxed);
    listenerRotation[3].store(identity.w, std::memory_order_relaxed);
}

EarlyReflections::~EarlyReflections() = default;

void EarlyReflections::setAttenuationProperties(const Renderer::AttenuationProperties& properties) noexcept
{
    attenuationProperties = properties;
}

void EarlyReflections::setListenerPosition(const Vector3& position) noexcept
{
    listenerPosition[0].store(position.x, std::memory_order_relaxed);
    listenerPosition[1].store(position.y, std::memory_order_relaxed);
    listenerPosition[2].store(position.z, std::memory_order_relaxed);
}

void EarlyReflections::setListenerRotation(const QLQuat& rotation) noexcept
{
    listenerRotation[0].store(rotation.x, std::memory_order_relaxed);
    listenerRotation[1].store(rotation.y, std::memory_order_relaxed);
    listenerRotation[2].store(rotation.z, std::memory_order_relaxed);
    listenerRotation[3].store(rotation.w, std::memory_order_relaxed);
}

int EarlyReflections::setPannerType(PannerType) noexcept
{
    return -1;
}

int EarlyReflections::setReflections(const Reflection* list, int count, float reflectionLevel,
                                     float reflectionWeight, float presence, bool binauralOutput,
                                     const DirectivityParameters& directivity) noexcept
{
    ParameterSet& set = (*parameterSets)[static_cast<std::size_t>(writerSet)];
    set.roomPresence = presence;
    set.directivity = directivity;
    int result = 0;
    if (list == nullptr)
    {
        // Nothing to render: a count without a list would replay whatever the slots held before.
        set.count = 0;
        result = static_cast<int>(CoreError::NullArgument);
    }
    else
    {
        set.count = std::clamp(count, 0, kMaxReflections);

        Vector3 position;
        QLQuat rotation;
        if (binauralOutput)
        {
            position = {listenerPosition[0].load(std::memory_order_relaxed),
                        listenerPosition[1].load(std::memory_order_relaxed),
                        listenerPosition[2].load(std::memory_order_relaxed)};
            rotation = {listenerRotation[0].load(std::memory_order_relaxed),
                        listenerRotation[1].load(std::memory_order_relaxed),
                        listenerRotation[2].load(std::memory_order_relaxed),
                        listenerRotation[3].load(std::memory_order_relaxed)};
        }

        // The directions of all image sources first, several at a time. The ambiX gains come from the unit
        // vectors, computed with them straight into the set's gain rows: the angles are then taken only for
        // a direction whose unit vector is not meaningful.
        Aed polar[kMaxReflections];
        float distance[kGainStride];
        if (gainsFromDirections)
        {
            // Rows of harmonics the format has no channel for go to scratch.
            float scratch[kGainStride];
            float* rows[AmbixGains::kCount];
            std::fill_n(rows, AmbixGains::kCount, static_cast<float*>(scratch));
            for (int c = 0; c < numChannels; ++c)
                rows[channelAcn[static_cast<std::size_t>(c)]] =
                    set.panGains[static_cast<std::size_t>(c)].data();
            directions.computeGains(list, set.count, position, rotation, distance, rows);
        }
        else
        {
            directions.compute(list, set.count, position, rotation, polar, nullptr);
        }
        for (int j = 0; j < set.count; ++j)
        {
            const Reflection& r = list[j];
            SlotParameters& p = set.slots[static_cast<std::size_t>(j)];
            Aed aed = gainsFromDirections ? Aed{0.0f, 0.0f, distance[j]} : polar[j];
            const bool fromUnit = gainsFromDirections && std::isfinite(aed.distance) &&
                                  aed.distance >= ReflectionDirections::kUnitMinDistance &&
                                  aed.distance <= ReflectionDirections::kUnitMaxDistance;
            if (gainsFromDirections && !fromUnit)
                aed = relativePolarPosition(r.position, position, rotation);
            const float slotGain = r.gain * reflectionLevel;
            // A finite distance in the unit vectors' range has finite angles.
            const bool finite = fromUnit ? std::isfinite(slotGain)
                                         : std::isfinite(aed.distance) && std::isfinite(aed.azimuth) &&
                                               std::isfinite(aed.elevation) && std::isfinite(slotGain);
            // An image source nowhere (or a gain that is not a number) is not heard. Slots whose gains come
            // from the unit vector keep no angles (only a panner, which ambiX output has not, reads them).
            const float azimuth = finite ? aed.azimuth : 0.0f;
            const float elevation = finite ? aed.elevation : 0.0f;
            const bool unitGains = fromUnit && finite;
            if (encodeDirectly && !unitGains)
            {
                // What the ambisonic panner computes for this direction (spread 0: every order weight is 1).
                // Outside ambiX the set's column still holds the gains of the direction it was last given
                // (the sets take turns): a reflection that has not moved since costs no new gains. In ambiX
                // the column has just received the gains of the unit vector.
                const bool sameDirection = !gainsFromDirections && p.encoderGains && p.azimuth == azimuth &&
                                           p.elevation == elevation;
                if (!sameDirection)
                {
                    const auto angles = SphericalHarmonicEncoder::anglesOf(azimuth, elevation,
                                                                           usesHybridFrame(ambisonicFormat));
                    encoder.setDirection(static_cast<float>(angles.azimuth),
                                         static_cast<float>(angles.polar));
                    const float* coefficients = encoder.getCoefficients();
                    for (int c = 0; c < numChannels; ++c)
                        set.panGains[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] =
                            coefficients[c];
                }
            }
            p.encoderGains = encodeDirectly && !unitGains;
            p.delayMs = finite ? aed.distance * kMsPerUnit : 0.0f;
            p.azimuth = azimuth;
            p.elevation = elevation;
            p.distance = finite ? aed.distance : 1.0f;
            p.gain = finite ? slotGain : 0.0f;
            p.lowpassAmount = r.brightness * reflectionWeight;
            p.departure = isFinite(r.departure) ? r.departure : Vector3{};
        }
    }

    // Publish: the filled set becomes the shared one, marked new; the one it replaces (not the reader's) is
    // the next one to fill.
    writerSet = sharedSet.exchange(writerSet | kNewSet, std::memory_order_acq_rel) & ~kNewSet;
    return result;
}

void EarlyReflections::takeOverParameters() noexcept
{
    if ((sharedSet.load(std::memory_order_relaxed) & kNewSet) == 0)
        return;
    readerSet = sharedSet.exchange(readerSet, std::memory_order_acq_rel) & ~kNewSet;
    const ParameterSet& set = (*parameterSets)[static_cast<std::size_t>(readerSet)];

    roomPresence = set.roomPresence;
    numReflections = set.count;
    DirectivityParameters directivity = set.directivity;
    for (int j = 0; j < set.count; ++j)
    {
        const SlotParameters& p = set.slots[static_cast<std::size_t>(j)];
        Slot& slot = *slots[static_cast<std::size_t>(j)];
        slot.delay.setDelayMs(p.delayMs);
        if (encodeDirectly)
            for (int c = 0; c < numChannels; ++c)
                slot.panTarget[static_cast<std::size_t>(c)] =
                    set.panGains[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
        else if (slot.panner)
            slot.panner->setDirection(p.azimuth, p.elevation);
        slot.attenuation.setProperties(attenuationProperties);
        slot.attenuation.update(p.distance);
        slot.gain = p.gain;
        slot.lowpassAmount = p.lowpassAmount;
        directivity.sourceToListener = p.departure;
        slot.directivity.setParameters(directivity);
    }
}

bool EarlyReflections::process(AudioBuffer<float>& out, int numSamples, bool fadeIn) noexcept
{
    takeOverParameters();

    // Never more than the buffers were built for, nor more than out holds.
    const int n = std::clamp(numSamples, 0, std::min(bufferSize, out.numSamples));

    fadeCounter += fadeIn ? n : -n;
    fadeCounter = std::clamp(fadeCounter, 0, rampLength);
    fadeGain = static_cast<float>(fadeCounter) * invRampLength;
    audible = fadeGain > 0.0f;

    const int block = halfRate ? n / 2 : n;
    processingBlock = block;

    // Nothing to render: no reflections, no samples, a faded-out room, or a presence or gain that is zero
    // or not a finite number. Then nothing is done, but for clearing the block after a rendered one.
    const float g = gain * fadeGain * roomPresence;
    const int outChannels = std::min(numChannels, out.numChannels);
    bool render = audible && numReflections > 0 && block > 0 && g > 0.0f && std::isfinite(g);
    for (int c = 0; render && c < outChannels; ++c)
        render = out.channels[c] != nullptr;
    if (render || wroteOutput)
    {
        for (int c = 0; c < out.numChannels; ++c)
            if (out.channels[c] != nullptr)
                std::memset(out.channels[c], 0, sizeof(float) * static_cast<std::size_t>(n));
    }
    wroteOutput = render;
    if (!render)
        return false;

    for (int j = 0; j < numReflections; j += Lowpass1::kGroupSize)
        renderGroup(j, std::min(Lowpass1::kGroupSize, numReflections - j), out, outChannels, g, block);

    if (!halfRate)
        return true;

    // Back to the full rate: every rendered sample at an even position, zeros between, then a 2-tap
    // average, which holds each sample for two output samples at half its level.
    float* up = upsampleBuffer.channels[0];
    for (int c = 0; c < outChannels; ++c)
    {
        float* dst = out.channels[c];
        std::memset(up, 0, sizeof(float) * static_cast<std::size_t>(n));
        for (int k = 0; k < block; ++k)
            up[2 * k] = dst[k];
        upsamplers[static_cast<std::size_t>(c)]->process(up, up, n, kUpsampleTaps);
        std::memcpy(dst, up, sizeof(float) * static_cast<std::size_t>(n));
    }
    return true;
}

void EarlyReflections::renderGroup(int first, int count, AudioBuffer<float>& out, int outChannels, float g,
                                   int block) noexcept
{
    Slot* group[Lowpass1::kGroupSize] = {};
    Lowpass1* filters[Lowpass1::kGroupSize] = {};
    float* signals[Lowpass1::kGroupSize] = {};
    float amounts[Lowpass1::kGroupSize] = {};
    int numLive = 0;
    for (int l = 0; l < count; ++l)
    {
        Slot& slot = *slots[static_cast<std::size_t>(first + l)];
        slot.attenuation.setGain(g * slot.gain);
        const float target = slot.attenuation.getTargetGain();
        // Zero from the first sample to the last: nothing of this reflection is heard in this block.
        if (slot.appliedGain == 0.0f && target == 0.0f && !directivityEnabled)
            continue;
        float* signal = monoBuffer.channels[numLive];
        slot.delay.process(signal, block);
        slot.attenuation.process(signal, block);
        slot.appliedGain = target;
        group[numLive] = &slot;
        filters[numLive] = &slot.lowpass;
        signals[numLive] = signal;
        amounts[numLive] = slot.lowpassAmount;
        ++numLive;
    }
    Lowpass1::processGroup(filters, signals, amounts, numLive, block, 1.0f / static_cast<float>(block));

    for (int l = 0; l < numLive; ++l)
    {
        Slot& slot = *group[l];
        float* signal = signals[l];
        if (directivityEnabled)
            slot.directivity.process(signal, block);
        if (encodeDirectly)
        {
            addEncoded(signal, out.channels, outChannels, slot.panPrevious.data(), slot.panTarget.data(),
                       block);
            continue;
        }
        if (!slot.panner || slot.panner->process(monoBuffer, pannerBuffer, block, l) != 0)
            continue;
        for (int c = 0; c < outChannels; ++c)
        {
            float* dst = out.channels[c];
            const float* src = pannerBuffer.channels[c];
            for (int k = 0; k < block; ++k)
                dst[k] += src[k];
        }
    }
}

void EarlyReflections::addEncoded(const float* signal, float* const* out, int outChannels, float* previous,
                                  const float* target, int n) noexcept
{
    // The panner's arithmetic, each product rounded before the next step: each channel is the signal times
    // a gain ramp from the last block's gain to the new one, start + (target - start) / n * i; here added
    // straight into the output with the vector kernels.
    const DspOps& ops = monoBuffer.ops;
    const auto count = static_cast<std::size_t>(n);
    float* ramp = pannerBuffer.channels[0];
    const auto length = static_cast<float>(n);
    for (int c = 0; c < outChannels; ++c)
    {
        float* dst = out[c];
        const float start = previous[c];
        if (target[c] == start)
        {
            // A gain that does not move: the ramp's start + 0 x i is the gain itself.
            ops.scaleAdd(signal, start, dst, dst, count);
            continue;
        }
        ops.scale(sampleIndex.channels[0], (target[c] - start) / length, ramp, count);
        ops.offset(ramp, start, ramp, count);
        ops.multiply(signal, ramp, ramp, count);
        ops.add(dst, ramp, dst, count);
    }
    std::copy(target, target + numChannels, previous);
}

} // namespace QLN
