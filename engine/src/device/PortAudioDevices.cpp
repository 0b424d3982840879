/*
 * Answers questions about PortAudio's devices by walking its device list, and fills in the
 * parameters for opening streams. Queries that hold a Session initialise the library themselves,
 * while chooseDevice relies on its caller having done so. A device index means something only
 * while the library stays initialised, so the Session queries return names or counts instead.
 */
#include "PortAudioDevices.h"

#include <cstdint>

namespace QLN
{
namespace PortAudioDevices
{

namespace
{
/** Pa_Initialize for the length of a scope. */
class Session
{
  public:
    // Only a successful Pa_Initialize may be matched by a Pa_Terminate, so the outcome is kept for
    // the destructor. A copy would terminate twice, hence the deleted copy operations.
    Session() : ok(Pa_Initialize() == paNoError) {}
    ~Session()
    {
        if (ok)
            Pa_Terminate();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    const bool ok;
};
} // namespace

int getDeviceCount()
{
    Session session;
    if (!session.ok)
        return 0;
    const int count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code and is reported as no devices.
    return count > 0 ? count : 0;
}

std::vector<std::string> getOutputDeviceNames()
{
    std::vector<std::string> names;
    Session session;
    if (!session.ok)
        return names;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // The name is copied into the vector here, before the session ends and the library may
        // free it.
        if (info != nullptr && info->name != nullptr && info->maxOutputChannels > 1)
            names.emplace_back(info->name);
    }
    return names;
}

// The text must be non-null and end in a zero. On false, out keeps what was converted before the
// bad value.
bool toUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    for (const wchar_t* p = text; *p != 0; ++p)
    {
        const auto c = static_cast<std::uint32_t>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            // U+20AC becomes 0xE2 0x82 0xAC: the top 4 bits, then two groups of 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

std::string getDeviceNameFromEndpointId(const wchar_t* endpointId)
{
    std::string id;
    if (endpointId == nullptr || !toUtf8(endpointId, id) || id.empty())
        return {};
    Session session;
    if (!session.ok)
        return {};
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->name != nullptr && id == info->name)
            return id;
    }
    return {};
}

PaStreamParameters floatParameters(int device, int channels, double suggestedLatency)
{
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = channels;
    // Without the non-interleaved flag, the callbacks get one buffer with the channels
    // interleaved.
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = suggestedLatency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    return parameters;
}

int chooseDevice(int fallback, const std::string& name)
{
    if (name.empty())
        return fallback;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->name != nullptr && name == info->name)
            return i;
    }
    // The fallback can itself be paNoDevice, so callers have to test the result.
    return fallback;
}

} // namespace PortAudioDevices
} // namespace QLN
