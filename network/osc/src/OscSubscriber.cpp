#include "network/osc/OscSubscriber.h"

#include "GuardedPacketListener.h"
#include "ReceiveLoop.h"
#include "platform/ConsoleOutput.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

/** The subscriber's socket: it owns its receive loop and keeps the listener that received packets go to.
    The loop is destroyed before the socket. */
class UdpSubscriberSocket final : public UdpSocket
{
  public:
    explicit UdpSubscriberSocket(PacketListener* listener) : guard(listener)
    {
        Bind(IpEndpointName(IpEndpointName::ANY_ADDRESS, IpEndpointName::ANY_PORT));
        multiplexer.AttachSocketListener(this, &guard);
    }

    ~UdpSubscriberSocket() override { multiplexer.DetachSocketListener(this, &guard); }

    SocketReceiveMultiplexer multiplexer;

  private:
    GuardedPacketListener guard;
};

OscSubscriber::OscSubscriber(const IpEndpointName& remote, const std::string& addressPrefix, int timeoutMs,
                             PacketListener* listener, bool startNow)
{
    try
    {
        auto udp = std::make_unique<UdpSubscriberSocket>(listener);
        udp->Connect(remote);
        localPort = static_cast<std::uint16_t>(udp->LocalEndpointFor(remote).port);
        socket = std::move(udp);
    }
    catch (const std::exception& e)
    {
        const int error = errno;
        // Inside a host: its standard output may be a pipe that nobody reads.
        QLN::Platform::printWithoutBlocking(std::string("failed OscSubscriber(): ") + e.what() +
                                            "Error: " + std::strerror(error) + "\n");
        return;
    }

    const std::string address = addressPrefix + "/subscribe";
    buffer.resize(address.size() + 1032);
    packet = std::make_unique<osc::OutboundPacketStream>(buffer.data(), buffer.size());
    *packet << osc::BeginMessage(address.c_str()) << static_cast<osc::int32>(timeoutMs)
            << static_cast<osc::int32>(localPort) << osc::EndMessage;
    periodMs = std::max(1, static_cast<int>(timeoutMs * 2 / 3));

    if (startNow)
        start();
}

OscSubscriber::~OscSubscriber()
{
    stop();
}

void OscSubscriber::start()
{
    if (!socket || started)
        return;
    started = true;
    socket->multiplexer.AttachPeriodicTimerListener(0, periodMs, this);
    thread = std::make_unique<ReceiveLoop>();
    thread->start([s = socket.get()] { s->multiplexer.Run(); });
}

void OscSubscriber::stop()
{
    if (!thread)
        return;
    thread->stop([s = socket.get()] { s->multiplexer.AsynchronousBreak(); });
}

void OscSubscriber::TimerExpired()
{
    try
    {
        socket->Send(packet->Data(), packet->Size());
    }
    catch (...)
    {
        // The source is not there yet (the system reported it unreachable): the next period tries again.
    }
}
