#include "network/osc/OscSource.h"

#include "GuardedPacketListener.h"
#include "ReceiveLoop.h"

#include <ip/UdpSocket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

/** The source's socket: bound to one port of every interface, with its own receive loop. */
class UdpSourceSocket final : public UdpSocket
{
  public:
    explicit UdpSourceSocket(PacketListener* listener) : guard(listener) {}

    ~UdpSourceSocket() override
    {
        if (attached)
            multiplexer.DetachSocketListener(this, &guard);
    }

    void attach()
    {
        multiplexer.AttachSocketListener(this, &guard);
        attached = true;
    }

    void run() { multiplexer.Run(); }
    void breakLoop() { multiplexer.AsynchronousBreak(); }

  private:
    SocketReceiveMultiplexer multiplexer;
    GuardedPacketListener guard;
    bool attached = false;
};

namespace
{

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string keyOf(const IpEndpointName& endpoint)
{
    char text[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
    endpoint.AddressAndPortAsString(text);
    return text;
}

// The port the socket is bound to, as the local endpoint toward a loopback address.
int localPortOf(const UdpSocket& socket)
{
    return socket.LocalEndpointFor(IpEndpointName("localhost", 1234)).port;
}

// Binds to a port the system chooses. Linux releases a port that was chosen by the system when the socket
// is disconnected again, which asking for the local endpoint does; so the port is read first and then
// bound explicitly, which keeps it. Another socket may take it in between: try again then.
void bindToSystemPort(UdpSocket& socket)
{
    for (int attempt = 0;; ++attempt)
    {
        socket.Bind(IpEndpointName(IpEndpointName::ANY_ADDRESS, 0));
        const int chosen = localPortOf(socket);
        try
        {
            socket.Bind(IpEndpointName(IpEndpointName::ANY_ADDRESS, chosen));
            return;
        }
        catch (const std::exception&)
        {
            if (attempt >= 16)
                throw;
        }
    }
}

} // namespace

OscSource::OscSource(std::string addressPrefix, int port_, Callback callback_)
    : subscribeAddress(std::move(addressPrefix) + "/subscribe"), callback(std::move(callback_))
{
    auto udp = std::make_shared<UdpSourceSocket>(this);
    try
    {
        if (port_ < 1 || port_ > 65535)
            throw std::runtime_error("no fixed port");
        udp->Bind(IpEndpointName(IpEndpointName::ANY_ADDRESS, port_));
    }
    catch (const std::exception&)
    {
        // The port is taken: listen where the system says. A failure here leaves the constructor.
        udp = std::make_shared<UdpSourceSocket>(this);
        bindToSystemPort(*udp);
    }
    port = static_cast<std::uint16_t>(localPortOf(*udp));
    udp->attach();
    socket = std::move(udp);
    thread = std::make_unique<ReceiveLoop>();
    thread->start([s = socket.get()] { s->run(); });
}

OscSource::~OscSource()
{
    thread->stop([s = socket.get()] { s->breakLoop(); });
    thread.reset();
    socket.reset();
}

void OscSource::send(const osc::OutboundPacketStream& packet)
{
    std::vector<IpEndpointName> endpoints;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropExpired(nowNs());
        endpoints.reserve(subscribers.size());
        for (const auto& entry : subscribers)
            endpoints.push_back(entry.second.endpoint);
    }
    std::lock_guard<std::mutex> lock(sendMutex);
    for (const IpEndpointName& endpoint : endpoints)
    {
        try
        {
            socket->SendTo(endpoint, packet.Data(), packet.Size());
        }
        catch (...)
        {
        }
    }
}

void OscSource::dropExpired(std::int64_t now)
{
    for (auto it = subscribers.begin(); it != subscribers.end();)
    {
        if (it->second.expiresAtNs <= now)
            it = subscribers.erase(it);
        else
            ++it;
    }
}

bool OscSource::subscribe(const IpEndpointName& endpoint, int timeoutMs)
{
    if (endpoint.port < 1 || endpoint.port > 65535)
        return false;
    const int clamped = std::clamp(timeoutMs, 0, kMaxTimeoutMs);
    const std::int64_t now = nowNs();
    const std::int64_t expiresAt = now + static_cast<std::int64_t>(clamped) * 1000000;
    std::string key = keyOf(endpoint);

    std::lock_guard<std::mutex> lock(mutex);
    dropExpired(now);
    auto found = subscribers.find(key);
    if (found != subscribers.end())
    {
        found->second.expiresAtNs = expiresAt;
        found->second.renewed = true;
        return true;
    }
    std::size_t fromAddress = 0;
    for (const auto& entry : subscribers)
        fromAddress += entry.second.endpoint.address == endpoint.address ? 1 : 0;
    if (fromAddress >= kMaxSubscribersPerAddress)
        return false;
    if (subscribers.size() >= kMaxSubscribers)
    {
        // Only a subscription that has not proven itself by a renewal makes room, the oldest first.
        auto oldest = subscribers.end();
        for (auto it = subscribers.begin(); it != subscribers.end(); ++it)
            if (!it->second.renewed &&
                (oldest == subscribers.end() || it->second.addedAtNs < oldest->second.addedAtNs))
                oldest = it;
        if (oldest == subscribers.end())
            return false;
        subscribers.erase(oldest);
    }
    subscribers.emplace(std::move(key), Subscription{endpoint, expiresAt, now, false});
    return true;
}

void OscSource::ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint)
{
    try
    {
        osc::OscPacketListener::ProcessPacket(data, size, remoteEndpoint);
    }
    catch (...)
    {
    }
}

void OscSource::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint)
{
    if (subscribeAddress == message.AddressPattern())
    {
        try
        {
            osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
            osc::int32 timeoutMs = 0;
            osc::int32 replyPort = 0;
            args >> timeoutMs >> replyPort;
            subscribe(IpEndpointName(remoteEndpoint.address, replyPort), timeoutMs);
        }
        catch (const osc::Exception&)
        {
        }
        return;
    }
    if (callback)
        callback(message);
}
