/*
 * Renders one sound source in two steps per block. process() reduces the input to mono, writes it
 * to a delay line, applies Doppler, distance attenuation and directivity, and leaves the mono
 * result in output channel 0; processPanners() or addPanners() then pans that result and adds
 * reflections derived from the same delay line. The second step must follow the first with the
 * same block length. Panner type setters only record requests, which the next process() takes up
 * by starting a cross-fade that the panning step advances. Position, rotation and scale setters
 * refresh one relative position, which steers attenuation, Doppler and panning.
 */
#include "source/SpatialiserImpl.h"

#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "hrtf/SharedDataImpl.h"
#include "panners/PannerFactory.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace QLN
{

namespace
{

constexpr int kMaxChannels = 16; // third-order ambisonics
constexpr float kChannelMixGain = 0.707946f;
constexpr int kTableSize = 1024;
// Bounds how far a source can be delayed. Sound travels roughly 170 m in half a second, so beyond
// about that distance the delay stops growing.
constexpr float kDelayLineMs = 500.0f;

bool isAmbisonic(PannerType type) noexcept
{
    return type == PannerType::Ambisonic;
}

/** The pool index of a type: 0 to 4, types outside that range build the standard HRTF panner. */
int poolIndex(PannerType type) noexcept
{
    const int t = static_cast<int>(type);
    return t >= 0 && t <= 4 ? t : static_cast<int>(PannerType::HrtfStandard);
}

// Packs the parameters into one plain array so that they can be published as a single value. The
// order is a contract with unflatten(): 0 to 3 orientation, 4 to 6 the scalars, 7 to 9 source to
// listener, 10 to 12 forward. A new field needs a place in both functions and a larger array.
std::array<float, 13> flatten(const DirectivityParameters& p) noexcept
{
    return {p.orientation.x,      p.orientation.y,      p.orientation.z, p.orientation.w,
            p.effectLevel,        p.filterScale,        p.coverageAngle, p.sourceToListener.x,
            p.sourceToListener.y, p.sourceToListener.z, p.forward.x,     p.forward.y,
            p.forward.z};
}

DirectivityParameters unflatten(const std::array<float, 13>& v) noexcept
{
    DirectivityParameters p;
    p.orientation = {v[0], v[1], v[2], v[3]};
    p.effectLevel = v[4];
    p.filterScale = v[5];
    p.coverageAngle = v[6];
    p.sourceToListener = {v[7], v[8], v[9]};
    p.forward = {v[10], v[11], v[12]};
    return p;
}

} // namespace

// Fixes the output layout for the object's lifetime: the channel count chosen here sizes the
// buffers below, which is why later type changes may not cross between binaural and ambisonic. It
// throws for an unusable format or when the direct panner cannot be built.
SpatialiserImpl::SpatialiserImpl(float rate, int size, const SharedDataImpl* shared, PannerType directPanner,
                                 PannerType reflectionPanner, AmbisonicsFormat direct,
                                 AmbisonicsFormat reflections)
    : sampleRate(rate), bufferSize(size), directFormat(direct), reflectionFormat(reflections),
      requestedPannerType(directPanner), currentPannerType(directPanner),
      requestedReflectionPannerType(reflectionPanner), currentReflectionPannerType(reflectionPanner),
      listenerPannerType(directPanner), listenerReflectionPannerType(reflectionPanner), sharedData(shared)
{
    attenuation = std::make_unique<DistanceAttenuation>(bufferSize);
    directivity = std::make_unique<Directivity>(sampleRate);

    if (isAmbisonic(directPanner))
    {
        numOutputChannels = ambisonicChannelCount(directFormat);
        // The count is used as an array size below, so a format that yields none is refused before
        // any buffer is sized from it.
        if (numOutputChannels <= 0)
            throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, 69, "SpatialiserImpl");
        binauralOutput = false;
    }
    else
    {
        numOutputChannels = 2;
        binauralOutput = true;
    }
    // The reflections are added channel by channel to the direct sound, so both paths must be binaural or
    // both ambisonic: a binaural pair added into W and Y (or ambisonic channels into a stereo pair) is
    // meaningless, and the renderer's wider output would not fit the direct path's buffers.
    if (isAmbisonic(directPanner) != isAmbisonic(reflectionPanner))
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, __LINE__, "SpatialiserImpl");

    // The order matters from here: the Doppler reader and the reflections receive raw pointers to
    // the delay line and the table, so both must exist, and the table be filled, before those
    // objects are built.
    table = std::make_unique<Table>(kTableSize);
    table->fillEqualPowerWindow();
    delayLine = std::make_unique<CircularBuffer>(kDelayLineMs, sampleRate);
    doppler = std::make_unique<DopplerReader>(delayLine.get(), sampleRate);
    er = std::make_unique<EarlyReflections>(sampleRate, bufferSize, sharedData, delayLine.get(), table.get(),
                                            true, reflectionPanner, reflectionFormat);

    monoWork = std::make_unique<AudioBuffer<float>>(bufferSize, 1);
    pannerOutput1 = std::make_unique<AudioBuffer<float>>(bufferSize, numOutputChannels);
    // This buffer has two uses, the second panner's output during a cross-fade and the
    // reflections, so it takes the larger of the two channel counts. With 4 output channels and 16
    // reflection channels it gets 16.
    pannerOutput2 =
        std::make_unique<AudioBuffer<float>>(bufferSize, std::max(numOutputChannels, er->getNumChannels()));
    stereoInput = std::make_unique<AudioBuffer<float>>(bufferSize, 2);
    outputBuffer = std::make_unique<AudioBuffer<float>>(bufferSize, numOutputChannels);
    interleaved = std::make_unique<float[]>(static_cast<std::size_t>(numOutputChannels) * bufferSize);
    // pannerInput and pannerTarget are views without sample storage of their own. The panning code
    // points their channels at the caller's arrays for each block, which spares a copy; the null
    // pointers in the target must be replaced before it is used.
    float* viewChannel = monoWork->channels[0];
    pannerInput = std::make_unique<AudioBuffer<float>>(&viewChannel, 1, bufferSize);
    const std::vector<float*> targetChannels(static_cast<std::size_t>(numOutputChannels), nullptr);
    pannerTarget = std::make_unique<AudioBuffer<float>>(targetChannels.data(), numOutputChannels, bufferSize);

    // The factory's type must be available (its failure is the factory's error); with a binaural output
    // the other binaural types are built too where the shared data has their tables, so that a later
    // switch only cross-fades between existing panners.
    const int first = poolIndex(directPanner);
    pool[first] = makePanner(directPanner, sampleRate, bufferSize, sharedData, false, true, directFormat);
    if (binauralOutput)
    {
        // Index 4 is not built ahead here; it is filled only when the direct panner itself maps to
        // it. Just the missing-table exception is absorbed, so any other failure still ends
        // construction.
        for (int t = 0; t < 4; ++t)
        {
            if (pool[t])
                continue;
            try
            {
                pool[t] = makePanner(static_cast<PannerType>(t), sampleRate, bufferSize, sharedData, false,
                                     true, directFormat);
            }
            catch (const HrtfTableNotGeneratedException&)
            {
                // This type stays unavailable: switching to it is ignored.
            }
        }
    }
    // The first slot sounds at full level from the first block (two fresh panners of one type cross-fading
    // give the same signal); the second slot is empty until a switch.
    slot1 = pool[first].get();
    slot1->startFade(true);
    // Advancing by the whole fade length at once completes the fade-in, so the first block is not
    // ramped up from silence.
    slot1->advanceFade(true, slot1->getFadeLength());
    slot1->setDirection(relative.azimuth, relative.elevation);

    setDopplerLevel(0.1f);
    directivityEnabled = false;
    directivity->setEnabled(false);
    er->setDirectivityEnabled(false);
    er->setAttenuationProperties(roomProperties);
    // The getters read these published copies and not the working members, so they are filled
    // before the object is handed out.
    sharedPosition.store(position);
    publishDirectivity();
}

