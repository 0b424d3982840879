/*
 * Gives callers the device list queries and the entry points that make and destroy an engine.
 * Exceptions raised underneath are turned into an error code, a zero count or an empty name. Names
 * come back in static buffers, so an answer holds only until the next call of the same query.
 */
#include "AudioEngineImpl.h"
#include "DeviceList.h"
#include "engine/EngineExceptions.h"

#include <cstring>

namespace
{
// The calls that fill these are not meant to run concurrently; each overwrites the last answer.
char deviceNameBuffer[512];
// Separate from deviceNameBuffer, so a lookup by endpoint id leaves the last name found by index
// intact.
char endpointNameBuffer[512];

const char* copyName(char (&buffer)[512], const std::string& name) noexcept
{
    // One byte is kept for the terminator: a name of 600 bytes is cut to 511, and an empty one
    // gives an empty string, not null.
    const std::size_t n = std::min(name.size(), sizeof(buffer) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return buffer;
}
} // namespace

namespace QLN
{

int AudioEngine::getNumAudioDevices()
{
    try
    {
        return DeviceList::count();
    }
    catch (...)
    {
        return 0;
    }
}

const char* AudioEngine::getAudioDeviceName(int index)
{
    try
    {
        const auto names = DeviceList::outputNames();
        if (index < 0 || static_cast<std::size_t>(index) >= names.size())
            return copyName(deviceNameBuffer, {});
        return copyName(deviceNameBuffer, names[static_cast<std::size_t>(index)]);
    }
    catch (...)
    {
        return copyName(deviceNameBuffer, {});
    }
}

const char* AudioEngine::getAudioDeviceNameFromId(wchar_t* endpointId)
{
    try
    {
        return copyName(endpointNameBuffer,
                        endpointId != nullptr ? DeviceList::nameFromEndpointId(endpointId) : std::string());
    }
    catch (...)
    {
        return copyName(endpointNameBuffer, {});
    }
}

EngineError createAudioEngine(AudioEngine** out, const AudioEngineSettings* settings,
                              const EngineParts& parts) noexcept
{
    if (out == nullptr || settings == nullptr)
        return EngineError::InvalidParameter;
    AudioEngine* made = nullptr;
    const EngineError result = catchEngineExceptions([&] { made = new AudioEngineImpl(*settings, parts); });
    // Written on success only; after a failed construction the caller's pointer keeps its old
    // value.
    if (result == EngineError::Success)
        *out = made;
    return result;
}

} // namespace QLN

QLN::EngineError QLN_CreateAudioEngine(QLN::AudioEngine** out, const AudioEngineSettings* settings)
{
    return QLN::createAudioEngine(out, settings, QLN::defaultEngineParts());
}

void QLN_DestroyAudioEngine(QLN::AudioEngine** engine)
{
    if (engine == nullptr || *engine == nullptr)
        return;
    try
    {
        delete *engine;
    }
    catch (...)
    {
    }
    *engine = nullptr;
}
