/*
 * Passes each query straight to PortAudioDevices and caches nothing, so every call asks it afresh.
 */
#include "DeviceList.h"

#include "device/PortAudioDevices.h"

namespace QLN
{

int DeviceList::count()
{
    return PortAudioDevices::getDeviceCount();
}

std::vector<std::string> DeviceList::outputNames()
{
    return PortAudioDevices::getOutputDeviceNames();
}

std::string DeviceList::nameFromEndpointId(const wchar_t* endpointId)
{
    return PortAudioDevices::getDeviceNameFromEndpointId(endpointId);
}

} // namespace QLN
