/*
 * Buffers pushed interleaved audio in one ring per channel and renders it block by block into a
 * mix bus. On the owner's side, enqueue routes a layout's channels to rings and records the format
 * family, and the setters leave orientation and focus in shared atomics and snapshots. On the
 * audio side, render takes up those values, dispatches the transport, reads the family's rings,
 * applies gains and filters, and hands the block to renderSpeakers or renderAmbisonic. The
 * ringsInUse flag keeps a flush and a ring read apart.
 */
#include "SpatDecoderQueueImpl.h"

#include "BusChannels.h"
#include "QueueRouting.h"
#include "engine/EngineExceptions.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace QLN
{

namespace
{
constexpr int kStarvedEvent = 1;
using namespace BusChannels;

// Treats an error code and a missing object alike as failure. The line is the caller's, so the
// exception tells which of the constructor's creations failed.
void requireCore(CoreError err, bool made, int line)
{
    if (err != CoreError::NoError || !made)
        throw CoreNotInitialisedException(line, "QLN::SpatDecoderQueueImpl::SpatDecoderQueueImpl");
}

void copyChannel(const float* src, float* dst, int n) noexcept
{
    std::copy(src, src + n, dst);
}
} // namespace

// The block size is raised to at least 1 and the capacity to at least 0 before anything is sized
// by them. The source starts paused, so render outputs nothing until a play takes effect.
SpatDecoderQueueImpl::SpatDecoderQueueImpl(float sampleRate, int block, int queueCapacity,
                                           int speakerConfiguration, const EngineClock& clock)
    : SourceControls(clock, sampleRate, std::max(block, 1), kNumRings, PlaybackStatePaused, kAmbisonicField),
      blockSize(std::max(block, 1)), capacity(std::max(queueCapacity, 0)),
      ringOut(std::max(block, 1), kNumRings), converted(std::max(block, 1), kNumRings),
      transformed(std::max(block, 1), kAmbisonicField)
{
    queueRouteFor(0); // builds the routing table off the audio thread
    // The set of rings is fixed from here on, which lets both threads index it without a lock.
    for (int i = 0; i < kNumRings; ++i)
        rings.push_back(std::make_unique<ChannelRing>(capacity));
    speakers = std::make_unique<SpatDecoderCommon>(blockSize, speakerConfiguration);
    // One err variable serves all three creations, so each check must directly follow its own
    // call.
    CoreError err = CoreError::NoError;
    hybridToThirdOrder =
        CreateAmbiConverterUPtr(err, AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixThirdOrder, false);
    requireCore(err, hybridToThirdOrder != nullptr, __LINE__);
    secondOrderToHybrid =
        CreateAmbiConverterUPtr(err, AmbisonicsFormat::AmbixSecondOrder, AmbisonicsFormat::Hybrid8, false);
    requireCore(err, secondOrderToHybrid != nullptr, __LINE__);
    transformation = CreateAmbiTransformationUPtr(err, AmbisonicsFormat::AmbixThirdOrder,
                                                  AmbisonicsFormat::AmbixThirdOrder, sampleRate, blockSize);
    requireCore(err, transformation != nullptr, __LINE__);
}

SpatDecoderQueueImpl::~SpatDecoderQueueImpl() = default;

// ---------------------------------------------------------------------------------------------------
// Transport

EngineError SpatDecoderQueueImpl::play()
{
    return transport.play();
}
EngineError SpatDecoderQueueImpl::playScheduled(float timeMs)
{
    return transport.playScheduled(timeMs);
}

// The gains are forced to 0 with no ramp before the fade starts. Without that, a source already at
// gain 1 would ramp from 1 to 1 and no fade would be heard.
EngineError SpatDecoderQueueImpl::playWithFade(float fadeMs)
{
    for (int c = 0; c < kNumRings; ++c)
        transport.gain(c).setTarget(0.0f, 0, true);
    transport.setVolume(1.0f, fadeMs, true);
    return transport.play();
}

EngineError SpatDecoderQueueImpl::pause()
{
    return transport.pause();
}
EngineError SpatDecoderQueueImpl::pauseScheduled(float timeMs)
{
    return transport.pauseScheduled(timeMs);
}
EngineError SpatDecoderQueueImpl::pauseWithFade(float fadeMs)
{
    return transport.pauseWithFade(fadeMs);
}
EngineError SpatDecoderQueueImpl::stop()
{
    return EngineError::NotSupported;
}
EngineError SpatDecoderQueueImpl::stopScheduled(float)
{
    return EngineError::NotSupported;
}
EngineError SpatDecoderQueueImpl::stopWithFade(float)
{
    return EngineError::NotSupported;
}

// ---------------------------------------------------------------------------------------------------
// Object3D

EngineError SpatDecoderQueueImpl::setPosition(const Vector3&)
{
    // The position is not kept, so getPosition returns a default vector whatever was passed.
    return EngineError::NotSupported;
}
Vector3 SpatDecoderQueueImpl::getPosition()
{
    return {};
}

EngineError SpatDecoderQueueImpl::setRotation(const QLQuat& rotation)
{
    // Takes effect at the next rendered block, when updateOrientation loads the snapshot.
    objectRotation.store(rotation);
    return EngineError::Success;
}

QLQuat SpatDecoderQueueImpl::getRotation()
{
    return objectRotation.load();
}

// ---------------------------------------------------------------------------------------------------
// Focus

void SpatDecoderQueueImpl::setFocusEnabled(bool enabled, bool ignore)
{
    // Focus settings are kept twice: here for the ambisonic path, which reads them in
    // updateOrientation, and in the speaker stage for the speaker path. Both copies must be
    // updated together, or switching the output kind would change the focus.
    focusEnabled.store(enabled);
    ignoreOrientation.store(ignore);
    speakers->setFocusEnabled(enabled, ignore);
}

// Maps a level of 0 to 1 linearly onto -24 to 0 dB, so 0.5 becomes 0.5 * 24 - 24 = -12 dB.
void SpatDecoderQueueImpl::setFocusShape(float offFocusLevel, float focusWidthDeg)
{
    // NaN is tested first because it would pass through the min and max unchanged. It counts as 1,
    // which gives 0 dB.
    const float level = std::isnan(offFocusLevel) ? 1.0f : std::min(std::max(offFocusLevel, 0.0f), 1.0f);
    setOffFocusLevelDecibels(level * 24.0f - 24.0f);
    setFocusWidthDegrees(focusWidthDeg);
}

// The value is not clamped here. On the ambisonic path a level of 0 dB or more has the same effect
// as focus switched off.
void SpatDecoderQueueImpl::setOffFocusLevelDecibels(float dB)
{
    offFocusDb.store(dB);
    speakers->setOffFocusDecibels(dB);
}

void SpatDecoderQueueImpl::setFocusWidthDegrees(float degrees)
{
    focusWidthDeg.store(degrees);
    speakers->setFocusWidthDegrees(degrees);
}

// The ambisonic path uses this orientation only while ignoreOrientation is false; otherwise it
// takes a default quaternion.
void SpatDecoderQueueImpl::setFocusOrientation(const QLQuat& orientation)
{
    focusOrientation.store(orientation);
    speakers->setFocusOrientation(orientation);
}

// ---------------------------------------------------------------------------------------------------
// Rings

int SpatDecoderQueueImpl::getFreeSpaceInQueue(ChannelLayout layout)
{
    // The result counts interleaved samples over the layout's channels, not frames. Layout numbers
    // outside the three groups below give 0.
    const QueueRoute& route = queueRouteFor(layout);
    const bool wholeField = (layout >= 0 && layout <= 5) || layout == 21 || (layout >= 23 && layout <= 26);
    const bool pair = (layout >= 6 && layout <= 9) || layout == 18;
    const bool mono = (layout >= 10 && layout <= 17) || layout == 19 || layout == 20;
    if (wholeField)
    {
        // A whole-field push needs room in every ring of the family, so the fullest ring decides.
        // The family is that of the last push, not of the layout asked about; while it has no
        // rings, ring 0 stands for all. With 512 free in the fullest ring and a 4-channel layout
        // the result is 2048.
        const int* familySet = nullptr;
        int count = familyRings(family.load(), &familySet);
        static constexpr int firstRing[] = {0};
        if (count == 0)
        {
            familySet = firstRing;
            count = 1;
        }
        int room = capacity;
        for (int i = 0; i < count; ++i)
            room = std::min(room, rings[static_cast<std::size_t>(familySet[i])]->freeSpace());
        return room * route.numChannels;
    }
    // Both rings of a pair must take the frame: 300 and 280 free give 560 samples.
    if (pair)
        return std::min(rings[static_cast<std::size_t>(route.data[0])]->freeSpace(),
                        rings[static_cast<std::size_t>(route.data[1])]->freeSpace()) *
               2;
    if (mono)
        return rings[static_cast<std::size_t>(route.data[0])]->freeSpace();
    return 0;
}

int SpatDecoderQueueImpl::getQueueSize(ChannelLayout layout)
{
    return getNumChannelsForLayout(layout) * capacity;
}

// Splits interleaved input over the rings of its route. A null source writes zeros instead, which
// enqueueSilence relies on; both enqueueData overloads turn null away first. The result sums what
// the data rings report and leaves out the silence rings.
template <typename T>
int SpatDecoderQueueImpl::enqueue(const T* interleaved, int numSamples, ChannelLayout layout, float scale)
{
    if (numSamples <= 0)
        return 0;
    const QueueRoute& route = queueRouteFor(layout);
    // A layout marked kUnchanged fills its rings but leaves the family alone, so readRings goes on
    // reading the same set.
    if (route.family != QueueRoute::kUnchanged)
        family.store(route.family);
    if (route.numData == 0 || route.numChannels <= 0)
        return 0;
    // Samples beyond the last whole frame are ignored: 10 samples in 4 channels make 2 frames.
    const int frames = numSamples / route.numChannels;
    int total = 0;
    for (int i = 0; i < route.numData; ++i)
    {
        ChannelRing& ring = *rings[static_cast<std::size_t>(route.data[i])];
        // Channel i starts at sample i and steps by the channel count.
        total += interleaved != nullptr ? ring.write(interleaved + i, frames, route.numChannels, scale)
                                        : ring.writeZeros(frames);
    }
    // These rings get the same number of frames as the data rings. readRings refuses a block when
    // one ring of the family is short, so a ring left behind would hold up the others.
    for (int i = 0; i < route.numSilence; ++i)
        rings[static_cast<std::size_t>(route.silence[i])]->writeZeros(frames);
    return total;
}

int SpatDecoderQueueImpl::enqueueData(const std::int16_t* interleaved, int numSamples, ChannelLayout layout)
{
    // The scale maps -32768 to -1.0 and 16384 to 0.5.
    return interleaved == nullptr ? 0 : enqueue(interleaved, numSamples, layout, 1.0f / 32768.0f);
}

int SpatDecoderQueueImpl::enqueueData(const float* interleaved, int numSamples, ChannelLayout layout)
{
    return interleaved == nullptr ? 0 : enqueue(interleaved, numSamples, layout, 1.0f);
}

int SpatDecoderQueueImpl::enqueueSilence(int numSamples, ChannelLayout layout)
{
    return enqueue<float>(nullptr, numSamples, layout, 1.0f);
}

void SpatDecoderQueueImpl::flushQueue()
{
    // The wait is short, because render holds the flag only while it copies samples out of the
    // rings. The acquire here pairs with the release in render, so the flush sees the rings as the
    // last read left them.
    while (ringsInUse.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    endOfStream.store(false);
    dequeued.store(0);
    for (auto& ring : rings)
        ring->reset();
    ringsInUse.store(false, std::memory_order_release);
}

int SpatDecoderQueueImpl::getBufferedFrames() const noexcept
{
    const int* familySet = nullptr;
    const int count = familyRings(family.load(), &familySet);
    if (count == 0)
        return 0;
    // The emptiest ring decides: fills of 480 and 512 give 480 frames.
    int frames = capacity;
    for (int i = 0; i < count; ++i)
        frames = std::min(frames, rings[static_cast<std::size_t>(familySet[i])]->fill());
    return frames;
}

std::uint64_t SpatDecoderQueueImpl::getNumSamplesDequeued()
{
    // Counts frames, since readRings adds the length of one channel per block. A flush sets it
    // back to 0.
    return dequeued.load();
}
void SpatDecoderQueueImpl::setEndOfStream(bool value)
{
    endOfStream.store(value);
}
bool SpatDecoderQueueImpl::getEndOfStream()
{
    return endOfStream.load();
}

// ---------------------------------------------------------------------------------------------------
// Engine side

void SpatDecoderQueueImpl::onListenerPositionChanged(Vector3) {}

void SpatDecoderQueueImpl::onListenerRotationChanged(QLQuat rotation)
{
    listenerRotation.store(rotation);
    speakers->setListenerRotation(rotation);
}

void SpatDecoderQueueImpl::onListenerFloatChanged(float) {}

int SpatDecoderQueueImpl::getBusKind()
{
    return ambisonicFlag.load();
}

void SpatDecoderQueueImpl::reset()
{
    // The state changes before the callback is released, so an event raised by the change still
    // has a receiver.
    if (transport.getPlaybackState() != PlaybackStatePaused)
        transport.setState(PlaybackStatePaused);
    releaseEventCallback();
    transport.clear();
    setFocusEnabled(false, true);
    setFocusShape(1.0f, 90.0f);
    setFocusOrientation(QLQuat{});
    // Undoes a fade or a volume left by the previous use, with no ramp.
    for (int c = 0; c < kNumRings; ++c)
        transport.gain(c).setTarget(1.0f, 0, true);
    flushQueue();
}

// Runs at the start of each block. The speaker stage already got focus and listener rotation from
// the setters, so it needs only the object's rotation here. The ambisonic transformation gets all
// of them from the stored values.
void SpatDecoderQueueImpl::updateOrientation() noexcept
{
    const QLQuat object = objectRotation.load();
    if (ambisonicFlag.load() == 0)
    {
        speakers->updateRotation(object);
        return;
    }
    const QLQuat direction = ignoreOrientation.load() ? QLQuat{} : focusOrientation.load();
    const float level = offFocusDb.load();
    // Focus counts only when it is enabled and the outside level is below 0 dB. Otherwise level
    // and width are passed as 0, which also clears settings from an earlier block.
    if (focusEnabled.load() && level < 0.0f)
        transformation->setFocusOrientation(direction, level, focusWidthDeg.load(), false);
    else
        transformation->setFocusOrientation(direction, 0.0f, 0.0f, false);
    transformation->setRotation(fieldRotation(listenerRotation.load(), object), true);
}

void SpatDecoderQueueImpl::render(AudioBuffer<float>& bus, int numFrames)
{
    // The working buffers hold blockSize frames, so a longer request is cut and the rest of the
    // bus stays as it was.
    const int n = std::min(numFrames, blockSize);
    if (n <= 0)
        return;
    updateOrientation();
    // Dispatching before the state test lets a state change made there count for this same block.
    // It runs while paused too.
    transport.dispatch(n);
    if (transport.getPlaybackState() != PlaybackStatePlaying)
        return;

    if (ringsInUse.exchange(true, std::memory_order_acquire))
        return; // a flush is emptying the rings
    const bool read = readRings(n);
    // From here on only ringOut is used, so a waiting flush can go ahead while the block is
    // rendered.
    ringsInUse.store(false, std::memory_order_release);
    if (!read)
        return;

    for (int c = 0; c < kNumRings; ++c)
        transport.gain(c).apply(ringOut.channels[c], n);
    // Filters the field channels in place. The last two channels, 16 and 17, get gain but no
    // filtering.
    filterBank.process(ringOut.channels, ringOut.channels, kAmbisonicField, n);

    if (ambisonicFlag.load() == 0)
        renderSpeakers(bus, n);
    else
        renderAmbisonic(bus, n);
}

bool SpatDecoderQueueImpl::readRings(int n) noexcept
{
    const int* familySet = nullptr;
    const int count = familyRings(family.load(), &familySet);
    // Before the end of the stream a full block is required; after it, one sample is enough, so
    // the tail plays out. With n = 256 and 100 samples left, the block waits in the first case and
    // plays 100 samples plus silence in the second. Once the rings are empty, the starved event is
    // posted even at the end of the stream.
    const int needed = endOfStream.load() ? 1 : n;
    for (int i = 0; i < count; ++i)
    {
        // All rings are checked before any is read. A short ring therefore leaves the others
        // untouched, and the channels stay aligned.
        if (rings[static_cast<std::size_t>(familySet[i])]->fill() < needed)
        {
            transport.postEvent(kStarvedEvent);
            return false;
        }
    }
    if (count == 0)
        return false;

    // Rings outside the family are not read, yet later stages use their channels, so the previous
    // block's samples must go.
    ringOut.clear();
    converted.clear();
    int lastRead = 0;
    for (int i = 0; i < count; ++i)
        lastRead = rings[static_cast<std::size_t>(familySet[i])]->read(ringOut.channels[familySet[i]], n);
    dequeued.fetch_add(static_cast<std::uint64_t>(lastRead));
    return true;
}

void SpatDecoderQueueImpl::renderSpeakers(AudioBuffer<float>& bus, int n) noexcept
{
    // The block has already left the rings by now, so a bus that is too narrow loses it.
    if (bus.numChannels < kSpeakerBus)
        return;
    // Family 0 is already in the channel order the speaker stage takes; the other families are
    // converted first.
    if (family.load() == 0)
    {
        speakers->process(ringOut, bus, n);
        return;
    }
    secondOrderToHybrid->process(ringOut, converted, n);
    // The head-locked pair rides on rings 16-17 in the ambisonic families; the speaker stage takes it
    // on channels 8-9, which the conversion leaves silent.
    copyChannel(ringOut.channels[16], converted.channels[8], n);
    copyChannel(ringOut.channels[17], converted.channels[9], n);
    speakers->process(converted, bus, n);
}

void SpatDecoderQueueImpl::renderAmbisonic(AudioBuffer<float>& bus, int n) noexcept
{
    if (bus.numChannels <= kAuxMono)
        return;
    const AudioBuffer<float>* field = &ringOut;
    // Family 0 carries its head-locked pair on channels 8 and 9. The pair moves to 16 and 17,
    // where the code below expects it, and its old channels are silenced before the conversion so
    // that it cannot leak into the field. The copy must come before the fill.
    if (family.load() == 0)
    {
        copyChannel(ringOut.channels[8], ringOut.channels[16], n);
        copyChannel(ringOut.channels[9], ringOut.channels[17], n);
        std::fill(ringOut.channels[8], ringOut.channels[8] + n, 0.0f);
        std::fill(ringOut.channels[9], ringOut.channels[9] + n, 0.0f);
        hybridToThirdOrder->process(ringOut, converted, n);
        field = &converted;
    }
    transformation->process(transformed, *field, n);
    // Adds to the bus rather than overwriting it, so what is already there is kept.
    for (int c = 0; c < kAmbisonicField; ++c)
    {
        float* out = bus.channels[c];
        const float* in = transformed.channels[c];
        for (int i = 0; i < n; ++i)
            out[i] += in[i];
    }
    // The pair comes from ringOut and not from the transformed field, so neither rotation nor
    // focus touches it.
    for (int c = 0; c < 2; ++c)
    {
        float* out = bus.channels[kHeadLockedAmbisonic + c];
        const float* in = ringOut.channels[16 + c];
        for (int i = 0; i < n; ++i)
            out[i] += in[i];
    }
    // The send is advanced on every rendered block, active or not. Its mono part is the field's
    // first channel after rotation and focus; left and right are the head-locked pair. The gain is
    // taken per sample, so a ramp runs smoothly through the block.
    const AuxSend::Ramp send = aux.nextBlock(n);
    if (send.active)
    {
        float* mono = bus.channels[kAuxMono];
        float* left = bus.channels[kAuxLeft];
        float* right = bus.channels[kAuxRight];
        const float* w = transformed.channels[0];
        const float* hl = ringOut.channels[16];
        const float* hr = ringOut.channels[17];
        for (int i = 0; i < n; ++i)
        {
            const float g = send.gainAt(i);
            mono[i] += w[i] * g;
            left[i] += hl[i] * g;
            right[i] += hr[i] * g;
        }
    }
}

} // namespace QLN
