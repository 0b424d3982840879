/*
 * Exchanges real datagrams with the code under test through one socket that both sends and
 * receives. A test passes getPort() to the other side, or sends first to a port it knows, then
 * polls for what comes back. OSC packets are built by streaming arguments into a message, closing
 * it with done() and handing the result to sendTo().
 */
#pragma once

// A plain UDP socket on 127.0.0.1 for the tests: it plays the other side of a source or a subscriber.

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class UdpPeer
{
  public:
    /** Bound to a port the system chooses on the loopback address given (host order; any 127.x.y.z). */
    explicit UdpPeer(std::uint32_t loopbackAddress = INADDR_LOOPBACK)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(loopbackAddress);
        // Port 0 lets the system pick a free one, so parallel tests don't clash; getsockname below
        // reads back which it was.
        address.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~UdpPeer() { ::close(fd); }
    // A copy would close the same descriptor a second time.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t getPort() const { return port; }

    void sendTo(std::uint16_t toPort, const void* data, std::size_t size) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(toPort);
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    void sendTo(std::uint16_t toPort, const osc::OutboundPacketStream& packet) const
    {
        sendTo(toPort, packet.Data(), packet.Size());
    }

    struct Datagram
    {
        std::vector<unsigned char> bytes;
        std::uint16_t fromPort = 0;
    };

    /** The next datagram, or nothing after the time-out. */
    std::optional<Datagram> receive(std::chrono::milliseconds timeout) const
    {
        pollfd p{fd, POLLIN, 0};
        // A failed or interrupted poll counts as a time-out too. A time-out of 0 only looks at
        // what is already queued.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        Datagram d;
        // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off; shrunk to
        // the received size below.
        d.bytes.resize(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Zero is not an error: an empty datagram is returned with empty bytes.
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(n));
        d.fromPort = ntohs(from.sin_port);
        return d;
    }

    /** Drops whatever is queued. */
    void drain() const
    {
        while (receive(std::chrono::milliseconds(0)))
        {
        }
    }

  private:
    int fd = -1;
    std::uint16_t port = 0;
};

/** Builds one OSC message into its own storage. */
class OscMessage
{
  public:
    explicit OscMessage(const char* address) : storage(2048), stream(storage.data(), storage.size())
    {
        stream << osc::BeginMessage(address);
    }
    template <typename T> OscMessage& operator<<(const T& value)
    {
        stream << value;
        return *this;
    }
    // Call once, after the last argument. The reference points into this object, so send it while
    // the message lives.
    const osc::OutboundPacketStream& done()
    {
        stream << osc::EndMessage;
        return stream;
    }

  private:
    // Declared before the stream, which writes into this memory and so needs it constructed first.
    std::vector<char> storage;
    osc::OutboundPacketStream stream;
};
