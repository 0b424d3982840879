/*
 * Fills an EngineParts with functions that build, reset and hand out the concrete sources and open
 * the PortAudio device. The signatures name interfaces only; the source functions cast back to the
 * implementation class that the matching make function produced, so a source of another class must
 * not be passed in. The make functions take sizes, clock and worker from the SourceContext and
 * dereference its clock, which therefore must not be null.
 */
#include "EngineParts.h"

#include "AudioEngineImpl.h"
#include "device/AudioDevicePortAudio.h"
#include "engine/EngineExceptions.h"
#include "sources/AudioObjectImpl.h"
#include "sources/SpatDecoderFileImpl.h"
#include "sources/SpatDecoderQueueImpl.h"
#include "sources/SpeakersVirtualizerImpl.h"

#include <algorithm>
#include <vector>

namespace QLN
{

EngineParts defaultEngineParts()
{
    EngineParts parts;
    // Queues get no handOut function here, so parts.queues.handOut stays empty and has to be
    // tested before it is called.
    parts.queues.make = [](const SourceContext& context, int) -> std::unique_ptr<SpatDecoderQueue>
    {
        auto queue = std::make_unique<SpatDecoderQueueImpl>(context.sampleRate, context.bufferSize,
                                                            context.queueCapacity,
                                                            context.speakerConfiguration, *context.clock);
        queue->setAmbisonicOutput(context.ambisonic);
        return queue;
    };
    parts.queues.reset = [](SpatDecoderQueue* queue) { static_cast<SpatDecoderQueueImpl*>(queue)->reset(); };
    parts.files.make = [](const SourceContext& context, int) -> std::unique_ptr<SpatDecoderFile>
    {
        auto file = std::make_unique<SpatDecoderFileImpl>(context.sampleRate, context.bufferSize,
                                                          context.queueCapacity, context.speakerConfiguration,
                                                          *context.clock, context.platformAssetSource);
        file->setDecoderThread(context.decoderThread);
        file->setAmbisonicOutput(context.ambisonic);
        return file;
    };
    parts.files.reset = [](SpatDecoderFile* file)
    { static_cast<SpatDecoderFileImpl*>(file)->resetForPool(); };
    parts.files.handOut = [](SpatDecoderFile* file, bool decodeOnAudioThread)
    { static_cast<SpatDecoderFileImpl*>(file)->setDecodeInline(decodeOnAudioThread); };
    parts.objects.make = [](const SourceContext& context, int) -> std::unique_ptr<AudioObject>
    {
        auto object =
            std::make_unique<AudioObjectImpl>(context.sampleRate, context.bufferSize, context.queueCapacity,
                                              *context.clock, context.platformAssetSource);
        object->setDecoderThread(context.decoderThread);
        return object;
    };
    parts.objects.reset = [](AudioObject* object) { static_cast<AudioObjectImpl*>(object)->resetForPool(); };
    parts.objects.handOut = [](AudioObject* object, bool decodeOnAudioThread)
    { static_cast<AudioObjectImpl*>(object)->setDecodeInline(decodeOnAudioThread); };
    parts.virtualizers.make = [](const SourceContext& context, int) -> std::unique_ptr<SpeakersVirtualizer>
    {
        // The release function captures this pointer by value, not the context reference, which
        // need not outlive the call.
        AudioEngineImpl* engine = context.engine;
        // Objects go back through the engine's destroyAudioObject instead of being deleted here;
        // without an engine nothing happens.
        auto release = [engine](AudioObject* object)
        {
            if (engine != nullptr)
                engine->destroyAudioObject(object);
        };
        // A negative capacity is raised to 0 before the cast, since -1 would turn into the largest
        // 64-bit unsigned value.
        return std::make_unique<SpeakersVirtualizerImpl>(
            release, static_cast<std::uint64_t>(std::max(context.queueCapacity, 0)), *context.clock,
            context.sampleRate);
    };
    parts.virtualizers.reset = [](SpeakersVirtualizer* v)
    { static_cast<SpeakersVirtualizerImpl*>(v)->resetForPool(); };
    parts.assignVirtualizer = [](SpeakersVirtualizer* v, const unsigned* ids, AudioObject* const* objects,
                                 int count, std::uint64_t option)
    {
        // Both arrays are copied, so the caller's need only last for this call. A negative count
        // is taken as 0, because ids + count would otherwise lie before ids.
        std::vector<std::uint32_t> speakerIds(ids, ids + std::max(count, 0));
        std::vector<AudioObject*> given(objects, objects + std::max(count, 0));
        static_cast<SpeakersVirtualizerImpl*>(v)->setUp(speakerIds, std::move(given), option);
    };
    parts.prepareVirtualizerBlock = [](SpeakersVirtualizer* v, int numFrames)
    { static_cast<SpeakersVirtualizerImpl*>(v)->preBlock(numFrames); };
    // The hook's frame count is ignored, as finishBlock takes none.
    parts.finishVirtualizerBlock = [](SpeakersVirtualizer* v, int)
    { static_cast<SpeakersVirtualizerImpl*>(v)->finishBlock(); };
    // The trailing option is unnamed because the PortAudio device is opened the same way for
    // either value.
    parts.openDevice = [](float sampleRate, int bufferSize, int numChannels,
                          AudioDevice::RenderFunction render, const std::string& name,
                          bool) -> std::unique_ptr<AudioDevice>
    {
        return std::make_unique<AudioDevicePortAudio>(sampleRate, bufferSize, numChannels, std::move(render),
                                                      name);
    };
    parts.watchDevice = [](AudioDevice& device, std::function<void(EngineError)> onFailure)
    {
        // The checked cast, unlike the static ones above, lets a device of another type through;
        // for such a device onFailure is dropped and no failure is reported.
        if (auto* portAudio = dynamic_cast<AudioDevicePortAudio*>(&device))
            portAudio->setFailureFunction(std::move(onFailure));
    };
    return parts;
}

} // namespace QLN
