/*
 * Mixes the sources in use into stereo blocks and hands out those sources from fixed pools. The
 * output device or getAudioMix calls renderBlock, which runs mix and interleaves the result. mix
 * applies the listener, runs queued commands, renders sources into the bus of their kind, folds
 * the buses down to stereo, then applies aux, meter and master gain. Listener, gain and tone calls
 * store atomics or push commands that the audio thread picks up at a later block. A worker thread
 * may decode files and objects alongside. Destruction locks rendering out before it frees what a
 * block uses.
 */
#include "AudioEngineImpl.h"

#include "BusChannels.h"
#include "DenormalGuard.h"
#include "TransportEventHandler.h"
#include "assets/AudioAssetManagerImpl.h"
#include "dsp/EngineMath.h"
#include "engine/EngineExceptions.h"
#include "platform/Clock.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AudioListener.h"
#include "renderer/LoudnessMeter.h"
#include "renderer/SharedData.h"
#include "renderer/SpeakerArray.h"
#include "utils/PeriodicWorker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace QLN
{

namespace
{
constexpr int kOutputChannels = BusChannels::kOutput;
constexpr int kSpeakerBusChannels = BusChannels::kSpeakerBus;
constexpr int kAmbisonicBusChannels = BusChannels::kAmbisonicBus;
constexpr int kHeadLockedSpeakerChannel = BusChannels::kHeadLockedSpeaker;
constexpr int kHeadLockedAmbisonicChannel = BusChannels::kHeadLockedAmbisonic;
constexpr int kAuxLeftChannel = BusChannels::kAuxLeft;
constexpr int kAuxRightChannel = BusChannels::kAuxRight;
constexpr int kAuxMonoChannel = BusChannels::kAuxMono;
constexpr std::int64_t kDecoderIdleWaitMs = 3600000;
constexpr int kEngineOverrunEvent = 0;
constexpr int kDeviceStoppedEvent = 7;
bool isFinite(const QLQuat& q) noexcept
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void requireCore(CoreError err, int line)
{
    if (err != CoreError::NoError)
        throw FileException(line, "QLN::AudioEngineImpl::setupCore");
}
} // namespace

AudioEngineImpl::AudioEngineImpl(const AudioEngineSettings& given, EngineParts engineParts)
    : settings(given), parts(std::move(engineParts))
{
    events = std::make_unique<AsyncEventHandler>();
    events->registerClient(&engineClient);

    sampleRate =
        settings.sampleRate > 0.0f && std::isfinite(settings.sampleRate) ? settings.sampleRate : 44100.0f;
    bufferSize = settings.bufferSize >= 1 ? settings.bufferSize : 1024;
    noDevice = settings.deviceType == 2;
    const std::string deviceName =
        settings.deviceType == 1 && settings.deviceName != nullptr ? settings.deviceName : "";
    // The record is not referred to after creation: the name lives on in the device.
    settings.deviceName = nullptr;

    if (!noDevice)
    {
        if (!parts.openDevice)
            throw AudioDeviceFailedException(__LINE__, "QLN::AudioEngineImpl::AudioEngineImpl");
        // The callback reaches renderBlock, which uses the buses, pools and ramps made further
        // down, so the device must not ask for blocks before the constructor has finished.
        device = parts.openDevice(
            sampleRate, bufferSize, kOutputChannels,
            [this](InterleavedBlock& block, int frames) { return renderBlock(block, frames); }, deviceName,
            settings.deviceOption);
        // The device has the last word on rate and block size. Both are read back here, before
        // setupCore, the pools and the buses, because those are built from them: a request for
        // 48000 on a device that runs at 44100 gives an engine at 44100.
        sampleRate = device->getSampleRate();
        bufferSize = device->getBufferSize();
        if (parts.watchDevice)
            parts.watchDevice(*device, [this](EngineError code) { onDeviceFailure(code); });
    }

    setupCore();

    // The worker is made before the pools because the sources receive its pointer through the
    // context. Until running is set, decoderStep returns without touching the pools. When the
    // settings ask for neither files nor objects there is no worker, and a file handed out is told
    // to decode on the audio thread.
    if (settings.useDecoderThread && (settings.numSpatDecoderFiles > 0 || settings.numAudioObjects > 0))
        decoderThread = std::make_unique<PeriodicWorker>(
            "QLN: Decoder", [this] { decoderStep(); }, kDecoderIdleWaitMs, false);

    renderMode = settings.renderMode;

    SourceContext context;
    context.engine = this;
    context.sampleRate = sampleRate;
    context.bufferSize = bufferSize;
    context.queueCapacity = settings.queueCapacity;
    context.speakerConfiguration = speakerConfiguration;
    context.clock = &clock;
    context.decoderThread = decoderThread.get();
    context.platformAssetSource = settings.platformAssetSource;
    context.ambisonic = renderMode == 1;
    queues = makePool(std::max(1, settings.numSpatDecoderQueues), parts.queues, context);
    files = makePool(std::max(1, settings.numSpatDecoderFiles), parts.files, context);
    objects = makePool(std::max(0, settings.numAudioObjects), parts.objects, context);
    virtualizers = makePool(settings.numSpeakersVirtualizers, parts.virtualizers, context);

    // Set only once the files and objects pools are stored, since decoderStep walks both from
    // another thread as soon as this is true.
    running.store(true);

    outputBus = std::make_unique<AudioBuffer<float>>(bufferSize, kOutputChannels);
    speakerBus = std::make_unique<AudioBuffer<float>>(bufferSize, kSpeakerBusChannels);
    ambisonicBus = std::make_unique<AudioBuffer<float>>(bufferSize, kAmbisonicBusChannels);
    directBus = std::make_unique<AudioBuffer<float>>(bufferSize, kOutputChannels);
    binauralScratch = std::make_unique<AudioBuffer<float>>(bufferSize, kOutputChannels);
    for (auto& ramp : masterRamps)
        ramp = std::make_unique<ChannelGainRamp>(bufferSize);
    clock.setRate(sampleRate);
    auxReverb = std::make_unique<AuxReverb>(sampleRate, bufferSize);
    tonePhaseStep.store(kTwoPi * 440.0 / sampleRate);
    toneAmplitude.store(0.5f);

    assetManager = settings.assetManager;
    if (assetManager == nullptr)
    {
        AudioAssetManager* made = nullptr;
        const EngineError created = QLN_CreateAudioAssetManager(&made);
        if (created != EngineError::Success)
            throw EngineErrorException(created, __LINE__, "QLN::AudioEngineImpl::AudioEngineImpl");
        ownAssetManager.reset(made);
        assetManager = made;
    }
    if (auto* impl = dynamic_cast<AudioAssetManagerImpl*>(assetManager))
        impl->setPlatformAssetSource(settings.platformAssetSource);

    std::fprintf(stderr, "Initialised Auralith: v%d.%d.%d-%s %.1f %d \n", 1, 7, 0, "778ae9336065+",
                 static_cast<double>(sampleRate), bufferSize);
}

void AudioEngineImpl::setupCore()
{
    speakerConfiguration = 1;
    CoreError err = CoreError::NoError;
    // Only render mode 0 builds the shared data and the speaker array; otherwise speakerArray
    // stays null, which is why applyListener, mix and setVirtualSpeakerPosition test it. The
    // listener and the binaural renderer are built in every mode.
    if (settings.renderMode == 0)
    {
        sharedData = CreateSharedDataUPtr(err, sampleRate, SharedData::HrtfType::StandardFullRate);
        requireCore(err, 789);
        speakerArray =
            CreateSpeakerArrayUPtr(err, sampleRate, bufferSize, 1.0f, sharedData.get(),
                                   SpeakerConfiguration::Points29, PannerType::HrtfStandard, false, false);
        requireCore(err, 804);
        speakerArray->setAttenuationProperties(0.3f, 4.0f, 1.5f);
        Vector3 centre;
        speakerArray->setListenerPosition(centre);
    }
    audioListener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
    requireCore(err, 821);
    binauralRenderer =
        CreateAmbiBinauralRendererUptr(err, sampleRate, bufferSize, AmbisonicsFormat::AmbixThirdOrder);
    requireCore(err, 825);
}

// The pool gets its sources through kind.make, then each one is probed with dynamic_cast for
// further interfaces: MixObject for rendering and decoding, TransportEventHandler for the event
// queue, Listener for pose and scale changes. A source without a MixObject side is stored with a
// null pointer, so the loops that render or decode must test it.
template <typename T>
std::unique_ptr<SourcePool<T>> AudioEngineImpl::makePool(int size, const SourceKind<T>& kind,
                                                         const SourceContext& context)
{
    typename SourcePool<T>::Factory factory;
    // The factory holds kind and context by reference, and context is a local of the constructor,
    // so it must not be called once construction is over.
    if (kind.make)
        factory = [&](int index) { return kind.make(context, index); };
    auto pool = std::make_unique<SourcePool<T>>(size, factory, kind.reset);
    for (int i = 0; i < pool->size(); ++i)
    {
        T* source = pool->at(i);
        pool->setMixObject(i, dynamic_cast<MixObject*>(source));
        if (auto* handlerSide = dynamic_cast<TransportEventHandler*>(source))
            handlerSide->setEventHandler(events.get());
        // The list also takes in sources that are not handed out yet, so a source learns of
        // listener changes before anyone acquires it. The pointers are plain and must not be used
        // after the pools are gone.
        if (auto* listener = dynamic_cast<Listener*>(source))
            listeners.push_back(listener);
    }
    return pool;
}

// Stops what does the work first (device, running block, decoder worker), then frees what they
// used. Virtualizers go before the objects they play through, the pools before events, whose
// pointer the sources hold, and the speaker array before the shared data it was given.
AudioEngineImpl::~AudioEngineImpl()
{
    if (device)
    {
        device->stop();
        device->stopInput();
    }
    // Wait for a block in progress, then keep every later one out.
    for (;;)
    {
        int expected = 0;
        // An idle guard goes from 0 to -2 and the loop ends. While a block runs the guard is 1, so
        // the exchange fails and the loop yields until renderBlock puts it back to 0. After -2,
        // renderBlock returns without mixing.
        if (renderGuard.compare_exchange_strong(expected, -2) || expected == -2)
            break;
        std::this_thread::yield();
    }
    running.store(false);
    decoderThread.reset();
    virtualizers.reset();
    queues.reset();
    objects.reset();
    files.reset();
    std::fprintf(stderr, "Auralith: Destroyed \n");
    binauralRenderer.reset();
    events.reset();
    auxReverb.reset();
    listeners.clear();
    outputBus.reset();
    speakerBus.reset();
    ambisonicBus.reset();
    directBus.reset();
    binauralScratch.reset();
    device.reset();
    audioListener.reset();
    speakerArray.reset();
    sharedData.reset();
    meter.store(nullptr);
    meterOwner.reset();
}

// ---------------------------------------------------------------------------------------------------
// Rendering

EngineError AudioEngineImpl::renderBlock(InterleavedBlock& block, int numFrames) noexcept
{
    int expected = 0;
    // The guard is 0 when idle, 1 while a block runs and -2 after shutdown. On failure the
    // exchange writes the value it found into expected, so the next test tells a running block
    // from a shut-down engine.
    const bool owner = renderGuard.compare_exchange_strong(expected, 1);
    if (!owner && expected != 1)
        return EngineError::Success; // shut down
    DenormalGuard flushDenormals;

    // Clamped to the size of the buses: with a buffer size of 1024, a request for 1500 frames
    // mixes 1024. getAudioMix splits longer requests itself.
    const int n = std::min(std::max(numFrames, 0), bufferSize);
    mix(n);

    const MixCallbacks callbacks = mixCallbacks.load();
    // The planar callback runs before interleaving, so changes it makes to the channels are heard.
    // The interleaved one further down runs last and sees the test tone as well.
    if (callbacks.planar != nullptr)
        callbacks.planar(outputBus->channels, kOutputChannels, n, callbacks.user);

    const float* left = outputBus->channels[0];
    const float* right = outputBus->channels[1];
    // numSamples counts both channels, hence the halving: 2048 samples hold 1024 frames. Fewer
    // than two channels give zero frames.
    const int frames = std::min(n, block.numChannels >= 2 ? block.numSamples / 2 : 0);
    for (int i = 0; i < frames; ++i)
    {
        block.data[2 * i] = left[i];
        block.data[2 * i + 1] = right[i];
    }
    // The tone overwrites the mix and comes after the master gain, so volume and mute do not
    // affect it.
    if (toneEnabled.load())
        writeTestTone(block);

    if (callbacks.interleaved != nullptr)
        callbacks.interleaved(block.data, block.numChannels, block.numFrames, callbacks.user);

    // Only the call that moved the guard from 0 to 1 moves it back. One that found 1 on entry
    // leaves it, as the first may still be rendering.
    if (owner)
    {
        expected = 1;
        renderGuard.compare_exchange_strong(expected, 0);
    }
    return EngineError::Success;
}

void AudioEngineImpl::writeTestTone(InterleavedBlock& block) noexcept
{
    // tonePhase is changed only while rendering; setTestTone asks for a restart through this flag,
    // which exchange reads and clears in one step.
    if (toneRestart.exchange(false))
        tonePhase = 0.0;
    const double step = tonePhaseStep.load();
    const float amplitude = toneAmplitude.load();
    for (int i = 0; i + 1 < block.numSamples; i += 2)
    {
        const float value = static_cast<float>(std::sin(tonePhase)) * amplitude;
        // Wrapped at a whole period, so that the phase keeps its precision.
        tonePhase = std::fmod(tonePhase + step, kTwoPi);
        if (tonePhase < 0.0)
            tonePhase += kTwoPi;
        block.data[i] = value;
        block.data[i + 1] = value;
    }
}

void AudioEngineImpl::applyListener() noexcept
{
    const QLQuat requested = requestedRotation.load();
    // The listener is touched only when the rotation changed. appliedRotation is what the
    // rotation, forward and up getters report, so a new rotation shows there after the next block,
    // not at once.
    if (requested != lastAppliedRotation)
    {
        lastAppliedRotation = requested;
        audioListener->setRotation(requested);
        appliedRotation.store(requested);
    }
    if (renderMode == 0 && speakerArray)
    {
        appliedListenerPosition = listenerPosition.load();
        appliedVirtualSpeakerPosition = virtualSpeakerPosition.load();
        // The array takes the listener's place relative to the virtual speakers: a listener at (1,
        // 0, 2) and speakers at (0, 0, 2) give (1, 0, 0). When disabled, the array gets the zero
        // vector wherever the listener moves.
        Vector3 relative = virtualSpeakerEnabled.load()
                               ? appliedListenerPosition - appliedVirtualSpeakerPosition
                               : Vector3{};
        speakerArray->setListenerPosition(relative);
    }
}

void AudioEngineImpl::mix(int n) noexcept
{
    applyListener();
    // Commands run here, before any rendering, so that the master ramps are changed by the thread
    // that also applies them.
    commands.runAll();

    // The time the block lasts when played: 1024 frames at 44100 give about 23.2 ms. Taking that
    // long or longer to mix counts as an overrun at the end.
    const double budgetMs = sampleRate > 0.0f ? n / (sampleRate * 0.001) : 0.0;
    const std::int64_t startNs = Platform::monotonicNanoseconds();

    outputBus->clear();
    speakerBus->clear();
    ambisonicBus->clear();
    directBus->clear();

    // Virtualizers play through audio objects, so their block is prepared before the objects
    // render and finished after.
    if (parts.prepareVirtualizerBlock)
        virtualizers->forEachInUse([&](SpeakersVirtualizer* v, MixObject*)
                                   { parts.prepareVirtualizerBlock(v, n); });

    // Makes a visitor that renders only the sources whose bus kind matches the given bus: 1
    // ambisonic, 0 speaker, 2 direct. A pool is therefore walked once for each kind it can feed,
    // and sources of another kind are passed over in that walk.
    auto renderInto = [n](AudioBuffer<float>& bus, int kind)
    {
        return [&bus, kind, n](auto*, MixObject* source)
        {
            if (source != nullptr && source->getBusKind() == kind)
                source->render(bus, n);
        };
    };
    queues->forEachInUse(renderInto(*ambisonicBus, 1));
    files->forEachInUse(renderInto(*ambisonicBus, 1));
    objects->forEachInUse(renderInto(*ambisonicBus, 1));
    queues->forEachInUse(renderInto(*speakerBus, 0));
    files->forEachInUse(renderInto(*speakerBus, 0));
    objects->forEachInUse(renderInto(*speakerBus, 0));
    objects->forEachInUse(renderInto(*directBus, 2));

    if (renderMode == 0)
    {
        if (speakerArray)
        {
            speakerArray->process(*speakerBus, *binauralScratch, n);
            outputBus->addFrom(*binauralScratch, n);
        }
        outputBus->addRange(*speakerBus, kHeadLockedSpeakerChannel, kOutputChannels, n);
    }
    else if (renderMode == 1)
    {
        const float* w = ambisonicBus->channels[0];
        const bool silent = std::all_of(w, w + std::max(n, 0), [](float x) { return x == 0.0f; });
        if (silent)
            silentBlocks.fetch_add(1);
        else
            silentBlocks.store(0);
        // The count is 0 after a sounding block and 1 after the first silent one, and both are
        // still rendered, which lets one block of zeros follow the sound through the renderer.
        // From the second silent block in a row on, the work is skipped.
        if (silentBlocks.load() <= 1)
        {
            binauralRenderer->process(*ambisonicBus, *binauralScratch, n);
            outputBus->addFrom(*binauralScratch, n);
            binauralRenders.fetch_add(1);
        }
        outputBus->addRange(*ambisonicBus, kHeadLockedAmbisonicChannel, kOutputChannels, n);
    }

    outputBus->addFrom(*directBus, n);

    float* auxLeft = ambisonicBus->channels[kAuxLeftChannel];
    float* auxRight = ambisonicBus->channels[kAuxRightChannel];
    // The mono aux channel is added to both sides, then the reverb works on the pair in place.
    // With the bypass set both steps are left out, and the pair reaches the output unprocessed.
    if (!auxBypass.load() && n > 0)
    {
        const float* mono = ambisonicBus->channels[kAuxMonoChannel];
        outputBus->ops.add(auxLeft, mono, auxLeft, static_cast<std::size_t>(n));
        outputBus->ops.add(auxRight, mono, auxRight, static_cast<std::size_t>(n));
        auxReverb->process(auxLeft, auxRight, n);
    }
    outputBus->addRange(*ambisonicBus, kAuxLeftChannel, kOutputChannels, n);

    // Marked in use before the meter is read, so that switching loudness off can wait for us.
    meterInUse.store(1);
    // The meter reads the mix before the master gain, so volume and mute do not change the
    // measured loudness. The pointer is loaded once because enableLoudness may clear it meanwhile.
    if (LoudnessMeter* m = meter.load())
        m->process(*outputBus, n);
    meterInUse.store(0);

    if (parts.finishVirtualizerBlock)
        virtualizers->forEachInUse([&](SpeakersVirtualizer* v, MixObject*)
                                   { parts.finishVirtualizerBlock(v, n); });

    for (int c = 0; c < kOutputChannels; ++c)
        masterRamps[c]->apply(outputBus->channels[c], n);

    const double elapsedMs = static_cast<double>(Platform::monotonicNanoseconds() - startNs) / 1.0e6;
    lastBlockMs.store(static_cast<float>(elapsedMs));
    if (elapsedMs >= budgetMs)
    {
        const EventRecord record = eventRecord.load();
        events->post(EventMessage{kEngineOverrunEvent, record.fn, record.user}, engineClient);
    }
    // Advanced last, so sources that read the clock while rendering see the time at which this
    // block begins.
    clock.advance(n);
}

void AudioEngineImpl::decoderStep()
{
    if (!running.load())
        return;
    files->forEachInUse(
        [](SpatDecoderFile*, MixObject* m)
        {
            if (m)
                m->decode();
        });
    objects->forEachInUse(
        [](AudioObject*, MixObject* m)
        {
            if (m)
                m->decode();
        });
}

// ---------------------------------------------------------------------------------------------------
// Output

EngineError AudioEngineImpl::getAudioMix(float* interleaved, int numSamples, int numChannels)
{
    if (interleaved == nullptr || numChannels != kOutputChannels || numSamples < 0 ||
        numSamples % kOutputChannels != 0)
        return EngineError::InvalidParameter;
    // Longer requests than a block go block by block, so that the buses are never overrun.
    int framesLeft = numSamples / kOutputChannels;
    float* out = interleaved;
    while (framesLeft > 0)
    {
        // 5000 samples are 2500 frames; with a buffer size of 1024 they are rendered as 1024, 1024
        // and 452 frames.
        const int frames = std::min(framesLeft, bufferSize);
        InterleavedBlock block{out, frames * kOutputChannels, frames, kOutputChannels, false};
        renderBlock(block, frames);
        out += frames * kOutputChannels;
        framesLeft -= frames;
    }
    return EngineError::Success;
}

EngineError AudioEngineImpl::setInterleavedMixCallback(void (*fn)(float*, int, int, void*), void* user)
{
    MixCallbacks c = mixCallbacks.load();
    c.interleaved = fn;
    c.user = user;
    mixCallbacks.store(c);
    return EngineError::Success;
}

EngineError AudioEngineImpl::setMixCallback(void (*fn)(float**, int, int, void*), void* user)
{
    MixCallbacks c = mixCallbacks.load();
    c.planar = fn;
    c.user = user;
    mixCallbacks.store(c);
    return EngineError::Success;
}

EngineError AudioEngineImpl::setAudioInputCallback(void (*fn)(const float*, int, int, void*), void* user)
{
    inputCallback.store({fn, user});
    return EngineError::Success;
}

void AudioEngineImpl::setTestTone(bool enable, float frequencyHz, float amplitude)
{
    if (!std::isfinite(frequencyHz) || !std::isfinite(amplitude))
        return;
    tonePhaseStep.store(kTwoPi * frequencyHz / sampleRate);
    toneAmplitude.store(amplitude);
    toneRestart.store(true);
    toneEnabled.store(enable);
}

// ---------------------------------------------------------------------------------------------------
// Gain

bool AudioEngineImpl::queueMasterGain()
{
    // Volume and mute are read when the command runs, not when it is queued, so several waiting
    // commands settle on the newest values. Volume 0.8 gives 0.8, or 0 while muted; a negative
    // volume gives 0.
    return commands.push(
        [this]
        {
            const float target = std::max(masterVolume.load() * (muted.load() ? 0.0f : 1.0f), 0.0f);
            for (auto& ramp : masterRamps)
                ramp->setTarget(target);
        });
}

bool AudioEngineImpl::setMasterVolume(float gain)
{
    if (!std::isfinite(gain))
        return false;
    masterVolume.store(gain);
    return queueMasterGain();
}

bool AudioEngineImpl::setMuted(bool mute)
{
    muted.store(mute);
    return queueMasterGain();
}

// ---------------------------------------------------------------------------------------------------
// Listener

void AudioEngineImpl::notifyRotation(const QLQuat& rotation)
{
    requestedRotation.store(rotation);
    for (Listener* l : listeners)
        l->onListenerRotationChanged(rotation);
}

void AudioEngineImpl::setListenerRotation(float yawDeg, float pitchDeg, float rollDeg)
{
    if (!std::isfinite(yawDeg) || !std::isfinite(pitchDeg) || !std::isfinite(rollDeg))
        return;
    const float toRadians = 0.017453292f;
    // Degrees become radians, and pitch and roll change sign: pitch 90 goes in as about -1.571,
    // yaw 90 as about 1.571. The argument order is pitch, yaw, roll.
    notifyRotation(QLQuat::fromEuler(-pitchDeg * toRadians, yawDeg * toRadians, -rollDeg * toRadians));
}

void AudioEngineImpl::setListenerRotation(const QLQuat& rotation)
{
    if (isFinite(rotation))
        notifyRotation(rotation);
}

void AudioEngineImpl::setListenerRotation(const Vector3& forward, const Vector3& up)
{
    if (!isFinite(forward) || !isFinite(up))
        return;
    const QLQuat rotation = QLQuat::lookRotation(forward, up);
    if (isFinite(rotation))
        notifyRotation(rotation);
}

void AudioEngineImpl::setListenerPosition(const Vector3& position)
{
    if (!isFinite(position))
        return;
    listenerPosition.store(position);
    for (Listener* l : listeners)
        l->onListenerPositionChanged(position);
}

Vector3 AudioEngineImpl::getListenerPosition()
{
    return listenerPosition.load();
}

QLQuat AudioEngineImpl::getListenerRotation()
{
    return appliedRotation.load();
}

Vector3 AudioEngineImpl::getListenerForward()
{
    return appliedRotation.load().forward();
}

Vector3 AudioEngineImpl::getListenerUp()
{
    return appliedRotation.load().up();
}

void AudioEngineImpl::setObjectScale(float scale)
{
    if (std::isnan(scale))
        return;
    // The lock keeps storing and notifying together: without it, two callers could leave the
    // listeners with one value and objectScale with the other.
    std::lock_guard<std::mutex> lock(objectScaleMutex);
    if (scale == objectScale.load())
        return;
    // Zero and negative scales become 1e-8, so listeners receive a value above zero.
    const float stored = std::max(scale, 1e-8f);
    objectScale.store(stored);
    for (Listener* l : listeners)
        l->onListenerFloatChanged(stored);
}

float AudioEngineImpl::getObjectScale()
{
    return objectScale.load();
}

EngineError AudioEngineImpl::setVirtualSpeakerPosition(bool enabled, const Vector3& position)
{
    if (renderMode != 0 || !speakerArray)
        return EngineError::NotSupported;
    if (!isFinite(position))
        return EngineError::InvalidParameter;
    virtualSpeakerPosition.store(position);
    virtualSpeakerEnabled.store(enabled);
    return EngineError::Success;
}

bool AudioEngineImpl::isVirtualSpeakerPositionEnabled()
{
    return virtualSpeakerEnabled.load();
}

int AudioEngineImpl::getBufferSize()
{
    return bufferSize;
}

float AudioEngineImpl::getSampleRate()
{
    return sampleRate;
}

// ---------------------------------------------------------------------------------------------------
// Sources

template <typename T>
EngineError AudioEngineImpl::handOut(SourcePool<T>* pool, const SourceKind<T>& kind, T** out,
                                     bool decodeOnAudioThread)
{
    if (out == nullptr)
        return EngineError::InvalidParameter;
    // The caller's pointer is set even when the pool has nothing left, so it reads null along with
    // PoolExhausted. kind.handOut runs only for a source that was really acquired.
    T* source = pool->acquire();
    *out = source;
    if (source == nullptr)
        return EngineError::PoolExhausted;
    if (kind.handOut)
        kind.handOut(source, decodeOnAudioThread);
    return EngineError::Success;
}

template <typename T> void AudioEngineImpl::giveBack(SourcePool<T>* pool, T*& source)
{
    if (source != nullptr)
        pool->release(source);
    source = nullptr;
}

EngineError AudioEngineImpl::createSpatDecoderQueue(SpatDecoderQueue** out)
{
    return handOut(queues.get(), parts.queues, out, true);
}

void AudioEngineImpl::destroySpatDecoderQueue(SpatDecoderQueue*& queue)
{
    giveBack(queues.get(), queue);
}

EngineError AudioEngineImpl::createSpatDecoderFile(SpatDecoderFile** out, int flags)
{
    // Decoding goes to the audio thread when there is no worker or when bit 0 of flags is set:
    // flags 1 and 3 ask for it, 2 does not.
    return handOut(files.get(), parts.files, out, decoderThread == nullptr || (flags & 1) != 0);
}

void AudioEngineImpl::destroySpatDecoderFile(SpatDecoderFile*& file)
{
    giveBack(files.get(), file);
}

EngineError AudioEngineImpl::createAudioObject(AudioObject** out, int flags)
{
    return handOut(objects.get(), parts.objects, out, decoderThread == nullptr || (flags & 1) != 0);
}

void AudioEngineImpl::destroyAudioObject(AudioObject*& object)
{
    giveBack(objects.get(), object);
}

// Gathers one audio object per distinct speaker id, then a virtualizer, and joins them through
// assignVirtualizer. It is all or nothing: if either pool runs out, the objects taken so far go
// back and *out stays null.
EngineError AudioEngineImpl::createSpeakersVirtualizer(SpeakersVirtualizer** out, const unsigned* speakerIds,
                                                       std::uint64_t option)
{
    if (out == nullptr)
        return EngineError::InvalidParameter;
    *out = nullptr;
    if (speakerIds == nullptr)
        return EngineError::InvalidParameter;
    // Ids run from 0 to 7 and repeats are skipped, so at most eight entries are stored and the
    // arrays cannot overflow. The list {0, 2, 2, 5, 99} gives ids 0, 2, 5 and a count of 3. The
    // caller's list must hold a value of 8 or more as its end mark.
    constexpr unsigned kSpeakerIds = 8;
    unsigned ids[kSpeakerIds];
    AudioObject* acquired[kSpeakerIds] = {};
    int count = 0;
    auto giveBackAll = [&]
    {
        for (int i = 0; i < count; ++i)
            destroyAudioObject(acquired[i]);
    };
    // The list ends at the first id that is not a speaker id; a repeated id is passed over.
    for (const unsigned* id = speakerIds; *id < kSpeakerIds; ++id)
    {
        if (std::find(ids, ids + count, *id) != ids + count)
            continue;
        AudioObject* object = objects->acquire();
        if (object == nullptr)
        {
            giveBackAll();
            return EngineError::PoolExhausted;
        }
        ids[count] = *id;
        acquired[count++] = object;
    }
    SpeakersVirtualizer* virtualizer = virtualizers->acquire();
    if (virtualizer == nullptr)
    {
        giveBackAll();
        return EngineError::PoolExhausted;
    }
    if (parts.assignVirtualizer)
        parts.assignVirtualizer(virtualizer, ids, acquired, count, option);
    *out = virtualizer;
    return EngineError::Success;
}

void AudioEngineImpl::destroySpeakersVirtualizer(SpeakersVirtualizer*& virtualizer)
{
    giveBack(virtualizers.get(), virtualizer);
}

void AudioEngineImpl::getStats(EngineStats* out)
{
    if (out == nullptr)
        return;
    auto count = [](auto& pool, std::uint64_t& inUse, std::uint64_t& playing)
    {
        inUse = 0;
        playing = 0;
        pool.forEachInUse(
            [&](auto* source, MixObject*)
            {
                ++inUse;
                if (source->getPlaybackState() == PlaybackStatePlaying)
                    ++playing;
            });
    };
    out->lastBlockMs = lastBlockMs.load();
    count(*objects, out->audioObjectsInUse, out->audioObjectsPlaying);
    count(*files, out->fileDecodersInUse, out->fileDecodersPlaying);
    count(*queues, out->queueDecodersInUse, out->queueDecodersPlaying);
}

EngineError AudioEngineImpl::setEventCallback(EngineEventCallback fn, void* user)
{
    eventRecord.store({fn, user});
    return EngineError::Success;
}

// ---------------------------------------------------------------------------------------------------
// Loudness

void AudioEngineImpl::enableLoudness(bool enable)
{
    // The mutex guards meterOwner against getLoudness and resetLoudness on other threads. The
    // audio thread does not take it and reads only the atomic pointer, so a block does not wait
    // for this lock.
    std::lock_guard<std::mutex> lock(loudnessMutex);
    if (enable)
    {
        if (meterOwner)
            return;
        try
        {
            meterOwner = std::make_unique<LoudnessMeter>(static_cast<int>(sampleRate), bufferSize, 1.0f,
                                                         "AudioEngineImpl", false);
        }
        catch (...)
        {
            return; // a rate the meter cannot measure: loudness stays off
        }
        meter.store(meterOwner.get());
        return;
    }
    // The pointer goes first, then the wait, then the release. A block that loaded the old pointer
    // had already raised meterInUse, so the loop sees it; a block that starts later finds null.
    meter.store(nullptr);
    // The audio thread may still be inside the meter's process: let it finish first.
    while (meterInUse.load() != 0)
        std::this_thread::yield();
    meterOwner.reset();
}

EngineLoudness AudioEngineImpl::getLoudness()
{
    std::lock_guard<std::mutex> lock(loudnessMutex);
    if (!meterOwner)
    {
        const float off = -std::numeric_limits<float>::infinity();
        return {off, off, off, off};
    }
    return {meterOwner->getIntegratedLoudness(), meterOwner->getShortTermLoudness(),
            meterOwner->getMomentaryLoudness(), meterOwner->getPeakDecibels()};
}

void AudioEngineImpl::resetLoudness()
{
    std::lock_guard<std::mutex> lock(loudnessMutex);
    if (meterOwner)
        meterOwner->reset();
}

// ---------------------------------------------------------------------------------------------------
// Device

EngineError AudioEngineImpl::start()
{
    if (!device)
        return EngineError::NoAudioDevice;
    // The input's result is dropped; the returned code is the output's alone. suspend does the
    // same when stopping.
    device->startInput();
    return static_cast<EngineError>(device->start());
}

EngineError AudioEngineImpl::suspend()
{
    if (!device)
        return EngineError::NoAudioDevice;
    const int result = device->stop();
    device->stopInput();
    return static_cast<EngineError>(result);
}

void AudioEngineImpl::onDeviceFailure(EngineError code) noexcept
{
    // The device's thread, once, after its stream ended without being stopped.
    status.store(static_cast<int>(code));
    const EventRecord record = eventRecord.load();
    events->post(EventMessage{kDeviceStoppedEvent, record.fn, record.user}, engineClient);
}

EngineError AudioEngineImpl::clearStatus()
{
    status.store(0);
    return EngineError::NotSupported;
}

int AudioEngineImpl::getStatus()
{
    return status.load();
}

int AudioEngineImpl::getDeviceStatus()
{
    return device ? device->getStatus() : static_cast<int>(EngineError::NotSupported);
}

int AudioEngineImpl::getNumBuffers()
{
    return device ? device->getNumBuffers() : 1;
}

int AudioEngineImpl::getOutputLatencySamples()
{
    return device ? device->getOutputLatencySamples() : 0;
}

float AudioEngineImpl::getOutputLatencyMs()
{
    return device ? static_cast<float>(device->getOutputLatencyMs()) : 0.0f;
}

const char* AudioEngineImpl::getAudioDeviceName()
{
    return device ? device->getDeviceName() : "";
}

EngineError AudioEngineImpl::openAudioInput(const char* deviceName)
{
    if (!device)
        return EngineError::NoAudioDevice;
    device->stopInput();
    return static_cast<EngineError>(
        device->openInput(deviceName != nullptr ? deviceName : "",
                          [this](const float* samples, int channels, int numSamples)
                          {
                              // Looked up at each delivery, so setAudioInputCallback may be called
                              // before or after opening. The user gets frames, not samples: 960
                              // samples on 2 channels arrive as 480. Zero channels would divide by
                              // zero, so such a delivery is dropped.
                              const InputCallback cb = inputCallback.load();
                              if (channels != 0 && cb.fn != nullptr)
                                  cb.fn(samples, channels, numSamples / channels, cb.user);
                          }));
}

EngineError AudioEngineImpl::stopAudioInput()
{
    if (!device)
        return EngineError::NoAudioDevice;
    return static_cast<EngineError>(device->stopInput());
}

// ---------------------------------------------------------------------------------------------------
// Aux stage

EngineError AudioEngineImpl::setAuxStageBypass(bool bypass)
{
    auxBypass.store(bypass);
    return EngineError::Success;
}

// Parameters 0 to 3 are the reverb's mix, room size, damping and width. They go straight to
// auxReverb from the calling thread instead of through commands.
EngineError AudioEngineImpl::setAuxStageParameter0(float value)
{
    auxReverb->setMix(value);
    return EngineError::Success;
}

float AudioEngineImpl::getAuxStageParameter0()
{
    return auxReverb->getMix();
}

EngineError AudioEngineImpl::setAuxStageParameter1(float value)
{
    auxReverb->setRoomSize(value);
    return EngineError::Success;
}

float AudioEngineImpl::getAuxStageParameter1()
{
    return auxReverb->getRoomSize();
}

EngineError AudioEngineImpl::setAuxStageParameter2(float value)
{
    auxReverb->setDamping(value);
    return EngineError::Success;
}

float AudioEngineImpl::getAuxStageParameter2()
{
    return auxReverb->getDamping();
}

EngineError AudioEngineImpl::setAuxStageParameter3(float value)
{
    auxReverb->setWidth(value);
    return EngineError::Success;
}

float AudioEngineImpl::getAuxStageParameter3()
{
    return auxReverb->getWidth();
}

} // namespace QLN
