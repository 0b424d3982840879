#include "EngineParts.h"

#include "engine/EngineExceptions.h"

namespace QLN
{

EngineParts defaultEngineParts()
{
    EngineParts parts;
    // The source pools stay empty until their classes join the library; every create call then
    // reports an exhausted pool.
    parts.openDevice = [](float, int, int, AudioDevice::RenderFunction, const std::string&, bool)
        -> std::unique_ptr<AudioDevice> { throw AudioDeviceFailedException(__LINE__, "AudioDevicePortAudio"); };
    return parts;
}

} // namespace QLN