SpatialiserImpl::~SpatialiserImpl() = default;

// Returns null for a type whose panner was not built, so callers must test the result. A type
// outside 0 to 4 gives the standard HRTF panner's entry.
Panner* SpatialiserImpl::pannerFor(PannerType type) const noexcept
{
    return pool[poolIndex(type)].get();
}

// ---------------------------------------------------------------------------------------------- processing

int SpatialiserImpl::process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numInputChannels,
                             int numSamples, int channel)
{
    const DenormalGuard flushDenormals;
    if (in.channels == nullptr || in.numChannels < 1 || out.channels == nullptr || out.numChannels < 1)
        return static_cast<int>(CoreError::NullChannel);
    // A count above what the buffer holds is cut down, and a negative one becomes 0. With 0 or 1
    // inputs the selection below is skipped and channel 0 is used, whatever channel asks for.
    const int inputs = std::clamp(numInputChannels, 0, in.numChannels);
    for (int c = 0; c < inputs; ++c)
        if (in.channels[c] == nullptr)
            return static_cast<int>(CoreError::NullChannel);
    // Channel 0 is tested again because inputs may be 0, in which case the loop above has tested
    // nothing although channel 0 is still read.
    if (in.channels[0] == nullptr || out.channels[0] == nullptr ||
        (out.numChannels > 1 && out.channels[1] == nullptr))
        return static_cast<int>(CoreError::NullChannel);

    // The source: channel 0 of a mono input; of two or more the selected channel, the mix for 100, and
    // channel 0 for an index the input does not have.
    const float* first = in.channels[0];
    const float* second = nullptr;
    bool mix = false;
    if (inputs >= 2)
    {
        // The mix takes channels 0 and 1 only, even if the input has more.
        if (channel == 100)
        {
            second = in.channels[1];
            mix = true;
        }
        else if (channel >= 0 && channel < inputs)
            first = in.channels[channel];
    }

    // One block of at most bufferSize samples: the reflections of processPanners read the delay line
    // relative to its end, so the two steps must see the same block.
    const int n = std::clamp(numSamples, 0, std::min({in.numSamples, out.numSamples, bufferSize}));
    // With n = 0 no sample is written, but panner requests are still taken up and the current
    // distance and direction are still passed on.
    processBlock(first, mix ? second : nullptr, mix, out.channels[0], n);
    return 0;
}

