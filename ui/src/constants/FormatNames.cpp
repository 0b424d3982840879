/*
 * Looks a format number up in a table; unlisted numbers give an empty string.
 */
#include "ui/constants/FormatNames.h"

juce::String spatialFormatName(int format)
{
    for (const auto& entry : SpatialFormatNames)
        if (entry.first == format)
            return entry.second;
    return {};
}
