#pragma once

#include <ip/PacketListener.h>

#include <exception>

/** Forwards datagrams to another packet listener and drops any that make it throw (a datagram that is not
    a well-formed OSC packet), so that nothing leaves the socket's receive loop, which would end the receive
    thread and with it the process. */
class GuardedPacketListener final : public PacketListener
{
  public:
    explicit GuardedPacketListener(PacketListener* target) noexcept : target(target) {}

    void ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) override
    {
        if (target == nullptr)
            return;
        try
        {
            target->ProcessPacket(data, size, remoteEndpoint);
        }
        catch (...)
        {
        }
    }

  private:
    PacketListener* target;
};
