#include "AudioObjectImpl.h"

#include "BusChannels.h"
#include "decoders/DecoderRegistry.h"
#include "engine/EngineExceptions.h"
#include "streams/OpenReadStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace QLN
{

namespace
{
constexpr int kMaxChannels = 2;
/** The converter refuses ratios outside [1/256, 256]. */
constexpr double kMinRatio = 1.0 / 256.0;
constexpr double kMaxRatio = 256.0;
/** Frames handed to the converter when the ring has run dry before the end of the asset: the block goes on
    with silence instead of telling the converter that its input has ended. */
constexpr int kSilentPullFrames = 64;

float clampFinite(float value, float lo, float hi, float fallback)
{
    return std::isnan(value) ? fallback : std::min(std::max(value, lo), hi);
}
} // namespace

AudioObjectImpl::AudioObjectImpl(float rate, int block, int capacity, const EngineClock& engineClock,
                                 void* platform)
    : AssetSourceControls(engineClock, rate, std::max(block, 1), kMaxChannels, PlaybackStateStopped,
                          kMaxChannels),
      queueCapacity(std::max(capacity, kChunkFrames)), engineSampleRate(rate), blockSize(std::max(block, 1)),
      interleavedBuffer(static_cast<std::size_t>(kMaxChannels * std::max(block, 1)), 0.0f),
      workBuffer(std::max(block, 1), kMaxChannels),
      resamplerInput(static_cast<std::size_t>(kMaxChannels * std::max(block, 1)), 0.0f),
      chunkBuffer(static_cast<std::size_t>(kMaxChannels * kChunkFrames), 0.0f), platformAssetSource(platform),
      clock(engineClock)
{
    CoreError err = CoreError::NoError;
    spatialiser =
        CreateSpatialiserUPtr(err, rate, blockSize, nullptr, PannerType::Ambisonic, PannerType::Ambisonic,
                              AmbisonicsFormat::AmbixThirdOrder, AmbisonicsFormat::AmbixThirdOrder);
    if (!spatialiser)
        throw EngineErrorException(EngineError::CoreNotInitialised, 55,
                                   "QLN::AudioObjectImpl::AudioObjectImpl");
    spatialiser->setDopplerEnabled(false);
    spatialiser->setRoomEnabled(false);
    const AttenuationProperties a = attenuation.load();
    spatialiser->setAttenuationProperties(a.minDistance, a.maxDistance, a.factor, a.flag);
    resetForPool();
}

AudioObjectImpl::~AudioObjectImpl()
{
    close();
}

// ---------------------------------------------------------------------------------------------------
// Render lock: the audio thread takes 0 -> 1 and gives up its block while a writer holds -1.

bool AudioObjectImpl::takeWriterLock() noexcept
{
    for (;;)
    {
        int expected = 0;
        if (renderLock.compare_exchange_weak(expected, -1))
            return true;
        if (expected == -1)
            return false; // another writer of this object: one thread at a time calls the writers
        std::this_thread::yield();
    }
}

void AudioObjectImpl::releaseWriterLock(bool taken) noexcept
{
    if (taken)
        renderLock.store(0);
}

// ---------------------------------------------------------------------------------------------------
// Transport

bool AudioObjectImpl::hasSomethingToPlay()
{
    return playback.isOpen() || callbackSet.load();
}

// ---------------------------------------------------------------------------------------------------
// Object3D

EngineError AudioObjectImpl::setPosition(const Vector3& value)
{
    previousPosition.store(position.load());
    position.store(value);
    return EngineError::Success;
}

Vector3 AudioObjectImpl::getPosition()
{
    return position.load();
}

EngineError AudioObjectImpl::setRotation(const QLQuat& value)
{
    if (!(value.x == value.y && value.y == value.z && value.z == value.w))
        rotation.store(value);
    return EngineError::Success;
}

QLQuat AudioObjectImpl::getRotation()
{
    return rotation.load();
}

// ---------------------------------------------------------------------------------------------------
// Volume

bool AudioObjectImpl::setVolume(float gain, float rampMs, bool finishRunningRamp)
{
    return SourceControls::setVolume(gain, std::isnan(rampMs) ? 0.0f : rampMs, finishRunningRamp);
}

// ---------------------------------------------------------------------------------------------------
// Sources

EngineError AudioObjectImpl::setAudioCallback(AudioObjectCallback fn, std::uint64_t channels, void* user)
{
    if (channels > static_cast<std::uint64_t>(kMaxChannels))
        return EngineError::TooManyChannels;
    close();
    const bool taken = takeWriterLock();
    // A callback without channels would have nothing to write into: it counts as no callback.
    const bool set = fn != nullptr && channels > 0;
    source.callback = set ? fn : nullptr;
    source.user = set ? user : nullptr;
    source.callbackChannels = set ? static_cast<int>(channels) : 0;
    callbackSet.store(set);
    playback.setLooping(false);
    releaseWriterLock(taken);
    return EngineError::Success;
}

EngineError AudioObjectImpl::open(const char* path)
{
    return open(path, AssetDescriptor{0, 0});
}

EngineError AudioObjectImpl::open(const char* path, AssetDescriptor descriptor)
{
    if (path == nullptr)
        return EngineError::FileOrStreamNotUsable;
    std::unique_ptr<IOStream> stream = openReadStream(path, descriptor, platformAssetSource);
    return open(stream.release(), true);
}

EngineError AudioObjectImpl::open(IOStream* stream, bool takeOwnership)
{
    auto fail = [&](EngineError code)
    {
        if (takeOwnership)
            delete stream;
        return code;
    };
    if (stream == nullptr || !stream->isValid())
        return fail(EngineError::FileOrStreamNotUsable);
    DecoderEntry entry;
    if (!findDecoderFor(*stream, entry))
        return fail(EngineError::DecoderNotCreated);
    if (entry.name == "qln")
        return fail(EngineError::NotSupported);

    if (callbackSet.load())
        setAudioCallback(nullptr, 0, nullptr);
    close();
    // The channel count the header gives is checked before the decoder sizes its buffers for it.
    StreamFormat format;
    if (DecoderRegistry::readFormat(entry, *stream, format) &&
        (format.channels < 1 || format.channels > kMaxChannels))
        return fail(EngineError::TooManyChannels);

    std::unique_lock<std::mutex> lock(playback.refillMutex());
    std::unique_ptr<AudioFormatDecoder> made;
    try
    {
        made.reset(entry.createFromStream(stream, takeOwnership, kChunkFrames, engineSampleRate));
    }
    catch (...)
    {
        made.reset();
    }
    if (!made)
    {
        // A decoder that could not be made leaves the stream to us.
        lock.unlock();
        return fail(EngineError::DecoderNotCreated);
    }
    const int channels = made->getNumChannels();
    if (channels < 1 || channels > kMaxChannels)
        return EngineError::TooManyChannels; // the decoder goes, with the stream it owns

    auto newRing = std::make_unique<ChannelRing>(channels * queueCapacity);
    auto newResampler = std::make_unique<SampleRateConverter>(channels, SampleRateConverter::kPolyphaseSinc,
                                                              [this](float** data) { return pull(data); });

    const bool taken = takeWriterLock();
    source.callback = nullptr;
    source.user = nullptr;
    source.callbackChannels = 0;
    source.assetChannels = channels;
    callbackSet.store(false);
    decoder = std::move(made);
    playback.setAsset(decoder->getNativeSampleRate(), decoder->getNumFrames());
    numChannels.store(channels);
    ring = std::move(newRing);
    resampler = std::move(newResampler);
    endOfStream.store(false);
    playback.clearSeekRequest();
    discardPending.store(false);
    playback.setPositionBase(0);
    samplesPlayed.store(0);
    playback.clearBuffered();
    releaseWriterLock(taken);
    lock.unlock();

    playback.setOpen(true);
    playback.wakeDecoderThread();
    return EngineError::Success;
}

EngineError AudioObjectImpl::close()
{
    if (!playback.isOpen())
        return EngineError::Success;
    transport.setState(PlaybackStateStopped);
    std::lock_guard<std::mutex> lock(playback.refillMutex());
    playback.setOpen(false);
    // The length stays: the decoder stays until the next open.
    playback.setAsset(0.0f, playback.getAssetFrames());
    numChannels.store(0);
    samplesPlayed.store(0);
    playback.setPositionBase(0);
    playback.clearBuffered();
    return EngineError::Success;
}

void AudioObjectImpl::resetForPool()
{
    endOfStream.store(false);
    playback.setLooping(false);
    seekToMs(0.0f);
    transport.setState(PlaybackStateStopped);
    close();
    setPosition(Vector3{0.0f, 0.0f, 1.0f});
    transport.clear();
    setVolume(1.0f, 0.0f, false);
    objectScale.store(1.0f);
    releaseEventCallback();
    // The engine calls this between blocks only (the pool keeps the audio thread out), so the commands
    // still waiting can run here; they only hand the stored attenuation to the spatialiser.
    commandRing.runAll();
}

// ---------------------------------------------------------------------------------------------------
// Positions and seeking

EngineError AudioObjectImpl::seekToSample(std::uint64_t sample)
{
    if (!playback.isOpen())
        return EngineError::NothingOpen;
    playback.requestSeek(std::min<std::uint64_t>(sample, INT64_MAX));
    return EngineError::Success;
}

std::uint64_t AudioObjectImpl::playedSincePositionBase()
{
    return static_cast<std::uint64_t>(samplesPlayed.load());
}

double AudioObjectImpl::getElapsedMs()
{
    // Over the asset's rate (the elapsed count adds engine-rate frames to the asset-rate base).
    return playback.isOpen() ? AssetPlayback::samplesToMs(getElapsedSamples(), playback.getAssetSampleRate())
                             : 0.0;
}

float AudioObjectImpl::getAssetDurationMs()
{
    // Native frames over the engine's rate.
    return playback.isOpen() ? AssetPlayback::samplesToMsFloat(getAssetDurationSamples(), engineSampleRate)
                             : 0.0f;
}

// ---------------------------------------------------------------------------------------------------
// Settings

void AudioObjectImpl::setSpatialised(bool value)
{
    spatialised.store(value);
    outputMode.store(value ? 1 : 2);
}

bool AudioObjectImpl::isSpatialised()
{
    return spatialised.load();
}

bool AudioObjectImpl::setLooping(bool value)
{
    if (callbackSet.load())
    {
        playback.setLooping(false);
        return false;
    }
    playback.setLooping(value);
    return true;
}

void AudioObjectImpl::setAttenuationMode(int mode)
{
    attenuationMode.store(mode);
}
int AudioObjectImpl::getAttenuationMode()
{
    return attenuationMode.load();
}

bool AudioObjectImpl::setAttenuationProperties(const AttenuationProperties& properties)
{
    attenuation.store(properties);
    return commandRing.push(
        [this]
        {
            const AttenuationProperties a = attenuation.load();
            spatialiser->setAttenuationProperties(a.minDistance, a.maxDistance, a.factor, a.flag);
        });
}

AttenuationProperties AudioObjectImpl::getAttenuationProperties()
{
    return attenuation.load();
}

void AudioObjectImpl::setSpatialiserFlag(bool flag)
{
    spatialiserFlag.store(flag);
}
bool AudioObjectImpl::getSpatialiserFlag()
{
    return spatialiserFlag.load();
}

void AudioObjectImpl::setDirectivity(DirectivityProperties value)
{
    const DirectivityProperties current = directivity.load();
    if (value.level == current.level && value.angleDeg == current.angleDeg)
        return;
    directivity.store({clampFinite(value.level, 0.0f, 1.0f, current.level),
                       clampFinite(value.angleDeg, 0.0f, 359.0f, current.angleDeg)});
}

DirectivityProperties AudioObjectImpl::getDirectivity()
{
    return directivity.load();
}

void AudioObjectImpl::setPlaybackRate(float rate)
{
    playbackRate.store(clampFinite(rate, 0.001f, 4.0f, playbackRate.load()));
}

float AudioObjectImpl::getPlaybackRate()
{
    return playbackRate.load();
}

// ---------------------------------------------------------------------------------------------------
// Engine side

void AudioObjectImpl::onListenerPositionChanged(Vector3 value)
{
    listenerPosition.store(value);
}
void AudioObjectImpl::onListenerRotationChanged(QLQuat value)
{
    listenerRotation.store(value);
}
void AudioObjectImpl::onListenerFloatChanged(float value)
{
    objectScale.store(value);
}

int AudioObjectImpl::getBusKind()
{
    return outputMode.load();
}

void AudioObjectImpl::decode()
{
    playback.refillOnDecoderThread([this] { refill(false); });
}

// ---------------------------------------------------------------------------------------------------
// Refill (decoder thread, or the audio thread when decoding inline), under the refill mutex

void AudioObjectImpl::dropRingAndConverter() noexcept
{
    ring->read(nullptr, ring->fill());
    resampler->reset();
    samplesPlayed.store(0);
}

void AudioObjectImpl::refill(bool onAudioThread) noexcept
{
    if (!playback.isOpen() || !decoder || !ring)
        return;
    const int channels = decoder->getNumChannels();
    if (playback.isSeekPending())
    {
        endOfStream.store(false);
        const std::uint64_t target = playback.getSeekTarget();
        if (decoder->seekToFrame(target) != EngineError::Success)
            std::fprintf(stderr, "Failed to seek asset\n");
        else
            playback.setPositionBase(target);
        playback.clearSeekRequest();
        // The ring's reader drops the old data and the converter's history; on the audio thread that is us.
        if (onAudioThread)
            dropRingAndConverter();
        else
            discardPending.store(true);
    }
    if (discardPending.load())
        return;

    const int chunk = channels * kChunkFrames;
    while (ring->freeSpace() >= chunk && !endOfStream.load())
    {
        std::fill(chunkBuffer.begin(), chunkBuffer.begin() + chunk, 0.0f);
        const auto n = static_cast<int>(decoder->decode(chunkBuffer.data(), chunk));
        endOfStream.store(decoder->isEndOfStream() || decoder->isEndOfDecode());
        if (n <= 0)
            break;
        ring->write(chunkBuffer.data(), n - n % channels, 1, 1.0f);
    }
    // Looping: back to the start; an empty asset does not loop (it would wrap on every step).
    if (playback.isLooping() && endOfStream.load() && playback.getAssetFrames() > 0)
    {
        // The seek target is left alone: it may hold a seek a control thread is asking for right now.
        if (decoder->seekToFrame(0) != EngineError::Success)
        {
            std::fprintf(stderr, "Failed to seek asset\n");
        }
        else
        {
            endOfStream.store(false);
            transport.postEvent(AssetEvent::looped);
        }
    }
    if (!playback.isBuffered() && (ring->freeSpace() < chunk || endOfStream.load()) &&
        playback.markBuffered())
        transport.postEvent(AssetEvent::buffered);
}

// ---------------------------------------------------------------------------------------------------
// Audio thread

long AudioObjectImpl::pull(float** data) noexcept
{
    const int channels = source.assetChannels;
    if (playback.decodesInline())
    {
        // A seek waiting here is done at the start of the next block, outside the converter.
        playback.refillIfFree(
            [this]
            {
                if (!playback.isSeekPending())
                    refill(true);
            });
    }
    else
    {
        playback.wakeDecoderThread();
    }
    *data = resamplerInput.data();
    const int got = ring->read(resamplerInput.data(), channels * blockSize);
    if (got > 0)
        return got / channels;
    if (endOfStream.load() && !playback.isSeekPending())
        return 0;
    // Run dry while the asset goes on: silence rather than an end of input, which the converter would
    // keep for good.
    starved = true;
    std::fill(resamplerInput.begin(), resamplerInput.begin() + channels * kSilentPullFrames, 0.0f);
    return kSilentPullFrames;
}

bool AudioObjectImpl::produce(int n, bool spatial) noexcept
{
    const Source current = source;
    const bool open = playback.isOpen() && ring != nullptr;
    if (current.callback == nullptr)
    {
        if (!open)
            return false;
        if (discardPending.load())
        {
            dropRingAndConverter();
            discardPending.store(false);
            playback.wakeDecoderThread();
        }
        if (playback.decodesInline() && playback.isSeekPending())
            playback.refillIfFree([this] { refill(true); });
        if (ring->fill() == 0 && endOfStream.load() && !playback.isSeekPending() &&
            transport.getPlaybackState() != PlaybackStateStopped)
        {
            endOfAsset();
            return false;
        }
    }
    if (transport.getPlaybackState() != PlaybackStatePlaying)
        return false;

    float* left = workBuffer.channels[0];
    float* right = workBuffer.channels[1];
    const auto bytes = sizeof(float) * static_cast<std::size_t>(n);
    if (current.callback != nullptr)
    {
        if (current.callbackChannels == 2)
        {
            current.callback(interleavedBuffer.data(), n, 2, current.user);
            for (int i = 0; i < n; ++i)
            {
                left[i] = interleavedBuffer[static_cast<std::size_t>(2 * i)];
                right[i] = interleavedBuffer[static_cast<std::size_t>(2 * i + 1)];
            }
        }
        else
        {
            current.callback(left, n, 1, current.user);
            // A spatialised mono source is read from its first channel only.
            workBuffer.ops.scale(left, kMonoGain, left, static_cast<std::size_t>(n));
            if (!spatial)
                std::memcpy(right, left, bytes);
        }
        samplesPlayed.fetch_add(n);
        return true;
    }

    const int channels = current.assetChannels;
    const double ratio = 1.0 / static_cast<double>(playbackRate.load());
    resampler->setRatio(std::min(std::max(ratio, kMinRatio), kMaxRatio));
    starved = false;
    const auto got = static_cast<int>(resampler->readFromCallback(
        interleavedBuffer.data(), static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(n)));
    const int frames = got / channels;
    // What did not arrive is silence, not the last block again.
    std::memset(left, 0, bytes);
    std::memset(right, 0, bytes);
    if (channels == 2)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[i] = interleavedBuffer[static_cast<std::size_t>(2 * i)];
            right[i] = interleavedBuffer[static_cast<std::size_t>(2 * i + 1)];
        }
    }
    else
    {
        for (int i = 0; i < frames; ++i)
            right[i] = left[i] = interleavedBuffer[static_cast<std::size_t>(i)] * kMonoGain;
    }
    if (starved || (frames < n && !endOfStream.load()))
        transport.postEvent(AssetEvent::starved);
    samplesPlayed.fetch_add(frames);
    return true;
}

