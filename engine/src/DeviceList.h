#pragma once

#include <string>
#include <vector>

namespace QLN
{

/** What the audio back-end reports of the machine's devices. */
struct DeviceList
{
    /** Every device, capture-only ones included. */
    static int count();
    /** The names of the devices with more than one output channel, in device order. */
    static std::vector<std::string> outputNames();
    /** The name of the device with a system endpoint id; empty when none matches. */
    static std::string nameFromEndpointId(const wchar_t* endpointId);
};

} // namespace QLN
