// UI server throughput and latency over loopback: property records relayed from one raw-link client to 8
// listeners (4 raw, 4 WebSocket), and the round trip of one record back to its sender.

#include "pluginshell/UIMessage.h"
#include "pluginshell/UIServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using QLN::UI::Message;

// Returns a blocking loopback socket, or -1 when the connection is refused. Callers don't test the
// result at once: a send on -1 fails, and that failure is what clears Setup::ok.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With Nagle's algorithm on, a small record could be held back while earlier data is
    // unacknowledged, which would distort the timings.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the buffer. An error ends it with false, after an
// unknown part has gone out.
bool sendAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error here instead of raising
        // SIGPIPE, which would end the process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Blocks until exactly size bytes have arrived; false when the peer closes first or recv fails.
bool receiveAll(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one byte per call so that it stops right behind the blank line. A larger read could
// swallow the first records that follow the header, and the byte counts taken later would be
// short.
bool receiveHeader(int fd)
{
    std::string text;
    char c;
    while (::recv(fd, &c, 1, 0) == 1)
    {
        text.push_back(c);
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0)
            return true;
    }
    return false;
}

std::string rawRequest(int index)
{
    return "GET /register/cpp?ui=1&idx=" + std::to_string(index) +
           " HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n";
}

/** A server on a free port with a raw client that owns controller instance 0. */
struct Setup
{
    Setup()
    {
        char pattern[] = "/tmp/ombra-uibench-XXXXXX";
        folder = ::mkdtemp(pattern) ? pattern : "/tmp";
        QLN::UI::ServerOptions options;
        options.preferredPort = 0;
        options.addressFilePath = folder + "/ombra_serveraddress";
        options.log = [](const std::string&) {};
        // The callback stores the port through this, and the next statement connects to it, so it
        // must have run by the time the constructor returns.
        server = std::make_unique<QLN::UI::Server>([this](std::uint16_t p, QLN::UI::Status) { port = p; },
                                                   options);
        sender = connectTo(port);
        const std::string request = rawRequest(65535);
        ok = sender >= 0 && sendAll(sender, request.data(), request.size()) && receiveHeader(sender);
    }

    /** Adds a raw or WebSocket listener of instance 0 and drains what the server sends at once. */
    int addListener(bool webSocket)
    {
        const int fd = connectTo(port);
        if (webSocket)
        {
            const std::string request = "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nSec-WebSocket-Key: "
                                        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
            // These 21 * 16 = 336 bytes must be read here. The relay benchmark counts bare bytes,
            // so leftovers would pass for 21 relayed records.
            std::vector<char> pushed(21 * 16);
            ok = ok && sendAll(fd, request.data(), request.size()) && receiveHeader(fd) &&
                 receiveAll(fd, pushed.data(), pushed.size());
        }
        else
        {
            const std::string request = rawRequest(0);
            ok = ok && sendAll(fd, request.data(), request.size()) && receiveHeader(fd);
        }
        // A WebSocket record takes 16 bytes: the 14 of the raw one plus the two-byte header of a
        // short unmasked frame.
        listeners.push_back({fd, webSocket ? 16u : 14u});
        return fd;
    }

