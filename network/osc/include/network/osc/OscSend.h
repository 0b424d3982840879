#pragma once

#include "geometry/QLQuat.h"
#include "network/osc/OscSource.h"

#include <cstdint>

namespace Video
{

/** A rational playback time: count / countsPerSecond seconds. */
struct TransportTime
{
    std::int64_t count = 0;
    std::int32_t countsPerSecond = 1;
};

/** Publishes the listener orientation (and, on request, a transport time) to every subscriber of the
    source "/qln/listener", which listens on UDP port 6100 or, when that is taken, on a port the system
    chooses. Each message goes out as a bundle with the time tag "immediately" holding that one message;
    the packet is built on the caller's stack.

    The sender holds its source rather than deriving from it: the source's receive thread runs from the
    source's construction on, and would meet a derived object still being built. */
class OscSend
{
  public:
    static constexpr int kDefaultPort = 6100;
    /** Size of the packet buffer each send builds on its stack. */
    static constexpr int kPacketBytes = 1024;

    OscSend();
    ~OscSend();

    OscSend(const OscSend&) = delete;
    OscSend& operator=(const OscSend&) = delete;

    /** The UDP port the source listens on (the port the DNS-SD registration advertises). */
    std::uint16_t getPort() const noexcept { return source.getPort(); }

    /** "/qln/listener/unityquat" with x, y, z, w as floats, exactly as given. */
    void sendListenerOrientation(const QLN::QLQuat& orientation);
    /** "/qln/transport/seconds" with the count as int64 and the rate as int32. */
    void sendTransportTime(const TransportTime& time);

  private:
    OscSource source;
};

} // namespace Video