void AudioObjectImpl::spatialise(int n) noexcept
{
    const int mode = attenuationMode.load();
    spatialiser->setAttenuationMode(mode == 1 ? 1 : mode == 2 ? 2 : 0);
    spatialiser->setAuxFlag(spatialiserFlag.load());
    const DirectivityProperties d = directivity.load();
    spatialiser->setDirectivity(rotation.load(), d.level, d.angleDeg);
    const float scale = objectScale.load();
    spatialiser->setListenerWorldScale(scale != 0.0f ? 1.0f / scale : 1.0f);
    spatialiser->setListenerPosition(listenerPosition.load());
    spatialiser->setListenerRotation(listenerRotation.load());
    spatialiser->setPosition(position.load());
    // A stereo source is heard as the mix of its two channels.
    const Source current = source;
    const int channels = current.callback != nullptr ? current.callbackChannels : current.assetChannels;
    spatialiser->process(workBuffer, workBuffer, channels, n, channels == 2 ? 100 : 0);
}

void AudioObjectImpl::mixInto(AudioBuffer<float>& bus, int n, bool spatial) noexcept
{
    if (spatial)
    {
        // Straight into the bus's ambisonic field (render() passes only the ambisonic bus here).
        spatialiser->addPanners(workBuffer, bus, n);
        const AuxSend::Ramp send = aux.nextBlock(n);
        if (send.active && bus.numChannels > BusChannels::kAuxMono)
        {
            float* out = bus.channels[BusChannels::kAuxMono];
            const float* in = workBuffer.channels[0];
            for (int i = 0; i < n; ++i)
                out[i] += in[i] * send.gainAt(i);
        }
        return;
    }
    for (int c = 0; c < std::min(bus.numChannels, kMaxChannels); ++c)
        bus.ops.add(bus.channels[c], workBuffer.channels[c], bus.channels[c], static_cast<std::size_t>(n));
    aux.skipBlock();
}

