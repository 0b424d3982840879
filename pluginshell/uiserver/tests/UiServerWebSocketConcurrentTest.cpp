// The WebSocket link from outside: exact bytes over a raw socket, and Debian's python3-websockets client.

#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

namespace QLN::UI
{
namespace
{

using UiTest::Client;
using UiTest::rawAccepted;
using UiTest::rawRequest;
using UiTest::record;
using UiTest::RunningServer;

std::string upgradeRequest(int index, const std::string& extra = std::string())
{
    return "GET /controller/ws?ui=1&idx=" + std::to_string(index) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + extra +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

const std::string kUpgraded =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string frameOf(const std::string& record14)
{
    return bytes({0x82, 0x0e}) + record14;
}

/** A client frame (at most 125 bytes of payload) masked with the key 01 02 03 04. */
std::string clientFrame(int first, const std::string& payload)
{
    std::string frame = bytes({first, 0x80 | static_cast<int>(payload.size()), 1, 2, 3, 4});
    for (std::size_t j = 0; j < payload.size(); ++j)
        frame.push_back(static_cast<char>(payload[j] ^ (1 + j % 4)));
    return frame;
}

TEST(UiServerWebSocketConcurrent, HandshakePushAndRelayExactBytes)
{
    RunningServer s;
    Client raw(s.port);
    ASSERT_TRUE(raw.send(rawRequest(1, 65535)));
    ASSERT_EQ(raw.receiveHeader(), rawAccepted(0));

    Client ws(s.port);
    ASSERT_TRUE(ws.send(upgradeRequest(0)));
    EXPECT_EQ(ws.receiveHeader(), kUpgraded);
    const auto pushed = ws.receive(21 * 16);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->substr(0, 16),
              bytes({0x82, 0x0e, 0x01, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x28, 0x40}));
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(pushed->substr(16 * i, 16), frameOf(record(1, 0, 5 + i, UiTest::controllerDefaults()[i])));
    EXPECT_TRUE(s.log->waitFor("Upgrading to WebSocket\n"));

    // The masked frame of id 9 = 0.5 with the masking key 01 02 03 04.
    const std::string masked = bytes({0x82, 0x8e, 0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0x03, 0x04,
                                      0x08, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0xe1, 0x3d});
    ASSERT_TRUE(ws.send(masked));
    EXPECT_EQ(raw.receive(14), record(1, 0, 9, 0.5));
    EXPECT_EQ(ws.receive(16), frameOf(record(1, 0, 9, 0.5)));

    // Gesture and value in one write: both are handled. A ping is answered with a pong of its payload; a text
    // frame gets no answer.
    ASSERT_TRUE(ws.send(clientFrame(0x82, record(1, 0, 1, 9.0)) + clientFrame(0x82, record(1, 0, 9, 0.25))));
    EXPECT_EQ(raw.receive(28), record(1, 0, 1, 9.0) + record(1, 0, 9, 0.25));
    EXPECT_EQ(ws.receive(32), frameOf(record(1, 0, 1, 9.0)) + frameOf(record(1, 0, 9, 0.25)));
    ASSERT_TRUE(ws.send(clientFrame(0x89, "beat") + clientFrame(0x81, "hi")));
    EXPECT_EQ(ws.receive(6), bytes({0x8a, 0x04}) + "beat");
    EXPECT_TRUE(ws.silentFor(200));

    // Native to browser.
    ASSERT_TRUE(raw.send(record(1, 0, 6, 3.0)));
    EXPECT_EQ(ws.receive(16), frameOf(record(1, 0, 6, 3.0)));
    EXPECT_EQ(raw.receive(14), record(1, 0, 6, 3.0));

    // A close frame is echoed with its status code, the connection ends, and the listener goes with it.
    ASSERT_TRUE(ws.send(clientFrame(0x88, bytes({0x03, 0xe8}))));
    EXPECT_EQ(ws.receive(4), bytes({0x88, 0x02, 0x03, 0xe8}));
    std::size_t after = 0;
    EXPECT_TRUE(ws.drainToEnd(&after));
    EXPECT_EQ(after, 0u);
    ASSERT_TRUE(raw.send(record(1, 0, 0, 0.0)));
    EXPECT_TRUE(raw.receive(21 * 14));
}

TEST(UiServerWebSocketConcurrent, RefusedAndUnregisteredUpgrades)
{
    RunningServer s;
    Client raw(s.port);
    ASSERT_TRUE(raw.send(rawRequest(1, 65535)));
    ASSERT_EQ(raw.receiveHeader(), rawAccepted(0));

    // An instance that does not exist: upgraded, but nothing flows.
    Client unknown(s.port);
    ASSERT_TRUE(unknown.send(upgradeRequest(9)));
    EXPECT_EQ(unknown.receiveHeader(), kUpgraded);
    EXPECT_TRUE(s.log->waitFor("Listener registration failed\n"));
    ASSERT_TRUE(raw.send(record(1, 0, 6, 3.0)));
    EXPECT_TRUE(unknown.silentFor(200));

    // A page of another site may not connect: the connection ends without an answer.
    Client foreign(s.port);
    ASSERT_TRUE(foreign.send(upgradeRequest(0, "Origin: http://example.com\r\n")));
    std::size_t received = 1;
    EXPECT_TRUE(foreign.drainToEnd(&received));
    EXPECT_EQ(received, 0u);

    // The page's own origin may.
    Client own(s.port);
    ASSERT_TRUE(own.send(upgradeRequest(0, "Origin: http://127.0.0.1:" + std::to_string(s.port) + "\r\n")));
    EXPECT_EQ(own.receiveHeader(), kUpgraded);
    EXPECT_TRUE(own.receive(21 * 16));
}

TEST(UiServerWebSocketConcurrent, PythonWebsocketsClient)
{
    if (!UiTest::pythonWebsocketsInstalled())
        GTEST_SKIP() << "python3-websockets is not installed";
    // Values both ways; then pings answered and the close handshake completed, as the library expects.
    for (const char* script : {"ws_check.py", "ws_control_check.py"})
    {
        RunningServer s;
        const auto result = UiTest::runWebsocketsCheck(script, s.port);
        EXPECT_EQ(result.exitCode, 0) << script << ": " << result.output;
        EXPECT_EQ(result.output, "ok\n") << script;
    }
}

} // namespace
} // namespace QLN::UI