// Works in a fixed order: panner requests first, so that a cross-fade starts with this block; then
// the delay line, the Doppler reader that reads from it, attenuation and directivity. All
// filtering happens in monoWork, so the caller's input is not modified. n must not exceed
// bufferSize, the length of that buffer.
void SpatialiserImpl::processBlock(const float* first, const float* second, bool mix, float* dst,
                                   int n) noexcept
{
    // The input is copied or mixed into this buffer before dst is written, so dst may be the input
    // channel itself.
    float* mono = monoWork->channels[0];
    if (mix)
        for (int i = 0; i < n; ++i)
            mono[i] = (first[i] + second[i]) * kChannelMixGain;
    else
        std::memcpy(mono, first, sizeof(float) * static_cast<std::size_t>(n));

    handlePannerRequests();

    // Reads and clears the flag in one step, so one request starts one cross-fade.
    // handlePannerRequests() may have set it just above, in which case the switch begins in this
    // same block.
    if (pannerSwitchPending.exchange(false))
    {
        Panner* active = activePanner();
        Panner* incoming = pannerFor(currentPannerType);
        if (incoming != nullptr && incoming != active)
        {
            // Between switches only the active panner is given new directions, so a panner from
            // the pool may still hold an old one. It is set before the fade-in starts, or the
            // source would be heard from the wrong place.
            incoming->setDirection(relative.azimuth, relative.elevation);
            incoming->startFade(true);
            if (active != nullptr)
                active->startFade(false);
            // The incoming panner takes the slot the active one does not hold, so the outgoing one
            // stays in place and can fade out. Successive switches therefore alternate: from slot1
            // into slot2, then back into slot1. At most two panners sound at once, and whatever
            // the reused slot held before is replaced.
            if (active == slot1)
                slot2 = incoming;
            else
                slot1 = incoming;
        }
    }

    attenuation->update(relative.distance);
    if (Panner* active = activePanner())
        active->setDirection(relative.azimuth, relative.elevation);

    // Written before Doppler, attenuation and directivity, so the delay line holds the plain mono
    // signal. Moving this below those steps would apply them to the reflections as well. It must
    // also precede the Doppler reader, which reads this line.
    delayLine->write(mono, n);
    // Far sources are held at the end of the line; the reader limits the delay to it anyway.
    const float delayDistance = std::isfinite(relative.distance) ? relative.distance : 1.0e6f;
    doppler->setDelay(delayDistance, bufferSize, inverseSpeedOfSound);
    // The delay above is set even with Doppler off, so the reader already has the current distance
    // when it is switched on.
    if (dopplerEnabled)
        doppler->process(mono, n);

    attenuation->process(mono, n);
    directivity->process(mono, n);
    std::memcpy(dst, mono, sizeof(float) * static_cast<std::size_t>(n));
}

// Compares the wanted types with the current ones once per block and acts on a difference.
// Ambisonic types are excluded on both sides because channel count and buffers were fixed at
// construction. A direct type without a panner leaves the current type as it is, so the request is
// simply compared again in the next block.
void SpatialiserImpl::handlePannerRequests() noexcept
{
    const PannerType direct = followListenerPannerType ? listenerPannerType : requestedPannerType;
    if (direct != currentPannerType && !isAmbisonic(direct) && !isAmbisonic(currentPannerType))
    {
        // A type whose panner could not be built (its HRTF table is missing) is not switched to; types
        // that build the same panner need no cross-fade.
        Panner* incoming = pannerFor(direct);
        if (incoming != nullptr)
        {
            // Must be worked out before currentPannerType is overwritten, since afterwards both
            // indices would be equal. For example, going from HrtfStandard to an out-of-range type
            // 9 gives the same index, so only the recorded type changes and no fade starts.
            const bool samePanner = poolIndex(direct) == poolIndex(currentPannerType);
            currentPannerType = direct;
            if (!samePanner)
                pannerSwitchPending.store(true);
        }
    }

    const PannerType reflections =
        followListenerReflectionPannerType ? listenerReflectionPannerType : requestedReflectionPannerType;
    if (reflections != currentReflectionPannerType && !isAmbisonic(reflections) &&
        !isAmbisonic(currentReflectionPannerType))
    {
        // Recorded before the call so that the reflections are told once per change and not in
        // each block. No cross-fade is started here for them.
        currentReflectionPannerType = reflections;
        er->setPannerType(reflections);
    }
}

// Checks the buffers of a panning step and returns the block length, or -1 if a needed channel is
// missing; 0 is a valid, empty block. Only input channel 0 is needed, but the output must offer
// numOutputChannels channels. Further output channels are neither checked nor written.
int SpatialiserImpl::pannerBlockLength(const AudioBuffer<float>& in, const AudioBuffer<float>& out,
                                       int numSamples) const noexcept
{
    if (in.channels == nullptr || in.numChannels < 1 || in.channels[0] == nullptr ||
        out.channels == nullptr || out.numChannels < numOutputChannels)
        return -1;
    for (int c = 0; c < numOutputChannels; ++c)
        if (out.channels[c] == nullptr)
            return -1;
    return std::clamp(numSamples, 0, std::min({in.numSamples, out.numSamples, bufferSize}));
}

