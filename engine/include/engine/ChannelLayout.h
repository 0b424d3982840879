#pragma once

#include "platform/Export.h"

#include <cstdint>

/** Channel layout of spatial PCM data, 0 to 28; 29 stands for a layout still to be resolved. */
using ChannelLayout = std::int32_t;

/** The number of channels of a layout; 0 for 29 and every value outside 0 to 28. */
OMBRA_EXPORT int getNumChannelsForLayout(ChannelLayout layout) noexcept;