void AudioObjectImpl::render(AudioBuffer<float>& bus, int numFrames)
{
    const int n = std::min(numFrames, blockSize);
    if (n <= 0)
        return;
    // The engine hands the bus of the object's kind; a switch between its passes is taken up next block.
    const bool toAmbisonicBus = bus.numChannels == BusChannels::kAmbisonicBus;
    // One reading of the switch for the whole block: produce() writes only what this pass reads.
    const bool spatial = spatialised.load();
    if (spatial != toAmbisonicBus)
        return;

    transport.dispatch(n);
    int expected = 0;
    const bool taken = renderLock.compare_exchange_strong(expected, 1);
    if (!taken && expected == -1)
        return;

    commandRing.runAll();
    if (produce(n, spatial))
    {
        // Spatialised, only the source's own channels are read (the mono source, or the two channels
        // that are mixed): the other channels' gains move on without touching their samples.
        const Source current = source;
        const int sourceChannels =
            current.callback != nullptr ? current.callbackChannels : current.assetChannels;
        const int gained = spatial ? (sourceChannels == 2 ? 2 : 1) : kMaxChannels;
        for (int c = 0; c < kMaxChannels; ++c)
        {
            if (c < gained)
                transport.gain(c).apply(workBuffer.channels[c], n);
            else
                transport.gain(c).skip(n);
        }
        filterBank.process(workBuffer.channels, workBuffer.channels, spatial ? 1 : kMaxChannels, n);
        if (spatial)
            spatialise(n);
        mixInto(bus, n, spatial);
    }
    if (taken)
        renderLock.store(0);
}

} // namespace QLN
