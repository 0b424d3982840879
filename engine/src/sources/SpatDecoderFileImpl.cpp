/*
 * Plays one asset on two decks, each holding a format decoder on its own stream and a queue that
 * renders its frames. Opening checks both streams, builds both decoders and only then marks the
 * file open; from there refill tops up the queues and render mixes both decks into the bus. A seek
 * either skips through frames already queued or makes the idle deck seek and take over under a
 * crossfade. The refill mutex guards the decoders and the transfer buffer, while closing also
 * blocks render and waits until it has left the decks. Atomics and snapshots carry settings and
 * requests between the threads.
 */
#include "SpatDecoderFileImpl.h"

#include "decoders/DecoderRegistry.h"
#include "decoders/FrameCount.h"
#include "streams/OpenReadStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace QLN
{

namespace
{
// Marks a deck that holds no asset; resolveLayout refuses it like an unknown layout.
constexpr ChannelLayout kNoLayout = 30;
constexpr ChannelLayout kUnknownLayout = 29;

/** The layout a deck plays: the one asked for, or for 29 the one the asset reports; ChannelLayoutNotResolved
    when there is none, TooManyChannels when the asset's channel count is not the layout's. */
EngineError resolveLayout(ChannelLayout asked, ChannelLayout reported, int channels, ChannelLayout& resolved)
{
    // An asked layout wins over the reported one, which is looked at only when 29 was asked for.
    resolved = asked == kUnknownLayout ? reported : asked;
    if (resolved == kUnknownLayout || resolved == kNoLayout || getNumChannelsForLayout(resolved) <= 0)
        return EngineError::ChannelLayoutNotResolved;
    // The counts must be equal, so an asset with fewer channels than its layout needs is refused
    // with the same code as one with more.
    if (channels != getNumChannelsForLayout(resolved))
        return EngineError::TooManyChannels;
    return EngineError::Success;
}

/** Destroys each distinct stream once. */
void destroyStreams(IOStream* a, IOStream* b)
{
    // Deleting null does nothing, so a missing stream needs no test; only the same pointer given
    // twice must be caught.
    delete a;
    if (b != a)
        delete b;
}
} // namespace

// A block below 1 is raised to 1 and a negative capacity to 0 before any buffer is sized. The base
// class gets the same clamped block, so every part works with one block size.
SpatDecoderFileImpl::SpatDecoderFileImpl(float rate, int block, int capacity, int speakerConfiguration,
                                         const EngineClock& engineClock, void* platform)
    : AssetSourceControls(engineClock, rate, std::max(block, 1), kBusChannels, PlaybackStateStopped,
                          kBusChannels),
      engineSampleRate(rate), platformAssetSource(platform), clock(engineClock),
      blockSize(std::max(block, 1)), queueCapacity(std::max(capacity, 0)),
      mixBuffer(std::max(block, 1), kBusChannels)
{
    for (Deck& deck : decks)
        deck.queue = std::make_unique<SpatDecoderQueueImpl>(rate, blockSize, queueCapacity,
                                                            speakerConfiguration, engineClock);
    for (int c = 0; c < kBusChannels; ++c)
    {
        // A skip inside the buffer stores the skipped frames here until they have been played out,
        // so the ring is sized by the queue's capacity and not by a block.
        tailRings.push_back(std::make_unique<ChannelRing>(queueCapacity));
        tailRamps.push_back(std::make_unique<ChannelGainRamp>(queueCapacity));
        fadeInRamps.push_back(std::make_unique<ChannelGainRamp>(blockSize));
    }
    // The decks are given a pointer to this object, so it must stay where it is for as long as
    // they live.
    attachDeckCallbacks();
    // At rest deck 0 plays and deck 1 waits, full, for a seek.
    decks[0].queue->play();
    decks[1].queue->pause();
}

SpatDecoderFileImpl::~SpatDecoderFileImpl()
{
    // Closing frees the decoders, with any streams they own, after waiting for a render that is
    // still under way.
    close();
}

// ---------------------------------------------------------------------------------------------------
// Object3D

EngineError SpatDecoderFileImpl::setPosition(const Vector3&)
{
    // Only a rotation applies here: a position is refused, and the getter returns a default
    // vector.
    return EngineError::NotSupported;
}
Vector3 SpatDecoderFileImpl::getPosition()
{
    return {};
}

EngineError SpatDecoderFileImpl::setRotation(const QLQuat& value)
{
    // Only stored here; render hands it to both decks at the start of its mix, so a change is
    // heard from the next block on.
    rotation.store(value);
    return EngineError::Success;
}

QLQuat SpatDecoderFileImpl::getRotation()
{
    return rotation.load();
}

// ---------------------------------------------------------------------------------------------------
// Focus and aux (the decks render them)

void SpatDecoderFileImpl::setFocusEnabled(bool enabled, bool ignoreOrientation)
{
    // Focus settings go to both decks, the idle one included, so that a deck swap does not change
    // the sound. The other focus setters follow the same rule.
    for (Deck& deck : decks)
        deck.queue->setFocusEnabled(enabled, ignoreOrientation);
}

void SpatDecoderFileImpl::setFocusShape(float offFocusLevel, float focusWidthDeg)
{
    for (Deck& deck : decks)
        deck.queue->setFocusShape(offFocusLevel, focusWidthDeg);
}

void SpatDecoderFileImpl::setOffFocusLevelDecibels(float dB)
{
    for (Deck& deck : decks)
        deck.queue->setOffFocusLevelDecibels(dB);
}

void SpatDecoderFileImpl::setFocusWidthDegrees(float degrees)
{
    for (Deck& deck : decks)
        deck.queue->setFocusWidthDegrees(degrees);
}

void SpatDecoderFileImpl::setFocusOrientation(const QLQuat& orientation)
{
    for (Deck& deck : decks)
        deck.queue->setFocusOrientation(orientation);
}

EngineError SpatDecoderFileImpl::setAuxFlag(bool flag)
{
    SourceControls::setAuxFlag(flag);
    EngineError result = EngineError::Success;
    // Both decks are set even when the first one fails; if both fail, the second deck's code is
    // returned.
    for (Deck& deck : decks)
        if (EngineError e = deck.queue->setAuxFlag(flag); e != EngineError::Success)
            result = e;
    return result;
}

EngineError SpatDecoderFileImpl::setAuxLevel(float level)
{
    SourceControls::setAuxLevel(level);
    EngineError result = EngineError::Success;
    for (Deck& deck : decks)
        if (EngineError e = deck.queue->setAuxLevel(level); e != EngineError::Success)
            result = e;
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Open and close

EngineError SpatDecoderFileImpl::open(const char* path, ChannelLayout layout)
{
    return open(path, AssetDescriptor{0, 0}, layout);
}

EngineError SpatDecoderFileImpl::open(const char* path, AssetDescriptor descriptor, ChannelLayout layout)
{
    if (path == nullptr)
        return EngineError::FileOrStreamNotUsable;
    // Each deck needs a stream with its own read position, so the path is opened twice. If the
    // second opening fails, the first stream is freed on return.
    std::unique_ptr<IOStream> made[2];
    for (auto& stream : made)
    {
        stream = openReadStream(path, descriptor, platformAssetSource);
        if (!stream || !stream->isValid())
            return EngineError::FileOrStreamNotUsable;
    }
    // From here the streams belong to the other overload, which frees them on failure because
    // ownership is passed as true.
    IOStream* streams[2] = {made[0].release(), made[1].release()};
    return open(streams, true, layout);
}

EngineError SpatDecoderFileImpl::open(IOStream* streams[2], bool takeOwnership, ChannelLayout layout)
{
    IOStream* given[2] = {streams != nullptr ? streams[0] : nullptr,
                          streams != nullptr ? streams[1] : nullptr};
    // With takeOwnership set, a failed open still consumes the streams, so the caller must not use
    // them afterwards. Without it they stay the caller's, and must outlive the decoders that read
    // from them.
    auto fail = [&](EngineError code)
    {
        if (takeOwnership)
            destroyStreams(given[0], given[1]);
        return code;
    };

    // One stream cannot serve both decks (each deck's decoder moves its own stream).
    if (given[0] == given[1])
        return fail(EngineError::FileOrStreamNotUsable);
    DecoderEntry entries[2];
    for (int d = 0; d < 2; ++d)
    {
        if (given[d] == nullptr || !given[d]->isValid())
            return fail(EngineError::FileOrStreamNotUsable);
        if (!findDecoderFor(*given[d], entries[d]))
            return fail(EngineError::DecoderNotCreated);
    }
    // The decks take turns playing one asset, so both streams must be recognised as the same
    // format.
    if (entries[0].name != entries[1].name)
        return fail(EngineError::DecoderNotCreated);

    // A failure above leaves the present asset open and playing; a failure below leaves the file
    // closed.
    close();
    // Keeps refill away from the decks until both decoders, their layouts and the transfer buffer
    // are in place.
    std::unique_lock<std::mutex> lock(playback.refillMutex());
    std::unique_ptr<AudioFormatDecoder> made[2];
    ChannelLayout layouts[2] = {kNoLayout, kNoLayout};
    EngineError failure = EngineError::Success;
    int streamsOwnedByDecoders = 0;
    for (int d = 0; d < 2 && failure == EngineError::Success; ++d)
    {
        // What the header tells is checked before the decoder sizes its buffers for it.
        StreamFormat format;
        ChannelLayout resolved = kNoLayout;
        // When the header cannot be read, this early test is skipped and the check on the finished
        // decoder decides.
        if (DecoderRegistry::readFormat(entries[d], *given[d], format))
        {
            failure = resolveLayout(layout, format.layout, format.channels, resolved);
            if (failure != EngineError::Success)
                break;
        }
        // An exception counts as no decoder, so the clean-up of the streams below still runs.
        try
        {
            made[d].reset(
                entries[d].createFromStream(given[d], takeOwnership, kChunkFrames, engineSampleRate));
        }
        catch (...)
        {
            made[d].reset();
        }
        if (!made[d])
        {
            failure = EngineError::DecoderNotCreated;
            break;
        }
        // Decoders are made in order, so a count of 1 means that stream 0 has an owner and stream
        // 1 has none. The failure path relies on this to delete each stream exactly once.
        if (takeOwnership)
            ++streamsOwnedByDecoders;
        // Checked again on what the decoder itself reports, which also covers a header that gave
        // nothing.
        failure = resolveLayout(layout, made[d]->getChannelLayout(), made[d]->getNumChannels(), resolved);
        layouts[d] = resolved;
    }
    if (failure != EngineError::Success)
    {
        // Decoders made here go (with the streams they own); the streams no decoder took go too.
        made[0].reset();
        made[1].reset();
        if (takeOwnership)
        {
            if (streamsOwnedByDecoders == 0)
                destroyStreams(given[0], given[1]);
            else if (streamsOwnedByDecoders == 1 && given[1] != given[0])
                delete given[1];
        }
        return failure;
    }

    for (int d = 0; d < 2; ++d)
    {
        decks[d].decoder = std::move(made[d]);
        decks[d].layout = layouts[d];
    }
    // Deck 0's decoder answers for the rate, length and channel count of both decks.
    playback.setAsset(decks[0].decoder->getNativeSampleRate(), decks[0].decoder->getNumFrames());
    // Positions count engine samples (the decoders deliver the asset at the engine's rate): a loop is the
    // asset's length at that rate, counted exactly as the decoders count it.
    playback.setLoopLength(convertFrameCount(decks[0].decoder->getNumFrames(),
                                             decks[0].decoder->getNativeSampleRate(), engineSampleRate));
    const int channels = decks[0].decoder->getNumChannels();
    // Counts samples over all channels: 10 channels give 10 x 2048 = 20480. It is capped at the
    // queue's size because refill waits for room for a whole chunk, and a larger chunk would never
    // fit.
    const int total = std::min(channels * kChunkFrames, decks[0].queue->getQueueSize(decks[0].layout));
    transferBuffer.assign(static_cast<std::size_t>(std::max(total, 0)), 0.0f);
    decodeAheadPosition.store(0);
    lock.unlock();

    // Set last, since refill and render take an open file to have complete decks. The mutex is
    // released first, so the woken decoder thread need not wait for it.
    playback.setOpen(true);
    playback.wakeDecoderThread();
    return EngineError::Success;
}

EngineError SpatDecoderFileImpl::close()
{
    // Closing a file that is not open changes nothing, so callers need not test first.
    if (!playback.isOpen())
        return EngineError::Success;
    resyncPending.store(true);
    transport.setState(PlaybackStateStopped);

    // Keep the audio thread out of the decks while they are taken apart.
    renderBlocked.store(true);
    // Render raises its counter before it reads the flag, and here the flag is set before the
    // counter is read. So either render sees the flag and leaves, or this loop sees render and
    // waits.
    while (renderersInside.load() != 0)
        std::this_thread::yield();
    {
        // The flag above stops only render; the mutex is what stops a refill on the decoder
        // thread.
        std::lock_guard<std::mutex> lock(playback.refillMutex());
        for (Deck& deck : decks)
        {
            deck.decoder.reset();
            deck.queue->reset();
            deck.layout = kNoLayout;
        }
        // Registered again after the queues' reset, so the decks report to this file whatever the
        // reset did to their callbacks.
        attachDeckCallbacks();
        currentDeck.store(0);
        decks[0].queue->play();
        decks[1].queue->pause();
        // Undoes volumes left by a fade that was cut short, so that the next asset starts with
        // both decks at full gain.
        for (Deck& deck : decks)
            deck.queue->setVolume(1.0f, 0.0f, true);
        playback.clearSeekRequest();
        // A skip counted for the old asset's queue must not be applied to the next one.
        inBufferSkipPending.store(false);
        playback.clearBuffered();
    }
    playback.setAsset(0.0f, 0);
    playback.setPositionBase(0);
    decodeAheadPosition.store(0);
    playback.setOpen(false);
    // Render may enter again only now, when it finds the file marked as not open and leaves the
    // decks alone.
    renderBlocked.store(false);
    return EngineError::Success;
}

void SpatDecoderFileImpl::resetForPool()
{
    seekToMs(0.0f);
    resyncPending.store(true);
    transport.setState(PlaybackStateStopped);
    // This returns early when nothing is open, so the stop is also set above, and the deck index
    // and seek request are cleared again below.
    close();
    setSyncMode(0);
    setSyncIntervalMs(200.0);
    setFocusEnabled(false, true);
    // On the scale of SpatDecoderCommon a level of 1 is 1 x 24 - 24 = 0 dB, so off-focus sound is
    // not lowered.
    setFocusShape(1.0f, 90.0f);
    setFocusOrientation(QLQuat{});
    setVolume(1.0f, 0.0f, false);
    transport.clear();
    {
        std::lock_guard<std::mutex> lock(playback.refillMutex());
        currentDeck.store(0);
        playback.clearSeekRequest();
    }
    playback.setLooping(false);
    // The registration with the engine's events stays (a file handed out again reports its events).
    releaseEventCallback();
}

// ---------------------------------------------------------------------------------------------------
// Positions and seeking

std::uint64_t SpatDecoderFileImpl::playedSincePositionBase()
{
    // Counts the current deck alone. A swap sets the position base and then changes the current
    // deck, so base and count belong together.
    return decks[currentDeck.load()].queue->getNumSamplesDequeued();
}

double SpatDecoderFileImpl::getElapsedMs()
{
    // Engine-rate samples over the engine's rate.
    return playback.isOpen() ? AssetPlayback::samplesToMs(getElapsedSamples(), engineSampleRate) : 0.0;
}

float SpatDecoderFileImpl::getAssetDurationMs()
{
    // Native frames over the asset's rate.
    return AssetPlayback::samplesToMsFloat(getAssetDurationSamples(), playback.getAssetSampleRate());
}

// Takes a frame number at the asset's own rate, while the comparison below is in engine samples.
// With an asset at 44100 Hz and an engine at 48000 Hz, frame 44100 is 1000 ms, or about engine
// sample 48000.
EngineError SpatDecoderFileImpl::seekToSample(std::uint64_t sample)
{
    if (!playback.isOpen())
        return EngineError::NothingOpen;
    const double assetRate = playback.getAssetSampleRate();
    const double ms = assetRate > 0.0 ? static_cast<double>(sample) / (assetRate * 0.001) : 0.0;
    const auto target = static_cast<std::int64_t>(static_cast<double>(engineSampleRate) * 0.001 * ms);
    const auto elapsed = static_cast<std::int64_t>(getElapsedSamples());
    const auto aheadOfTarget = static_cast<std::int64_t>(decodeAheadPosition.load()) - target;
    const std::int64_t skip = target - elapsed;
    // Served from the buffer only when the current deck holds every skipped frame and the target lies
    // more than a block before what has been decoded.
    const int buffered = decks[currentDeck.load()].queue->getBufferedFrames();
    // Take a block of 512, a capacity of 8192, elapsed 47000, target 48000 and decoding at 50000:
    // the skip is 1000 and decoding is 2000 ahead, so with 1000 frames buffered no deck swap is
    // needed. A seek backwards gives a skip of 0 or less and needs the other deck, and so does any
    // seek while a swap is pending.
    if (skip > 0 && skip <= buffered && aheadOfTarget > blockSize && aheadOfTarget <= queueCapacity &&
        !playback.isSeekPending())
    {
        // The count is stored before the flag, so the audio thread finds the right count once it
        // sees the flag.
        inBufferSkipSamples.store(static_cast<int>(skip));
        inBufferSkipPending.store(true);
        inBufferSeeks.fetch_add(1);
        return EngineError::Success;
    }
    // Only recorded here; the next refill carries it out by a deck swap.
    playback.requestSeek(sample);
    return EngineError::Success;
}

// ---------------------------------------------------------------------------------------------------
// Sync, volume ramp, looping

void SpatDecoderFileImpl::setSyncMode(int mode)
{
    // Render follows the external clock only for mode 1; other values are kept but have no effect
    // there.
    syncMode.store(mode);
}
int SpatDecoderFileImpl::getSyncMode()
{
    return syncMode.load();
}
void SpatDecoderFileImpl::setExternalClockMs(double ms)
{
    // A negative value or one that is not a number suspends following, and the initial value is
    // negative.
    externalClockMs.store(ms);
}

void SpatDecoderFileImpl::setSyncIntervalMs(double ms)
{
    // At 48000 Hz, 200 ms becomes 9600 samples. A negative interval or one that is not a number
    // becomes 0, and the cap at 2.0e9 keeps the conversion within an int.
    const double samples =
        static_cast<double>(engineSampleRate) * 0.001 * std::max(std::isnan(ms) ? 0.0 : ms, 0.0);
    syncIntervalSamples.store(static_cast<int>(std::min(samples, 2.0e9)));
}

double SpatDecoderFileImpl::getSyncIntervalMs()
{
    if (!(engineSampleRate > 0.0f))
        return 0.0;
    return syncIntervalSamples.load() / (engineSampleRate * 0.001);
}

void SpatDecoderFileImpl::setSyncToleranceMs(double ms)
{
    // With a tolerance of 0 any deviation counts, as the test is for strictly greater.
    syncToleranceMs.store(std::max(std::isnan(ms) ? 0.0 : ms, 0.0));
}
double SpatDecoderFileImpl::getSyncToleranceMs()
{
    return syncToleranceMs.load();
}

bool SpatDecoderFileImpl::setVolumeRamp(float startGain, float targetGain, float rampMs)
{
    // The start gain is set with no ramp, so that the ramp to the target begins from it and not
    // from the present gain.
    for (int c = 0; c < kBusChannels; ++c)
        transport.gain(c).setTarget(std::max(startGain, 0.0f), 0, true);
    return setVolume(targetGain, rampMs, true);
}

void SpatDecoderFileImpl::setLooping(bool value)
{
    playback.setLooping(value);
}

// ---------------------------------------------------------------------------------------------------
// Engine side

void SpatDecoderFileImpl::onListenerPositionChanged(Vector3) {}

void SpatDecoderFileImpl::onListenerRotationChanged(QLQuat value)
{
    // Both decks must follow the listener, or the sound field would jump in direction at a deck
    // swap.
    for (Deck& deck : decks)
        deck.queue->onListenerRotationChanged(value);
}

// The listener's position and this value leave the sound unchanged.
void SpatDecoderFileImpl::onListenerFloatChanged(float) {}

int SpatDecoderFileImpl::getBusKind()
{
    return ambisonicOutput.load();
}

void SpatDecoderFileImpl::setAmbisonicOutput(bool ambisonic) noexcept
{
    // The file's bus kind and both decks change together, so what the decks render matches the bus
    // the engine picks.
    ambisonicOutput.store(ambisonic ? 1 : 0);
    for (Deck& deck : decks)
        deck.queue->setAmbisonicOutput(ambisonic);
}

void SpatDecoderFileImpl::setEventHandler(AsyncEventHandler* handler)
{
    SourceControls::setEventHandler(handler);
    for (Deck& deck : decks)
        deck.queue->setEventHandler(handler);
}

void SpatDecoderFileImpl::deckEvent(int event, void* user)
{
    // The decks' starvation reaches the file's own callback; their state changes are theirs alone.
    if (event == 0 || event == AssetEvent::starved)
        static_cast<SpatDecoderFileImpl*>(user)->transport.postEvent(event);
}

void SpatDecoderFileImpl::attachDeckCallbacks()
{
    for (Deck& deck : decks)
        deck.queue->setEventCallback(&SpatDecoderFileImpl::deckEvent, this);
}

void SpatDecoderFileImpl::decode()
{
    playback.refillOnDecoderThread([this] { refill(); });
}

// ---------------------------------------------------------------------------------------------------
// Refill (decoder thread, or the audio thread when decoding inline), under the refill mutex

bool SpatDecoderFileImpl::performDeckSwap()
{
    const int current = currentDeck.load();
    const int other = 1 - current;
    SpatDecoderQueueImpl& idle = *decks[other].queue;
    // The other deck may still be fading out after the last swap: it is touched only once paused.
    if (idle.getPlaybackState() != PlaybackStatePaused)
        return false;
    // Frames from before the seek are dropped first, so the deck starts with audio from the target
    // alone.
    idle.flushQueue();
    if (decks[other].decoder->seekToFrame(playback.getSeekTarget()) != EngineError::Success)
    {
        std::fprintf(stderr, "Failed to seek asset\n");
        // The request is given up, or each refill would try it again. The current deck plays on
        // and the idle one stays paused.
        return true;
    }
    // Cleared before the fades are asked for, so that the new fades are not wiped with whatever
    // was left.
    decks[0].queue->getTransport().clear();
    decks[1].queue->getTransport().clear();
    idle.playWithFade(kDeckFadeMs);
    // While the file is not playing nothing of the old deck is heard: it stops at once instead of fading
    // out later, when play resumes, from where the file stood.
    if (transport.getPlaybackState() == PlaybackStatePlaying)
        decks[current].queue->pauseWithFade(kDeckFadeMs);
    else
        decks[current].queue->pause();
    // Taken from the decoder after its seek, so the reported position starts where it landed, in
    // engine samples.
    playback.setPositionBase(decks[other].decoder->getPosition());
    currentDeck.store(other);
    decodeAheadPosition.store(decks[other].decoder->getPosition());
    deckSwaps.fetch_add(1);
    return true;
}

void SpatDecoderFileImpl::refill()
{
    // An empty transfer buffer would make the chunk 0, and the test for free space below would
    // then hold even for a full queue.
    if (!playback.isOpen() || transferBuffer.empty() || !decks[0].decoder || !decks[1].decoder)
        return;
    // Done before the filling, so the deck that takes over gets its first frames in this same
    // pass.
    if (playback.isSeekPending() && performDeckSwap())
        playback.clearSeekRequest();

    const int chunk = static_cast<int>(transferBuffer.size());
    // The old deck is filled too, since it still needs frames while it fades out after a swap.
    for (int d = 0; d < 2; ++d)
    {
        Deck& deck = decks[d];
        SpatDecoderQueueImpl& queue = *deck.queue;
        // Decodes only when a whole chunk fits, so no decoded samples are left over for the next
        // pass.
        while (queue.getFreeSpaceInQueue(deck.layout) >= chunk && !queue.getEndOfStream())
        {
            std::fill(transferBuffer.begin(), transferBuffer.end(), 0.0f);
            const auto n = static_cast<int>(deck.decoder->decode(transferBuffer.data(), chunk));
            // seekToSample compares its target with this position, so the idle deck must not
            // overwrite it.
            if (d == currentDeck.load())
                decodeAheadPosition.store(deck.decoder->getPosition());
            const bool atEnd = deck.decoder->isEndOfStream();
            // An end of decoding stops even a looping asset; the normal end of the stream stops it
            // only when looping is off.
            if (deck.decoder->isEndOfDecode() || (atEnd && !playback.isLooping()))
            {
                queue.setEndOfStream(true);
            }
            else if (atEnd)
            {
                queue.setEndOfStream(false);
                // Rewinds for the next chunk; the samples just decoded from the asset's end are
                // still queued below.
                deck.decoder->seekToFrame(0);
                // The idle deck's wraps are not heard: only the current deck's are reported.
                if (d == currentDeck.load())
                    transport.postEvent(AssetEvent::looped);
            }
            // Without this a decoder that delivers nothing, such as a looped asset with no frames,
            // would hold the loop while the queue has room.
            if (n <= 0)
                break;
            queue.enqueueData(transferBuffer.data(), n, deck.layout);
        }
    }

    if (!playback.isBuffered())
    {
        SpatDecoderQueueImpl& queue = *decks[currentDeck.load()].queue;
        const int room = queue.getFreeSpaceInQueue(decks[currentDeck.load()].layout);
        // An asset shorter than the queue counts as buffered once it is wholly decoded.
        if ((room < chunk || queue.getEndOfStream()) && playback.markBuffered())
            transport.postEvent(AssetEvent::buffered);
    }
}

// ---------------------------------------------------------------------------------------------------
// Render (audio thread)

void SpatDecoderFileImpl::returnToStart()
{
    seekToMs(0.0f);
    resyncPending.store(true);
}

// At 48000 Hz a block of 480 is 10 ms: with the clock at 1000 ms and 940 ms elapsed, the deviation
// is 10 + 1000 - 940 = 70 ms. That exceeds the default tolerance of 50, so a seek follows once the
// interval has also passed.
void SpatDecoderFileImpl::followExternalClock(int numSamples) noexcept
{
    const double ext = externalClockMs.load();
    if (std::isnan(ext) || ext < 0.0)
        return;
    const double blockMs = engineSampleRate > 0.0f ? numSamples / (engineSampleRate * 0.001) : 0.0;
    const double deviation = blockMs + ext - getElapsedMs();
    const bool due =
        samplesSinceSync >= syncIntervalSamples.load() && std::fabs(deviation) > syncToleranceMs.load();
    // After an open, a stop or the end, the first clock value other than 0 is followed at once,
    // without regard to interval or tolerance. A clock at 0 keeps the flag set for the value that
    // comes after it.
    if (resyncPending.load() && ext != 0.0)
    {
        resyncPending.store(false);
    }
    else if (!due)
    {
        samplesSinceSync += numSamples;
        return;
    }
    // A clock that stands still causes one seek, not one in every block.
    if (ext != lastSyncClockMs)
    {
        seekToMs(static_cast<float>(ext - blockMs));
        lastSyncClockMs = ext;
        samplesSinceSync = 0;
    }
    samplesSinceSync += numSamples;
}

// Moves the current deck forward by rendering the skipped frames into the tail rings. These are
// the frames that would have been heard next, so playing them out while the new position fades in
// hides the jump.
void SpatDecoderFileImpl::runInBufferSkip(int numSamples) noexcept
{
    int skip = inBufferSkipSamples.load();
    for (int c = 0; c < kBusChannels; ++c)
    {
        // A tail left from an earlier skip is dropped, as the ring serves one skip at a time.
        tailRings[static_cast<std::size_t>(c)]->reset();
        ChannelGainRamp& tail = *tailRamps[static_cast<std::size_t>(c)];
        // Set to full gain without a ramp first, so that the fade does not start from where an
        // earlier one ended.
        tail.setTarget(1.0f, 0, true);
        tail.setTarget(0.0f, std::max(queueCapacity, skip), true);
        ChannelGainRamp& fadeIn = *fadeInRamps[static_cast<std::size_t>(c)];
        fadeIn.setTarget(0.0f, 0, true);
        fadeIn.setTarget(1.0f, std::max(blockSize, skip), true);
    }
    SpatDecoderQueueImpl& queue = *decks[currentDeck.load()].queue;
    // Render gives the decks their rotation only after this call, and the skipped frames need the
    // present one as well.
    queue.setRotation(rotation.load());
    while (skip > 0)
    {
        // The mix buffer holds one block, so a skip of 1200 with blocks of 512 is done as 512, 512
        // and 176.
        const int m = std::min(skip, numSamples);
        mixBuffer.clear();
        queue.render(mixBuffer, m);
        int accepted = 0;
        for (int c = 0; c < kBusChannels; ++c)
            accepted = tailRings[static_cast<std::size_t>(c)]->write(mixBuffer.channels[c], m, 1, 1.0f);
        // A ring that takes no more would otherwise keep the audio thread in this loop.
        if (accepted <= 0)
            break;
        skip -= accepted;
    }
    inBufferSkipPending.store(false);
}

void SpatDecoderFileImpl::playOutTail(AudioBuffer<float>& bus, int numSamples) noexcept
{
    for (int c = 0; c < bus.numChannels && c < kBusChannels; ++c)
    {
        // The mix buffer serves as scratch space here, so this must run before render clears it
        // for the decks.
        float* scratch = mixBuffer.channels[c];
        // Gives fewer samples than asked near the tail's end and none when there is no tail, so
        // the ramp moves on only by what was read.
        const int m = tailRings[static_cast<std::size_t>(c)]->read(scratch, numSamples);
        if (m <= 0)
            continue;
        tailRamps[static_cast<std::size_t>(c)]->apply(scratch, m);
        float* out = bus.channels[c];
        for (int i = 0; i < m; ++i)
            out[i] += scratch[i];
    }
}

void SpatDecoderFileImpl::render(AudioBuffer<float>& bus, int numFrames)
{
    // The mix buffer was sized for blockSize samples, so frames beyond that are left untouched in
    // the bus.
    const int numSamples = std::min(numFrames, blockSize);
    if (numSamples <= 0)
        return;
    // Must come before the flag is read, or closing could miss this call and take the decks apart
    // under it. Each return from here on lowers the counter again, as closing waits for it to
    // reach 0.
    renderersInside.fetch_add(1);
    if (renderBlocked.load())
    {
        renderersInside.fetch_sub(1);
        return;
    }

    // Comes before the transport's state is read, so the rest of the block works with what it
    // brings about.
    transport.dispatch(numSamples);
    const bool open = playback.isOpen();
    if (open)
    {
        // The end of the stream is set when the last frames are queued, not when they are heard.
        // The asset counts as ended only once the free space equals the queue's size, so its tail
        // is not cut off.
        SpatDecoderQueueImpl& current = *decks[currentDeck.load()].queue;
        // A drained deck with a seek pending is about to be replaced: that is no end.
        if (current.getEndOfStream() && current.getFreeSpaceInQueue(0) == current.getQueueSize(0) &&
            transport.getPlaybackState() != PlaybackStateStopped && !playback.isSeekPending())
            endOfAsset();
        // A seek asked for while not playing (a stop or the end returns to the start) is done now, as the
        // decoder thread does it: the position is right at once, and play does not first hear the old
        // deck fade out from where it stopped.
        if (transport.getPlaybackState() != PlaybackStatePlaying && playback.decodesInline() &&
            playback.isSeekPending())
            playback.refillIfFree([this] { refill(); });
    }
    if (!open || transport.getPlaybackState() != PlaybackStatePlaying)
    {
        renderersInside.fetch_sub(1);
        return;
    }

    // Before the refill, so that a seek asked for by the clock can be carried out in this same
    // block when decoding is inline.
    if (syncMode.load() == 1)
        followExternalClock(numSamples);

    if (playback.decodesInline())
    {
        // The audio thread never waits for the mutex; while an open or close holds it the block goes
        // without a refill.
        playback.refillIfFree([this] { refill(); });
    }
    else
    {
        playback.wakeDecoderThread();
    }

    // After the refill and before the decks render, so the mix below already starts at the new
    // position.
    if (inBufferSkipPending.load())
        runInBufferSkip(numSamples);
    playOutTail(bus, numSamples);

    mixBuffer.clear();
    const QLQuat turn = rotation.load();
    // Both decks are summed because after a swap the old one is still fading out under the new
    // one.
    for (Deck& deck : decks)
    {
        deck.queue->setRotation(turn);
        deck.queue->render(mixBuffer, numSamples);
    }
    for (int c = 0; c < bus.numChannels && c < kBusChannels; ++c)
    {
        // Applied to the sum of the decks alone: the tail is already in the bus, so it is not
        // faded in with the new position.
        fadeInRamps[static_cast<std::size_t>(c)]->apply(mixBuffer.channels[c], numSamples);
        transport.gain(c).apply(mixBuffer.channels[c], numSamples);
    }
    filterBank.process(mixBuffer.channels, mixBuffer.channels, std::min(bus.numChannels, kBusChannels),
                       numSamples);
    // Added and not copied, as the bus already holds the tail and may hold other sources.
    bus.addFrom(mixBuffer, numSamples);
    // Lowered only after the last use of the decks and buffers, since closing may go ahead from
    // this point.
    renderersInside.fetch_sub(1);
}

} // namespace QLN