// Overwrites the output with the panned sound plus reflections, while addPanners() adds the same
// sum to what is already there. Use one of the two per process() call: each advances the fades and
// runs the reflections, so calling both would move them on twice for one block.
int SpatialiserImpl::processPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples)
{
    const DenormalGuard flushDenormals;
    const int n = pannerBlockLength(in, out, numSamples);
    return n < 0 ? static_cast<int>(CoreError::NullChannel) : panBlock(in.channels[0], out.channels, n);
}

int SpatialiserImpl::addPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples)
{
    const DenormalGuard flushDenormals;
    const int n = pannerBlockLength(in, out, numSamples);
    return n < 0 ? static_cast<int>(CoreError::NullChannel) : addPannedBlock(in.channels[0], out.channels, n);
}

// Moves the fades on by n samples and collects the panners that still sound, packed from index 0,
// returning 0 to 2. It has to run once per block, before rendering: a fade of 1024 samples then
// spans four blocks of 256. A panner that is no longer active stays in its slot but is skipped.
int SpatialiserImpl::advanceFades(Panner* sounding[2], int n) noexcept
{
    int numSounding = 0;
    for (Panner* p : {slot1, slot2})
    {
        if (p == nullptr)
            continue;
        // Passing the panner's own isFadingIn() back keeps the direction of its fade, so this call
        // advances it without reversing it.
        p->advanceFade(p->isFadingIn(), n);
        if (p->isActive())
            sounding[numSounding++] = p;
    }
    return numSounding;
}

int SpatialiserImpl::addPannedBlock(const float* src, float* const* dst, int n) noexcept
{
    pannerInput->channels[0] = const_cast<float*>(src); // read only: panners take their input as const
    pannerInput->numSamples = n;
    Panner* sounding[2] = {};
    const int numSounding = advanceFades(sounding, n);
    const auto count = static_cast<std::size_t>(n);

    // The sum processPanners() writes, added to dst. One sounding panner that adds in place, without
    // reflections, adds straight into dst; otherwise the block is summed in the first scratch buffer as
    // processPanners() sums it (direct panners, then the reflections) and that is added.
    if (numSounding == 2)
    {
        AudioBuffer<float>* scratch[2] = {pannerOutput1.get(), pannerOutput2.get()};
        // A non-zero result ends the block early. Nothing has been added to dst at this point, so
        // the caller's sound is left as it was.
        for (int k = 0; k < 2; ++k)
            if (const int r = sounding[k]->processFaded(*pannerInput, *scratch[k], n, 0))
                return r;
        // Both panners are summed into pannerOutput1 before the reflections run, because
        // er->process() writes pannerOutput2 and would overwrite the second panner's samples.
        for (int c = 0; c < numOutputChannels; ++c)
            pannerOutput1->ops.add(pannerOutput1->channels[c], pannerOutput2->channels[c],
                                   pannerOutput1->channels[c], count);
    }
    // Called with the room switched off too: the flag is passed along, and the return value tells
    // whether pannerOutput2 holds anything to add.
    const bool reflections = er->process(*pannerOutput2, n, roomEnabled.load(std::memory_order_relaxed));
    // The two paths may differ in channel count, so only the channels both have are added. With 4
    // output and 16 reflection channels, the first 4 are used.
    const int reflectionChannels = reflections ? std::min(numOutputChannels, er->getNumChannels()) : 0;

    const float* const* sum = pannerOutput1->channels;
    if (numSounding == 0)
    {
        sum = pannerOutput2->channels; // the reflections alone (0 + x is x)
        if (reflectionChannels == 0)
            return 0;
        for (int c = 0; c < reflectionChannels; ++c)
            pannerOutput1->ops.add(dst[c], sum[c], dst[c], count);
        return 0;
    }
    if (numSounding == 1)
    {
        // This shortcut needs a block without reflections. Adding direct sound and reflections to
        // dst one after the other would compute (dst + direct) + reflections instead of dst +
        // (direct + reflections), and floating-point rounding can make the two differ.
        if (reflectionChannels == 0 && sounding[0]->addsInPlace())
        {
            for (int c = 0; c < numOutputChannels; ++c)
                pannerTarget->channels[c] = dst[c];
            pannerTarget->numSamples = n;
            return sounding[0]->processFadedAdding(*pannerInput, *pannerTarget, n, 0);
        }
        if (const int r = sounding[0]->processFaded(*pannerInput, *pannerOutput1, n, 0))
            return r;
    }
    for (int c = 0; c < reflectionChannels; ++c)
        pannerOutput1->ops.add(pannerOutput1->channels[c], pannerOutput2->channels[c],
                               pannerOutput1->channels[c], count);
    for (int c = 0; c < numOutputChannels; ++c)
        pannerOutput1->ops.add(dst[c], sum[c], dst[c], count);
    return 0;
}

