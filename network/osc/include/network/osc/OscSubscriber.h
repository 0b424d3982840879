#pragma once

#include <ip/IpEndpointName.h>
#include <ip/TimerListener.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PacketListener;
class ReceiveLoop;
class UdpSubscriberSocket;
namespace osc
{
class OutboundPacketStream;
}

/** Keeps a subscription to an OscSource alive and hands what the source sends to a packet listener.

    The subscriber connects its own UDP socket to the source, so it receives only packets from that
    endpoint. It sends <prefix>/subscribe (int32 time-out, int32 local port) at once and then every two thirds
    of the time-out, from its own receive thread, on which the listener is also called.

    A class that is its own listener (derives from OscSubscriber and a packet listener) must not let the
    receive thread run while it is only partly built or destroyed: it passes startNow = false, calls start()
    at the end of its constructor and stop() at the start of its destructor. */
class OscSubscriber : public TimerListener
{
  public:
    /** When the socket cannot be set up or connected, prints "failed OscSubscriber(): <reason>" and
        "Error: <system error>\n" to standard output and stays inert: nothing is sent or received. */
    OscSubscriber(const IpEndpointName& remote, const std::string& addressPrefix, int timeoutMs,
                  PacketListener* listener, bool startNow = true);
    /** Stops the receive thread and closes the socket; no packet is delivered after it returns. */
    ~OscSubscriber() override;

    OscSubscriber(const OscSubscriber&) = delete;
    OscSubscriber& operator=(const OscSubscriber&) = delete;

    /** Sends the subscription request. Runs on the receive thread. */
    void TimerExpired() override;

  protected:
    /** Starts the receive thread (which sends the first request at once). Does nothing when inert or
        already started. */
    void start();
    /** Stops the receive thread and waits for it; after it returns no packet is delivered. Idempotent. */
    void stop();

  private:
    std::unique_ptr<UdpSubscriberSocket> socket;
    std::unique_ptr<osc::OutboundPacketStream> packet;
    std::vector<char> buffer;
    std::unique_ptr<ReceiveLoop> thread;
    std::uint16_t localPort = 0;
    int periodMs = 0;
    bool started = false;
};
