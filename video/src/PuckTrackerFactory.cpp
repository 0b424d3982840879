/*
 * Makes a staple tracker for the matching type; any other type or a throwing constructor gives
 * null.
 */
#include "video/IPuckTracker.h"

#include "video/StaplePuckTracker.h"

std::unique_ptr<QLN::IPuckTracker> createPuckTracker(int type, float scale, bool flip)
{
    if (type != kPuckTrackerStaple)
        return nullptr;
    try
    {
        return std::make_unique<QLN::StaplePuckTracker>(scale, flip);
    }
    catch (...)
    {
        return nullptr;
    }
}