// Writes the direct sound to dst first and adds the reflections on top. interleaveBlock() passes
// one buffer as input and output, so src can be dst[0]; with a single panner this relies on
// processFaded() accepting an input that is also its output. If a panner returns an error, the
// block ends without reflections.
int SpatialiserImpl::panBlock(const float* src, float* const* dst, int n) noexcept
{
    pannerInput->channels[0] = const_cast<float*>(src); // read only: panners take their input as const
    pannerInput->numSamples = n;

    Panner* sounding[2] = {};
    const int numSounding = advanceFades(sounding, n);

    // One sounding panner renders straight into the output; two render into scratch buffers that are
    // then added (dst may be the source array: it is written only after both panners have read it).
    // Silence adds nothing, so the output is the same either way.
    const auto bytes = sizeof(float) * static_cast<std::size_t>(n);
    // Clearing dst may clear src as well, which does not matter here: no panner reads it, and the
    // reflections are not computed from src.
    if (numSounding == 0)
    {
        for (int c = 0; c < numOutputChannels; ++c)
            std::memset(dst[c], 0, bytes);
    }
    else if (numSounding == 1)
    {
        for (int c = 0; c < numOutputChannels; ++c)
            pannerTarget->channels[c] = dst[c];
        pannerTarget->numSamples = n;
        if (const int r = sounding[0]->processFaded(*pannerInput, *pannerTarget, n, 0))
            return r;
    }
    else
    {
        AudioBuffer<float>* scratch[2] = {pannerOutput1.get(), pannerOutput2.get()};
        for (int k = 0; k < 2; ++k)
        {
            if (const int r = sounding[k]->processFaded(*pannerInput, *scratch[k], n, 0))
                return r;
        }
        for (int c = 0; c < numOutputChannels; ++c)
            pannerOutput1->ops.add(pannerOutput1->channels[c], pannerOutput2->channels[c], dst[c],
                                   static_cast<std::size_t>(n));
    }

    // pannerOutput2 is free again at this point, since a second panner's samples have already been
    // summed into dst.
    if (!er->process(*pannerOutput2, n, roomEnabled.load(std::memory_order_relaxed)))
        return 0;
    const int reflectionChannels = std::min(numOutputChannels, er->getNumChannels());
    for (int c = 0; c < reflectionChannels; ++c)
        pannerOutput2->ops.add(dst[c], pannerOutput2->channels[c], dst[c], static_cast<std::size_t>(n));
    return 0;
}

// Runs both steps on one block and overwrites out. numInterleavedSamples counts samples over all
// input channels: 512 stereo samples are 256 frames, and an odd trailing sample is dropped by the
// integer division. out must hold frames times numOutputChannels values, so its size depends on
// the output layout and not on the input's.
int SpatialiserImpl::processInterleaved(const float* in, float* out, int numInputChannels,
                                        int numInterleavedSamples, int channel)
{
    const DenormalGuard flushDenormals;
    // At most two input channels are accepted because stereoInput, which receives the separated
    // channels, has two.
    if (in == nullptr || out == nullptr || numInputChannels < 1 || numInputChannels > 2)
        return static_cast<int>(CoreError::NullChannel);
    // One block: a longer count is cut to the buffer size, so that nothing past the frames of one buffer
    // is read from in or written to out.
    const int frames = std::min(std::max(numInterleavedSamples, 0) / numInputChannels, bufferSize);
    interleaveBlock(in, out, numInputChannels, frames, channel);
    return 0;
}

// Separates the input into channels, runs both processing steps on internal buffers and
// interleaves the result over out. Callers must ensure frames is at most bufferSize and
// numInputChannels is 1 or 2. In stereo input, frame 3 of channel 1 is in[7].
void SpatialiserImpl::interleaveBlock(const float* in, float* out, int numInputChannels, int frames,
                                      int channel) noexcept
{
    for (int c = 0; c < numInputChannels; ++c)
    {
        float* d = stereoInput->channels[c];
        for (int i = 0; i < frames; ++i)
            d[i] = in[static_cast<std::size_t>(i) * numInputChannels + c];
    }
    // process() leaves the mono block in channel 0 of outputBuffer, and processPanners() spreads
    // it over the channels of that same buffer. Both calls need the same frame count.
    process(*stereoInput, *outputBuffer, numInputChannels, frames, channel);
    processPanners(*outputBuffer, *outputBuffer, frames);
    for (int c = 0; c < numOutputChannels; ++c)
    {
        const float* s = outputBuffer->channels[c];
        for (int i = 0; i < frames; ++i)
            out[static_cast<std::size_t>(i) * numOutputChannels + c] = s[i];
    }
}

