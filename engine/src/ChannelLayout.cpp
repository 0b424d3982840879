/*
 * Gives the channel count of a layout from a fixed table in which several layouts share a count.
 */
#include "engine/ChannelLayout.h"

int getNumChannelsForLayout(ChannelLayout layout) noexcept
{
    switch (layout)
    {
    case 0:
        return 10;
    case 1:
    case 2:
        return 8;
    case 3:
    case 4:
    case 22:
        return 6;
    case 5:
    case 21:
        return 4;
    case 6:
    case 7:
    case 8:
    case 9:
    case 18:
    case 28:
        return 2;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 19:
    case 20:
    case 27:
        return 1;
    case 23:
        return 9;
    case 24:
        return 11;
    case 25:
        return 16;
    case 26:
        return 18;
    default:
        // A value outside the table yields 0, so a caller that divides by the count must check it.
        return 0;
    }
}
