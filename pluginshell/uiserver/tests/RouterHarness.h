#pragma once

// Drives the protocol handlers without sockets: a transport that keeps what is sent, and the same read
// accounting the loop uses (reads never go beyond what the current message still needs).

#include "Router.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QLN::UI::UiTest
{

class FakeTransport final : public Transport
{
  public:
    void send(Connection* connection, const std::uint8_t* bytes, std::size_t count) override
    {
        if (!closed[connection])
            sent[connection].append(reinterpret_cast<const char*>(bytes), count);
    }
    void shutdownConnection(Connection* connection) override
    {
        connection->expectedLength = 0;
        connection->receivedLength = 0;
        connection->blob.reset();
        closed[connection] = true;
    }
    /** Everything sent to the connection since the last take. */
    std::string take(Connection* connection) { return std::exchange(sent[connection], std::string()); }

    std::map<Connection*, std::string> sent;
    std::map<Connection*, bool> closed;
};

struct Harness
{
    explicit Harness(std::string uiRoot = std::string())
        : router(transport, std::move(uiRoot), [this](const std::string& text) { printed += text; })
    {
        router.setAddress(22222);
    }

    ~Harness()
    {
        // Connections are large; later harnesses (a fuzzer makes one per input) reuse them.
        for (auto& c : connections)
        {
            c->reset();
            spare().push_back(std::move(c));
        }
    }

    Connection* connect()
    {
        if (spare().empty())
            connections.push_back(std::make_unique<Connection>());
        else
        {
            connections.push_back(std::move(spare().back()));
            spare().pop_back();
        }
        Connection* c = connections.back().get();
        router.attach(c);
        c->open = true;
        return c;
    }

    /** Feeds bytes as the socket would, in reads of at most readSize bytes. */
    void feed(Connection* c, const std::uint8_t* bytes, std::size_t size, std::size_t readSize = 1 << 20)
    {
        while (size > 0 && !transport.closed[c])
        {
            auto [target, room] = c->readTarget();
            if (room == 0)
                return;
            const std::size_t n = std::min({size, room, readSize});
            std::memcpy(target, bytes, n);
            bytes += n;
            size -= n;
            if (c->completeRead(n))
            {
                const Connection::Handler handler = c->onData;
                if (handler)
                    handler(c, n);
            }
        }
    }
    void feed(Connection* c, const std::string& bytes, std::size_t readSize = 1 << 20)
    {
        feed(c, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), readSize);
    }

    void close(Connection* c)
    {
        transport.closed[c] = true;
        router.connectionClosed(c);
    }

    static std::vector<std::unique_ptr<Connection>>& spare()
    {
        static std::vector<std::unique_ptr<Connection>> connections;
        return connections;
    }

    FakeTransport transport;
    std::string printed;
    Router router;
    std::vector<std::unique_ptr<Connection>> connections;
};

} // namespace QLN::UI::UiTest
