#include "EngineParts.h"

#include "device/AudioDevicePortAudio.h"

namespace QLN
{

EngineParts defaultEngineParts()
{
    EngineParts parts;
    // The source pools stay empty until their classes join the library; every create call then
    // reports an exhausted pool.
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
