#pragma once

#include "engine/ChannelLayout.h"

namespace QLN
{

/** The layout a decoded stream of that many channels is taken to have: 1 -> 27, 2 -> 28, 4 -> 21, 8 -> 1,
    9 -> 23, 10 -> 0, 11 -> 24, 16 -> 25, 18 -> 26; 29 (unknown) for every other count. */
inline ChannelLayout layoutForChannelCount(int channels) noexcept
{
    switch (channels)
    {
    case 1:
        return 27;
    case 2:
        return 28;
    case 4:
        return 21;
    case 8:
        return 1;
    case 9:
        return 23;
    case 10:
        return 0;
    case 11:
        return 24;
    case 16:
        return 25;
    case 18:
        return 26;
    default:
        return 29;
    }
}

} // namespace QLN
