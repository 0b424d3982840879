#pragma once

#include <ip/IpEndpointName.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscPacketListener.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ReceiveLoop;
class UdpSourceSocket;

/** A publisher of OSC packets with a subscription handshake. The source listens on a UDP port; a
    subscriber asks for packets with the message <prefix>/subscribe (int32 time-out in milliseconds, int32
    reply port) and receives every packet the source sends until the time-out passes without a renewed
    request. The subscription's endpoint is the request's sender address with the reply port. Whoever can
    reach the port may subscribe, and a sender address is not proven: the limits below bound what requests
    can make the source send, and to whom.

    Every other message the source receives goes to the callback on the receive thread. send() may be called
    from any thread. */
class OscSource : public osc::OscPacketListener
{
  public:
    using Callback = std::function<void(const osc::ReceivedMessage&)>;

    /** At most this many subscriptions are kept. A new one beyond it replaces the oldest subscription that
        was never renewed; when every one has been renewed, the new one is refused. A subscriber that renews
        (as the suite's do, every two thirds of its time-out) is never pushed out by newcomers. */
    static constexpr std::size_t kMaxSubscribers = 64;
    /** At most this many subscriptions (reply ports) per sender address; requests for more are refused. */
    static constexpr std::size_t kMaxSubscribersPerAddress = 8;
    /** Requested time-outs are clamped to [0, kMaxTimeoutMs]. The suite's subscribers ask for 4,000 ms and
        renew every 2,667 ms; 6,000 ms leaves room for one late renewal of theirs, keeps any subscriber that
        renews after two thirds of its time-out subscribed for requests up to 9 s, and bounds what one
        request can cause: a forged request (UDP senders are not verified) makes the source send to its
        address for 6 s at most. */
    static constexpr int kMaxTimeoutMs = 6000;

    /** Listens on `port` of every interface; when that port cannot be bound, on a port the system chooses
        (getPort() tells which). Throws std::runtime_error when no port can be bound at all. */
    OscSource(std::string addressPrefix, int port, Callback callback);
    ~OscSource() override;

    OscSource(const OscSource&) = delete;
    OscSource& operator=(const OscSource&) = delete;

    /** Sends the packet to every subscriber whose subscription has not expired, after dropping the expired
        ones. Send errors are ignored. */
    void send(const osc::OutboundPacketStream& packet);

    /** Adds the endpoint with an expiry timeoutMs from now, or moves the expiry of an existing one (a
        renewal). A reply port outside 1..65535 is refused, and so is a new endpoint beyond the limits above.
        Returns whether the endpoint is subscribed. */
    bool subscribe(const IpEndpointName& endpoint, int timeoutMs);

    /** The UDP port the source listens on. */
    std::uint16_t getPort() const noexcept { return port; }

    /** Hands a datagram to the message handlers; a datagram that is not a well-formed OSC packet is
        dropped. */
    void ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) override;

  protected:
    void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint) override;

  private:
    struct Subscription
    {
        IpEndpointName endpoint;
        std::int64_t expiresAtNs = 0;
        std::int64_t addedAtNs = 0;
        bool renewed = false;
    };

    /** Drops the subscriptions that have expired; mutex held. */
    void dropExpired(std::int64_t now);

    std::string subscribeAddress;
    std::uint16_t port = 0;
    Callback callback;
    std::unordered_map<std::string, Subscription> subscribers;
    std::mutex mutex;
    std::mutex sendMutex; // the socket's send path keeps per-call state: one sender at a time
    std::unique_ptr<ReceiveLoop> thread;
    std::shared_ptr<UdpSourceSocket> socket;
};
