#pragma once

#include "network/osc/OscSend.h"

namespace Video
{

/** A time source: the time as count / countsPerSecond seconds (TransportTime, shared with the OSC sender). */
class Clock
{
  public:
    virtual ~Clock() = default;
    virtual TransportTime getTime() const = 0;
};

/** Seconds of a rational time, in double; 0 for a rate that is not above 0. */
inline double toSeconds(const TransportTime& time) noexcept
{
    return time.countsPerSecond > 0 ? static_cast<double>(time.count) / time.countsPerSecond : 0.0;
}

} // namespace Video
