#pragma once

#include <portaudio.h>

#include <string>
#include <vector>

namespace QLN
{

/** The audio library's device queries. Each initialises the library for the length of the call (the
    library counts its initialisations, so they may run while a device is open). */
namespace PortAudioDevices
{

/** Every device the library knows, capture-only ones included; 0 when the library cannot start. */
int getDeviceCount();

/** The names of the devices with more than one output channel, in device order. */
std::vector<std::string> getOutputDeviceNames();

/** The name of the device whose name is the given id (system endpoint ids are device names here);
    empty when none is, or when the id is not valid text. */
std::string getDeviceNameFromEndpointId(const wchar_t* endpointId);

/** With the library initialised: the first device whose name equals name byte for byte, else
    fallback (the library's default device of the kind wanted). */
int chooseDevice(int fallback, const std::string& name);

/** Stream parameters for channels of 32-bit float samples on a device, without host-specific data. */
PaStreamParameters floatParameters(int device, int channels, double suggestedLatency);

/** A wide text (UTF-32 code points) as UTF-8; false for a value that is not a code point. */
bool toUtf8(const wchar_t* text, std::string& out);

} // namespace PortAudioDevices

} // namespace QLN