    ~Setup()
    {
        for (const auto& l : listeners)
            ::close(l.fd);
        if (sender >= 0)
            ::close(sender);
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    struct Listener
    {
        int fd;
        unsigned recordSize;
    };

    std::string folder;
    std::uint16_t port = 0;
    std::unique_ptr<QLN::UI::Server> server;
    int sender = -1;
    std::vector<Listener> listeners;
    // Stays false once any step of the set-up has failed, since each addListener call combines its
    // result with the old value.
    bool ok = false;
};

void BM_UiServerRelayToEightListeners(benchmark::State& state)
{
    Setup setup;
    for (int i = 0; i < 4; ++i)
    {
        setup.addListener(false);
        setup.addListener(true);
    }
    // The sender gets its own echo too.
    setup.listeners.push_back({setup.sender, 14});
    if (!setup.ok)
    {
        state.SkipWithError("set-up failed");
        return;
    }

    constexpr std::size_t kRecords = 20000;
    constexpr std::size_t kBatch = 128;
    constexpr std::size_t kWindow = 4096; // records in flight at most, far below the server's cut-off
    std::vector<std::uint8_t> batch(kBatch * Message::kSize);
    std::vector<char> scratch(1 << 16);

    for (auto _ : state)
    {
        // Starts from zero each time: an iteration normally ends once every listener has all 20000
        // records, so none spill into the next.
        std::vector<std::size_t> received(setup.listeners.size(), 0); // bytes
        std::size_t sent = 0;
        // Whole records received by the slowest listener. With 35 bytes on a raw link and 40 on a
        // WebSocket, both count 2, as the division drops the partial record.
        const auto minimumRecords = [&]
        {
            std::size_t least = kRecords;
            for (std::size_t i = 0; i < received.size(); ++i)
                least = std::min(least, received[i] / setup.listeners[i].recordSize);
            return least;
        };
        while (minimumRecords() < kRecords)
        {
            // One thread both sends and drains, so the window limits how far the slowest listener
            // falls behind. It is tested before a batch is added: 4095 outstanding records still
            // let 128 more go, which makes 4223.
            if (sent < kRecords && sent - minimumRecords() < kWindow)
            {
                // 20000 records make 156 full batches and a last one of 32.
                const std::size_t count = std::min(kBatch, kRecords - sent);
                for (std::size_t i = 0; i < count; ++i)
                    Message{1, 0, 9, static_cast<double>(sent + i)}.toBytes(batch.data() +
                                                                            i * Message::kSize);
                if (!sendAll(setup.sender, batch.data(), count * Message::kSize))
                {
                    state.SkipWithError("send failed");
                    return;
                }
                sent += count;
            }
            std::vector<pollfd> fds;
            for (const auto& l : setup.listeners)
                fds.push_back({l.fd, POLLIN, 0});
            // While records remain to be sent, poll returns at once so that the window is tested
            // again without delay; after the last batch it may sleep up to a second per call.
            if (::poll(fds.data(), fds.size(), sent < kRecords ? 0 : 1000) < 0)
                break;
            for (std::size_t i = 0; i < fds.size(); ++i)
            {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
                // The socket was reported readable, so 0 means that the server closed the
                // connection.
                if (n <= 0)
                {
                    state.SkipWithError("a listener was disconnected");
                    return;
                }
                received[i] += static_cast<std::size_t>(n);
            }
        }
    }
    // Counts each record once, not once per listener that received it.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UiServerRelayToEightListeners)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_UiServerRoundTrip(benchmark::State& state)
{
    Setup setup;
    if (!setup.ok)
    {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> microseconds;
    // Room for 1048576 samples, so that regrowing the vector doesn't disturb the iterations up to
    // there.
    microseconds.reserve(1 << 20);
    std::uint8_t out[Message::kSize];
    std::uint8_t in[Message::kSize];
    double value = 0.0;
    for (auto _ : state)
    {
        Message{1, 0, 9, value}.toBytes(out);
        value += 1.0;
        // The clock starts after the record is encoded, so a sample covers only the send, the
        // relay and the receive.
        const auto start = std::chrono::steady_clock::now();
        if (!sendAll(setup.sender, out, sizeof(out)) || !receiveAll(setup.sender, in, sizeof(in)))
        {
            state.SkipWithError("round trip failed");
            return;
        }
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Without samples, size() - 1 in percentile would wrap round and the index would be out of
    // range.
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    // Picks from the sorted samples without interpolating: for 1000 samples, 0.50 gives index 500.
    // The clamp keeps p = 1.0 on the last sample, 999.
    const auto percentile = [&](double p)
    {
        return microseconds[std::min(microseconds.size() - 1,
                                     static_cast<std::size_t>(p * microseconds.size()))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}
// Wall time is used because this thread spends much of each round trip blocked in recv, which its
// CPU time would leave out.
BENCHMARK(BM_UiServerRoundTrip)->UseRealTime()->MinTime(1.0);

} // namespace