// Accepts any length by cutting it into blocks, and adds to out where processInterleaved()
// overwrites. With a buffer size of 256, 600 samples run as 256, 256 and 88. A count of zero or
// less does nothing and returns 0.
int SpatialiserImpl::processMono(const float* in, float* out, int numSamples)
{
    const DenormalGuard flushDenormals;
    if (in == nullptr || out == nullptr)
        return static_cast<int>(CoreError::NullChannel);
    const int n = std::max(numSamples, 0);
    for (int offset = 0; offset < n; offset += bufferSize)
    {
        const int block = std::min(bufferSize, n - offset);
        // interleaveBlock() overwrites its target, so the block goes through a scratch array
        // before being added to the caller's data.
        interleaveBlock(in + offset, interleaved.get(), 1, block, 0);
        // Input advances by one value per frame, output by numOutputChannels: in binaural output,
        // the block starting at input sample 256 is added from out[512].
        float* d = out + static_cast<std::size_t>(offset) * numOutputChannels;
        const std::size_t count = static_cast<std::size_t>(block) * numOutputChannels;
        for (std::size_t i = 0; i < count; ++i)
            d[i] += interleaved[i];
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------ position

void SpatialiserImpl::recomputeRelativePosition() noexcept
{
    // Must run after any change to the source position, the listener's pose or the world scale,
    // since the audio path reads only the result stored in relative.
    Aed r = relativePolarPosition(scaledPosition, listenerPosition, listenerRotation);
    // Finite inputs can still overflow (a huge position turned by the listener's rotation): such a source
    // counts as straight ahead and very far away.
    if (!std::isfinite(r.azimuth) || !std::isfinite(r.elevation))
    {
        r.azimuth = 0.0f;
        r.elevation = 0.0f;
    }
    // Written as a negated comparison so that NaN is caught together with infinity: NaN <= FLT_MAX
    // is false, so both become FLT_MAX.
    if (!(r.distance <= FLT_MAX))
        r.distance = FLT_MAX;
    relative = r;
}

// Takes world units and keeps both forms: position as given, scaledPosition in the listener's
// engine units. At a world scale of 100, a coordinate of 250 becomes 2.5. The scaled value is
// checked as well, because with a scale below 1 the multiplication can overflow a finite position.
void SpatialiserImpl::setPosition(const Vector3& p)
{
    const Vector3 scaled = p * worldScaleInverse;
    if (!isFinite(p) || !isFinite(scaled))
        return; // a position that is not a number leaves the source where it was
    if (p != position)
    {
        position = p;
        sharedPosition.store(p);
    }
    scaledPosition = scaled;
    recomputeRelativePosition();
}

// The angles are applied around the listener's position without its rotation, which is not passed
// on. The result is a fixed world position, so the relative direction changes when the listener
// moves later.
void SpatialiserImpl::setPolarPosition(float azimuth, float elevation, float distance)
{
    // setPosition takes world units; the stored listener position is in engine units.
    setPosition(positionFromPolar(Aed{azimuth, elevation, distance}, listenerPosition * worldScale));
}

// Returns the published copy in world units, not the working member that setPosition() updates.
Vector3 SpatialiserImpl::getPosition() const
{
    return sharedPosition.load();
}

Aed SpatialiserImpl::getRelativePosition() const
{
    return relative;
}

// The reflections are told the position separately, so both updates are needed to keep direct
// sound and reflections consistent. A non-finite position is ignored and the last one stays.
void SpatialiserImpl::onPositionChanged(const Vector3& p)
{
    if (!isFinite(p))
        return;
    listenerPosition = p;
    er->setListenerPosition(p);
    recomputeRelativePosition();
}

// The source and the reflections get the same quaternion, the one unitRotation() returned and not
// the one passed in. If it returns none, the previous rotation stays in force.
void SpatialiserImpl::onRotationChanged(const QLQuat& q)
{
    const std::optional<QLQuat> unit = unitRotation(q);
    if (!unit)
        return;
    listenerRotation = *unit;
    er->setListenerRotation(*unit);
    recomputeRelativePosition();
}

// Checks everything before changing any member, so a refused scale leaves scale and scaled
// position matching. The negated test rejects zero, negative values and NaN. A tiny scale such as
// 1e-39 passes it, but its inverse overflows to infinity, so the scaled position is not finite and
// the call is refused. The listener position needs no conversion, being in engine units already.
void SpatialiserImpl::onWorldScaleChanged(float scale)
{
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return;
    const Vector3 scaled = position * (1.0f / scale);
    if (!isFinite(scaled))
        return;
    worldScale = scale;
    worldScaleInverse = 1.0f / scale;
    scaledPosition = scaled;
    recomputeRelativePosition();
}

// Only records the listener's choice. It takes effect at the next process(), and only while
// followListenerPannerType is set; the reflection counterpart works the same way with its own
// flag.
void SpatialiserImpl::onPannerTypeChanged(int type)
{
    listenerPannerType = static_cast<PannerType>(type);
}

void SpatialiserImpl::onReflectionPannerTypeChanged(int type)
{
    listenerReflectionPannerType = static_cast<PannerType>(type);
}

// The three listener setters go through the change handlers, so direct calls meet the same checks
// and update the reflections too.
void SpatialiserImpl::setListenerPosition(const Vector3& p)
{
    onPositionChanged(p);
}

void SpatialiserImpl::setListenerRotation(const QLQuat& q)
{
    onRotationChanged(q);
}

void SpatialiserImpl::setListenerWorldScale(float scale)
{
    onWorldScaleChanged(scale);
}

// ------------------------------------------------------------------------------------------------ settings

void SpatialiserImpl::setAttenuationProperties(float minDistance, float maxDistance, float rolloff,
                                               bool muteBeyondMax)
{
    // Distances arrive in world units and are converted with the scale in force now: at a scale of
    // 100, a maximum of 5000 is stored as 50. A later scale change does not convert them again.
    const Renderer::AttenuationProperties p{minDistance * worldScaleInverse, maxDistance * worldScaleInverse,
                                            rolloff, muteBeyondMax};
    directProperties = p;
    roomProperties = p;
    // While attenuation is off, the direct path's values are only kept; setAttenuationMode() hands
    // them over when it is switched on again. The reflections receive theirs either way.
    if (attenuationEnabled)
        attenuation->setProperties(directProperties);
    er->setAttenuationProperties(roomProperties);
}

void SpatialiserImpl::setAttenuationMode(int mode)
{
    attenuation->setMode(mode);
    // Mode 2 turns off the hand-over of properties. Any other mode passes the stored ones again,
    // so values set during mode 2 are not lost.
    attenuationEnabled = mode != 2;
    if (attenuationEnabled)
        attenuation->setProperties(directProperties);
    er->setAttenuationProperties(roomProperties);
}

void SpatialiserImpl::setRoomEnabled(bool enabled)
{
    // Relaxed order is enough because the flag is read by itself and announces no other data.
    roomEnabled.store(enabled, std::memory_order_relaxed);
}

bool SpatialiserImpl::isRoomEnabled() const
{
    return roomEnabled.load(std::memory_order_relaxed);
}

void SpatialiserImpl::setDopplerEnabled(bool enabled)
{
    dopplerEnabled = enabled;
}

// Stores a request only; handlePannerRequests() decides at the next process() whether it can be
// met. While the listener's type is followed, the request is kept and comes into force when
// following ends.
void SpatialiserImpl::setPannerType(PannerType type)
{
    requestedPannerType = type;
}

void SpatialiserImpl::setReflectionPannerType(PannerType type)
{
    requestedReflectionPannerType = type;
}

void SpatialiserImpl::setFollowListenerPannerType(bool follow)
{
    followListenerPannerType = follow;
}

void SpatialiserImpl::setFollowListenerReflectionPannerType(bool follow)
{
    followListenerReflectionPannerType = follow;
}

void SpatialiserImpl::setAuxFlag(bool flag)
{
    auxFlag = flag;
}

bool SpatialiserImpl::getAuxFlag() const
{
    return auxFlag;
}

void SpatialiserImpl::setCustomAttenuationGain(float gain)
{
    attenuation->setCustomGain(gain);
}

// Goes to the direct path and the reflections alike, so the balance between them does not shift. A
// non-finite gain is ignored.
void SpatialiserImpl::setGain(float gain)
{
    if (!std::isfinite(gain))
        return;
    attenuation->setGain(gain);
    er->setGain(gain);
}

// The level is used as the smoothing value of the Doppler reader; the delay itself still comes
// from the distance.
void SpatialiserImpl::setDopplerLevel(float level)
{
    doppler->setSmoothing(level);
}

float SpatialiserImpl::getAttenuationGain() const
{
    return attenuation->getAttenuationGain();
}

int SpatialiserImpl::getNumOutputChannels() const
{
    return numOutputChannels;
}

// Applies from the next setReflections() on; a list already handed over is not shortened. The
// value is stored as given and limited only when used, so the getter returns it unchanged.
void SpatialiserImpl::setMaxNumReflections(int count)
{
    maxNumReflections.store(count, std::memory_order_relaxed);
}

int SpatialiserImpl::getMaxNumReflections() const
{
    return maxNumReflections.load(std::memory_order_relaxed);
}

// Orders above 3 are stored as 3, so 5 reads back as 3.
void SpatialiserImpl::setReflectionOrder(int order)
{
    reflectionOrder.store(std::min(order, 3), std::memory_order_relaxed);
}

int SpatialiserImpl::getReflectionOrder() const
{
    return reflectionOrder.load(std::memory_order_relaxed);
}

void SpatialiserImpl::setSpread(float spread)
{
    if (Panner* active = activePanner())
        active->setSpread(spread);
}

// NaN is tested first because std::clamp would return it unchanged: its comparisons with both
// limits are false. Infinities are clamped to the nearer limit.
void SpatialiserImpl::setReflectionLevel(float level)
{
    if (std::isnan(level))
        return;
    reflectionLevel.store(std::clamp(level, 0.0f, 2.0f), std::memory_order_relaxed);
}

float SpatialiserImpl::getReflectionLevel() const
{
    return reflectionLevel.load(std::memory_order_relaxed);
}

// The limits keep the result inside the linear range: 6 dB gives about 1.995, just under the
// maximum of 2, and 0 dB gives 1. The lower end, -96 dB, is about 0.000016 and not zero; full
// silence needs setReflectionLevel(0).
void SpatialiserImpl::setReflectionLevelDecibels(float decibels)
{
    if (std::isnan(decibels))
        return;
    const float db = std::clamp(decibels, -96.0f, 6.0f);
    setReflectionLevel(std::pow(10.0f, db / 20.0f));
}

// A level of 0 gives minus infinity, the logarithm of zero. A level of 2 gives about 6.02,
// slightly more than the decibel setter accepts.
float SpatialiserImpl::getReflectionLevelDecibels() const
{
    return 20.0f * std::log10(getReflectionLevel());
}

void SpatialiserImpl::setReflectionWeight(float weight)
{
    if (std::isnan(weight))
        return;
    reflectionWeight.store(std::clamp(weight, 0.0f, 1.0f), std::memory_order_relaxed);
}

float SpatialiserImpl::getReflectionWeight() const
{
    return reflectionWeight.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------- directivity

void SpatialiserImpl::setDirectivity(const QLQuat& givenOrientation, float effectLevel, float coverageAngle)
{
    // An orientation that yields no unit quaternion leaves the whole set unchanged, including the
    // level and angle passed with it.
    const std::optional<QLQuat> unit = unitRotation(givenOrientation);
    if (!unit)
        return;
    const QLQuat& orientation = *unit;
    directivityParameters.orientation = orientation;
    directivityParameters.effectLevel = effectLevel;
    directivityParameters.coverageAngle = coverageAngle;
    // A snapshot of the vector from source to listener, in engine units, at the time of this call.
    // The position setters do not refresh it.
    directivityParameters.sourceToListener = listenerPosition - scaledPosition;
    // The source faces along +Z when unrotated, so the identity orientation gives (0, 0, 1).
    directivityParameters.forward = orientation.rotate({0.0f, 0.0f, 1.0f});
    directivity->setParameters(directivityParameters);
    publishDirectivity();
}

// Takes degrees, while fromEuler() is given radians with pitch before yaw, the reverse of this
// parameter order. The third angle stays 0.
void SpatialiserImpl::setDirectivity(float yaw, float pitch, float effectLevel, float coverageAngle)
{
    setDirectivity(QLQuat::fromEuler(pitch * kDegreesToRadians, yaw * kDegreesToRadians, 0.0f), effectLevel,
                   coverageAngle);
}

DirectivityParameters SpatialiserImpl::getDirectivity() const
{
    return unflatten(sharedDirectivity.load());
}

// Has to follow each change to directivityParameters. getDirectivity() reads only the published
// copy, and setReflections() takes its parameters from there, so without this call both would go
// on using the previous set.
void SpatialiserImpl::publishDirectivity() noexcept
{
    sharedDirectivity.store(flatten(directivityParameters));
}

// The direct path and the reflections each have their own switch, so both are set to keep them in
// step.
void SpatialiserImpl::setDirectivityEnabled(bool enabled)
{
    directivityEnabled = enabled;
    directivity->setEnabled(enabled);
    er->setDirectivityEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------- room model

int SpatialiserImpl::setReflections(const Reflection* list, int count, float roomPresence) noexcept
{
    // The limit is itself clamped, so a negative maximum allows no reflections and a large one
    // stops at kMaxReflections. With a maximum of 20, a count of 30 becomes 20, and a negative
    // count becomes 0.
    const int limit =
        std::clamp(maxNumReflections.load(std::memory_order_relaxed), 0, EarlyReflections::kMaxReflections);
    const int clamped = std::clamp(count, 0, limit);
    numReflections.store(clamped, std::memory_order_relaxed);
    // Level, weight and directivity are read at this moment and handed over with the list, so
    // later changes to them reach the reflections only with the next call. The result is whatever
    // er returns.
    return er->setReflections(list, clamped, reflectionLevel.load(std::memory_order_relaxed),
                              reflectionWeight.load(std::memory_order_relaxed), roomPresence, binauralOutput,
                              getDirectivity());
}

} // namespace QLN

// The constructor can throw, for example for an unusable ambisonics format, so it is passed as a
// lambda to guardedCreate() along with err and is not called directly.
QLN::Spatialiser* QLN_CreateSpatialiser(QLN::CoreError* err, float sampleRate, int bufferSize,
                                        QLN::SharedData* sharedData, QLN::PannerType directPanner,
                                        QLN::PannerType reflectionPanner, QLN::AmbisonicsFormat directFormat,
                                        QLN::AmbisonicsFormat reflectionFormat)
{
    return QLN::detail::guardedCreate<QLN::Spatialiser>(
        err,
        [&]
        {
            return new QLN::SpatialiserImpl(sampleRate, bufferSize, QLN::implOf(sharedData), directPanner,
                                            reflectionPanner, directFormat, reflectionFormat);
        });
}

namespace QLN
{

// Uses the same creation path, then hands ownership to the returned unique_ptr.
std::unique_ptr<Spatialiser> CreateSpatialiserUPtr(CoreError& err, float sampleRate, int bufferSize,
                                                   SharedData* sharedData, PannerType directPanner,
                                                   PannerType reflectionPanner, AmbisonicsFormat directFormat,
                                                   AmbisonicsFormat reflectionFormat)
{
    return detail::wrapOwned(QLN_CreateSpatialiser(&err, sampleRate, bufferSize, sharedData, directPanner,
                                                   reflectionPanner, directFormat, reflectionFormat));
}

} // namespace QLN
