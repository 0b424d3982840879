#include "DeviceList.h"

namespace QLN
{

// No audio back-end is part of the library yet: the machine shows no devices.
int DeviceList::count()
{
    return 0;
}

std::vector<std::string> DeviceList::outputNames()
{
    return {};
}

std::string DeviceList::nameFromEndpointId(const wchar_t*)
{
    return {};
}

} // namespace QLN
