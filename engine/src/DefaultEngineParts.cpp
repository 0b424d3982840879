#include "EngineParts.h"

#include "device/AudioDevicePortAudio.h"
#include "engine/EngineExceptions.h"
#include "sources/AudioObjectImpl.h"
#include "sources/SpatDecoderFileImpl.h"
#include "sources/SpatDecoderQueueImpl.h"

namespace QLN
{

EngineParts defaultEngineParts()
{
    EngineParts parts;
    parts.queues.make = [](const SourceContext& context, int) -> std::unique_ptr<SpatDecoderQueue>
    {
        auto queue = std::make_unique<SpatDecoderQueueImpl>(context.sampleRate, context.bufferSize,
                                                            context.queueCapacity, context.speakerConfiguration,
                                                            *context.clock);
        queue->setAmbisonicOutput(context.ambisonic);
        return queue;
    };
    parts.queues.reset = [](SpatDecoderQueue* queue) { static_cast<SpatDecoderQueueImpl*>(queue)->reset(); };
    parts.files.make = [](const SourceContext& context, int) -> std::unique_ptr<SpatDecoderFile>
    {
        auto file = std::make_unique<SpatDecoderFileImpl>(context.sampleRate, context.bufferSize, context.queueCapacity,
                                                          context.speakerConfiguration, *context.clock,
                                                          context.platformAssetSource);
        file->setDecoderThread(context.decoderThread);
        file->setAmbisonicOutput(context.ambisonic);
        return file;
    };
    parts.files.reset = [](SpatDecoderFile* file) { static_cast<SpatDecoderFileImpl*>(file)->resetForPool(); };
    parts.files.handOut = [](SpatDecoderFile* file, bool decodeOnAudioThread)
    { static_cast<SpatDecoderFileImpl*>(file)->setDecodeInline(decodeOnAudioThread); };
    parts.objects.make = [](const SourceContext& context, int) -> std::unique_ptr<AudioObject>
    {
        auto object = std::make_unique<AudioObjectImpl>(context.sampleRate, context.bufferSize, context.queueCapacity,
                                                        *context.clock, context.platformAssetSource);
        object->setDecoderThread(context.decoderThread);
        return object;
    };
    parts.objects.reset = [](AudioObject* object) { static_cast<AudioObjectImpl*>(object)->resetForPool(); };
    parts.objects.handOut = [](AudioObject* object, bool decodeOnAudioThread)
    { static_cast<AudioObjectImpl*>(object)->setDecodeInline(decodeOnAudioThread); };
    // The pools of the other kinds stay empty until their classes join the library; their create calls
    // then report an exhausted pool.
    parts.openDevice = [](float sampleRate, int bufferSize, int numChannels, AudioDevice::RenderFunction render,
                          const std::string& name, bool) -> std::unique_ptr<AudioDevice>
    { return std::make_unique<AudioDevicePortAudio>(sampleRate, bufferSize, numChannels, std::move(render), name); };
    parts.watchDevice = [](AudioDevice& device, std::function<void(EngineError)> onFailure)
    {
        if (auto* portAudio = dynamic_cast<AudioDevicePortAudio*>(&device))
            portAudio->setFailureFunction(std::move(onFailure));
    };
    return parts;
}

} // namespace QLN
