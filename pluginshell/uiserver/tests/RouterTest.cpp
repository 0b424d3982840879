/*
 * Drives the router from request bytes to replies, with a harness in place of the sockets. A test
 * connects, feeds a request that turns the connection into a raw link, a WebSocket or a page load,
 * then feeds records or frames and takes what was sent to each connection. The links share the
 * router's instances, so a message fed on one shows up on the others. Taking empties a
 * connection's output, so the handshake has to be taken before later output can be compared on its
 * own. The connections belong to the harness and are used through plain pointers.
 */
#include "RouterHarness.h"
#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace QLN::UI
{
namespace
{

using UiTest::Harness;
using UiTest::rawAccepted;
using UiTest::rawRequest;
using UiTest::record;

// Builds an upgrade request with a fixed key, so that the reply is the constant below. Lines
// passed in extra go in among the headers and need their own line ends.
std::string wsRequest(const std::string& path, const std::string& extra = std::string())
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           extra + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

const std::string kWsReply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                             "Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Masks like a client, with the key 1, 2, 3, 4 at offsets 2 to 5. The length shares its byte with
// the mask bit, so this works for payloads of up to 125 bytes; a 14-byte record makes a 20-byte
// frame.
std::string maskedFrame(std::uint8_t first, const std::string& payload)
{
    std::string frame{static_cast<char>(first), static_cast<char>(0x80 | payload.size()), 1, 2, 3, 4};
    for (std::size_t j = 0; j < payload.size(); ++j)
        frame.push_back(static_cast<char>(payload[j] ^ frame[2 + j % 4]));
    return frame;
}

// A frame as the server sends it, without a mask. The length byte is fixed at 14, so it fits one
// record and nothing else.
std::string wsFrame(const std::string& record14)
{
    return std::string("\x82\x0e", 2) + record14;
}

// Two raw links on one instance of kind 1. The order matters: index 65535 asks for a new instance,
// which gets number 0 on a router that has none yet, and the second link can then join it by
// number. Both replies are taken, so later takes start empty.
struct RawPair
{
    explicit RawPair(Harness& h)
    {
        a = h.connect();
        h.feed(a, rawRequest(1, 65535));
        b = h.connect();
        h.feed(b, rawRequest(1, 0));
        EXPECT_EQ(h.transport.take(a), rawAccepted(0));
        EXPECT_EQ(h.transport.take(b), rawAccepted(0));
    }
    Connection* a;
    Connection* b;
};

TEST(UiRouter, RawLinkHandshakes)
{
    Harness h;
    Connection* first = h.connect();
    h.feed(first, rawRequest(1, 65535));
    EXPECT_EQ(h.transport.take(first), rawAccepted(0));
    Connection* second = h.connect();
    h.feed(second, rawRequest(1, 65535));
    EXPECT_EQ(h.transport.take(second), rawAccepted(1));
    EXPECT_EQ(second->uiKind, 1);
    EXPECT_EQ(second->index, 1);

    Connection* missing = h.connect();
    h.feed(missing, rawRequest(1, 7));
    EXPECT_EQ(h.transport.take(missing), UiTest::kRawNoState);
    EXPECT_EQ(missing->expectedLength, 14u) << "stays a raw link that listens to nothing";
    h.feed(first, record(1, 0, 9, 0.5));
    EXPECT_EQ(h.transport.take(missing), "");

    Connection* noKind = h.connect();
    // No instance can be made for kind 3, and the reply carries 65535 in place of a new number.
    h.feed(noKind, rawRequest(3, 65535));
    EXPECT_EQ(h.transport.take(noKind), rawAccepted(65535));
    EXPECT_NE(h.printed.find("SERVER: Cpp Listener state creation/access failed\n"), std::string::npos);

    // An index beyond an int is refused without a reply; the connection keeps its request handler.
    h.printed.clear();
    Connection* bad = h.connect();
    h.feed(bad, "GET /register/cpp?ui=1&idx=99999999999 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n");
    EXPECT_EQ(h.printed, "Error: bad argument");
    EXPECT_EQ(h.transport.take(bad), "");
    // A raw link waits for 14 bytes at a time; 0 shows that the connection never became one.
    EXPECT_EQ(bad->expectedLength, 0u) << "still the request handler";
}

// Only the native client's exact request opens a raw link. Anything else that mentions the protocol (a
// browser's request, one with more headers, one followed by more bytes) is an ordinary request for a page,
// which does not exist: it is answered 404, closed, and creates no instance.
TEST(UiRouter, OnlyTheNativeClientsExactRequestOpensARawLink)
{
    const std::string exact = rawRequest(1, 65535);
    // A request whose first 1,024 bytes carry the protocol, followed by a record and the end of the header.
    std::string longRequest =
        "GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\nX-Pad: ";
    // The padding makes this part end exactly at the read buffer's size, so the first read closes
    // with a complete header line and the record starts the next read.
    longRequest += std::string(Connection::kReadBufferSize - 2 - longRequest.size(), 'a') + "\r\n";
    longRequest += record(1, 0, 9, 0.75) + "\r\n\r\n";
    // The first case takes off the closing blank line of the exact request to put another header
    // before it.
    const struct
    {
        const char* what;
        std::string request;
    } cases[] = {
        {"an Origin header", exact.substr(0, exact.size() - 2) + "Origin: http://127.0.0.1:22222\r\n\r\n"},
        {"a browser's Accept header", "GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nHost: "
                                      "127.0.0.1:22222\r\nAccept: CPP Protocol\r\n\r\n"},
        {"further headers", "GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nHost: 127.0.0.1:22222\r\n"
                            "ConnectionType: CPP Protocol\r\n\r\n"},
        {"no index", "GET /register/cpp?ui=1 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"},
        {"a kind that is no number",
         "GET /register/cpp?ui=x&idx=1 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"},
        {"another path", "GET /register/raw?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"},
        {"HTTP/1.0", "GET /register/cpp?ui=1&idx=65535 HTTP/1.0\r\nConnectionType: CPP Protocol\r\n\r\n"},
        {"a record behind the request", exact + record(1, 0, 9, 0.75)},
        {"a request longer than a read", longRequest},
    };
    for (const auto& c : cases)
    {
        // A new harness for each case, because the first instance made would be number 0, and the
        // check below looks for exactly that one.
        Harness h;
        Connection* link = h.connect();
        h.feed(link, c.request);
        const std::string reply = h.transport.take(link);
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.what << ": " << reply;
        EXPECT_TRUE(h.transport.closed[link]) << c.what;
        EXPECT_EQ(h.router.getState().findInstance(1, 0), nullptr) << c.what;
        EXPECT_EQ(link->uiKind, Connection::kNoKind) << c.what;
    }

    // The exact request is a raw link.
    Harness h;
    Connection* link = h.connect();
    h.feed(link, exact);
    EXPECT_EQ(h.transport.take(link), rawAccepted(0));
    EXPECT_FALSE(h.transport.closed[link]);
}

TEST(UiRouter, RegisterDumpsTheInstanceValuesInOrder)
{
    const struct
    {
        int kind;
        int count;
    } cases[] = {{0, 6}, {1, 21}, {2, 22}};
    for (const auto& c : cases)
    {
        Harness h;
        Connection* a = h.connect();
        h.feed(a, rawRequest(c.kind, 65535));
        h.transport.take(a);
        // A record with property 0 asks for the instance's values, which come back as records with
        // properties numbered from 5. Kind 1 has 21 of them, so its dump is 294 bytes.
        h.feed(a, record(static_cast<std::uint16_t>(c.kind), 0, 0, 0.0));
        const std::string dump = h.transport.take(a);
        // Has to end the test on failure, since the loop below reads this many bytes from the
        // dump.
        ASSERT_EQ(dump.size(), 14u * c.count) << c.kind;
        for (int i = 0; i < c.count; ++i)
        {
            const Message m = Message::fromBytes(reinterpret_cast<const std::uint8_t*>(dump.data()) + 14 * i);
            EXPECT_EQ(m.uiKind, c.kind);
            EXPECT_EQ(m.index, 0);
            EXPECT_EQ(m.propertyId, 5 + i);
            if (c.kind == 1)
            {
                EXPECT_EQ(m.value, UiTest::controllerDefaults()[i]);
            }
        }
    }
}

TEST(UiRouter, MessagesAreRoutedToEveryListener)
{
    Harness h;
    RawPair raw(h);
    Connection* ws = h.connect();
    h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0"));
    EXPECT_EQ(h.transport.take(ws).substr(0, kWsReply.size()), kWsReply);

    // A parameter and a gesture: stored and echoed to everyone, the sender included.
    for (const auto& [id, value] : {std::pair<std::uint16_t, double>{9, 0.5}, {1, 9.0}})
    {
        h.feed(raw.a, record(1, 0, id, value));
        EXPECT_EQ(h.transport.take(raw.a), record(1, 0, id, value));
        EXPECT_EQ(h.transport.take(raw.b), record(1, 0, id, value));
        EXPECT_EQ(h.transport.take(ws), wsFrame(record(1, 0, id, value)));
        EXPECT_EQ(h.router.getState().findInstance(1, 0)->properties.at(id), value);
    }

    // Nothing goes out for a foreign kind, a playback time or an unknown property.
    h.printed.clear();
    // Four messages, but two printed lines: the foreign kind and the playback time pass in
    // silence, property 30 is unknown and instance 9 does not exist. The playback time is read
    // from the state itself, not from an instance.
    h.feed(raw.a, record(3, 0, 5, 1.0));
    h.feed(raw.a, record(1, 0, 3, 1.5));
    EXPECT_EQ(h.router.getState().getPlaybackTime(), 1.5);
    h.feed(raw.a, record(1, 0, 30, 0.5));
    h.feed(raw.a, record(1, 9, 6, 0.25));
    EXPECT_EQ(h.transport.take(raw.a) + h.transport.take(raw.b) + h.transport.take(ws), "");
    EXPECT_EQ(h.printed, "SERVER: no prop exists for uiid : 1 Property ID 30 Value 0.5\n"
                         "SERVER: The state has not been initialized\n");

    // A message for an instance the sender does not listen to reaches that instance's listeners only.
    Connection* other = h.connect();
    h.feed(other, rawRequest(1, 65535));
    EXPECT_EQ(h.transport.take(other), rawAccepted(1));
    // Sending doesn't require listening: the first link changes instance 1 and, not being its
    // listener, gets no echo.
    h.feed(raw.a, record(1, 1, 6, 3.0));
    EXPECT_EQ(h.transport.take(other), record(1, 1, 6, 3.0));
    EXPECT_EQ(h.transport.take(raw.a), "");
}

TEST(UiRouter, BlobsRelayToRawListenersAndComeBackOnRegister)
{
    Harness h;
    RawPair raw(h);
    Connection* ws = h.connect();
    h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0"));
    h.transport.take(ws);

    // The header's value is the number of bytes that follow, here 4 for three letters and the
    // zero. The bytes are relayed as they came, but the stored text leaves the zero out.
    const std::string blob = record(1, 0, 4, 4.0) + std::string("abc", 4);
    h.feed(raw.a, blob, 3); // in small reads
    EXPECT_EQ(h.transport.take(raw.a), blob);
    EXPECT_EQ(h.transport.take(raw.b), blob);
    EXPECT_EQ(h.transport.take(ws), "") << "no blobs on WebSocket links";
    EXPECT_EQ(h.router.getState().findInstance(1, 0)->blob, "abc");
    // Back to whole records; otherwise the link would take the next record for more blob text.
    EXPECT_EQ(raw.a->expectedLength, 14u);

    h.feed(raw.b, record(1, 0, 0, 0.0));
    const std::string dump = h.transport.take(raw.b);
    // 21 records of 14 bytes, then the blob with its own header: 294 + 18 = 312 bytes.
    ASSERT_EQ(dump.size(), 21u * 14 + blob.size());
    EXPECT_EQ(dump.substr(21 * 14), blob);

    // A text without a terminating zero is taken whole; the largest blob is accepted.
    const std::string large = record(1, 0, 4, 65535.0) + std::string(65534, 'x') + std::string(1, '\0');
    h.feed(raw.a, large, 1000);
    EXPECT_EQ(h.router.getState().findInstance(1, 0)->blob.size(), 65534u);
    EXPECT_EQ(h.transport.take(raw.b), large);
}

TEST(UiRouter, BlobCountsOutsideTheirRangeAreRefused)
{
    // The count has to be checked as a double, before it becomes a size. NaN makes both "too
    // small" and "too large" false, so the check must ask whether the value is in range, and 0.5
    // would turn into 0 if it were converted first.
    const double counts[] = {0.0,
                             -1.0,
                             0.5,
                             65536.0,
                             1e18,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double count : counts)
    {
        Harness h;
        RawPair raw(h);
        h.feed(raw.a, record(1, 0, 4, count));
        EXPECT_FALSE(raw.a->blob) << count;
        // Waiting for blob bytes here would swallow the record sent next.
        EXPECT_EQ(raw.a->expectedLength, 14u) << count;
        // The link still carries records.
        h.feed(raw.a, record(1, 0, 6, 2.0));
        EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 6, 2.0)) << count;
    }

    // A blob header on a WebSocket is ignored; the link goes on framing.
    Harness h;
    RawPair raw(h);
    Connection* ws = h.connect();
    h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0"));
    // Both frames arrive together, so the second shows that the ignored header did not claim the
    // bytes after it.
    h.feed(ws, maskedFrame(0x82, record(1, 0, 4, 4.0)) + maskedFrame(0x82, record(1, 0, 6, 2.0)));
    EXPECT_FALSE(ws->blob);
    EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 6, 2.0));
}

TEST(UiRouter, WebSocketFramesAreAllHandledAcrossReads)
{
    Harness h;
    RawPair raw(h);
    Connection* ws = h.connect();
    h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0"));
    const std::string reply = h.transport.take(ws);
    // 21 records of 14 bytes, each in its own frame with a two-byte header.
    ASSERT_EQ(reply.size(), kWsReply.size() + 21 * 16);
    EXPECT_EQ(reply.substr(kWsReply.size(), 16), wsFrame(record(1, 0, 5, 12.0)));

    // Two frames in one read, then one frame cut across reads of 5 bytes.
    h.feed(ws, maskedFrame(0x82, record(1, 0, 1, 9.0)) + maskedFrame(0x82, record(1, 0, 9, 0.25)));
    EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 1, 9.0) + record(1, 0, 9, 0.25));
    h.feed(ws, maskedFrame(0x82, record(1, 0, 6, 1.0)), 5);
    EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 6, 1.0));

    // Text, pong, fragmented messages (with a ping between their fragments) and payloads that are not one
    // record change nothing; a ping is answered with a pong of the same payload.
    h.transport.take(ws);
    // The frames 0x02, 0x00 and 0x80 are one message in three fragments, and a ping may come
    // between them. The last fragment has to end the message, or the 0x82 frame after it would
    // count as a new message inside an old one and fail the link. Reads of 7 bytes cut through
    // headers and payloads alike.
    h.feed(ws,
           maskedFrame(0x81, record(1, 0, 7, 1.0)) + maskedFrame(0x8a, "") + maskedFrame(0x02, "frag") +
               maskedFrame(0x89, "ping!") + maskedFrame(0x00, "men") + maskedFrame(0x80, "ts") +
               maskedFrame(0x82, "short"),
           7);
    h.feed(ws, maskedFrame(0x82, record(1, 0, 8, 4.0)));
    EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 8, 4.0));
    EXPECT_EQ(h.transport.take(ws), std::string("\x8a\x05ping!", 7) + wsFrame(record(1, 0, 8, 4.0)));
    EXPECT_FALSE(h.transport.closed[ws]);

    // A close frame is echoed with its status code, and the connection ends.
    h.feed(ws, maskedFrame(0x88, std::string("\x03\xe9", 2) + "going"));
    EXPECT_TRUE(h.transport.closed[ws]);
    // 0x03e9 is 1001; the text after the code isn't sent back.
    EXPECT_EQ(h.transport.take(ws), std::string("\x88\x02\x03\xe9", 4));
}

TEST(UiRouter, WebSocketFramesThatFailTheConnection)
{
    // Announces 2,048 bytes (0x0800) but brings 100, so the refusal has to follow from the
    // announced length without waiting for the payload.
    std::string tooLong{static_cast<char>(0x81), static_cast<char>(0xfe), 0x08, 0x00, 1, 2, 3, 4};
    tooLong += std::string(100, 'a');
    // Protocol errors are answered with 1002 (0x03ea) and the oversized frame with 1009 (0x03f1).
    // A close frame gets its own code back if that code may be sent, as 1000 and 4999 may; 1005
    // may not and is answered with 1002. An empty close frame is answered with an empty one.
    const struct
    {
        const char* name;
        std::string frames;
        std::string reply;
    } cases[] = {
        {"empty close", maskedFrame(0x88, ""), std::string("\x88\x00", 2)},
        {"close code 1000", maskedFrame(0x88, std::string("\x03\xe8", 2)),
         std::string("\x88\x02\x03\xe8", 4)},
        {"close code 4999", maskedFrame(0x88, std::string("\x13\x87", 2)),
         std::string("\x88\x02\x13\x87", 4)},
        {"close code 1005", maskedFrame(0x88, std::string("\x03\xed", 2)),
         std::string("\x88\x02\x03\xea", 4)},
        {"close of one byte", maskedFrame(0x88, "\x03"), std::string("\x88\x02\x03\xea", 4)},
        {"unmasked record", wsFrame(record(1, 0, 10, 1.0)), std::string("\x88\x02\x03\xea", 4)},
        {"reserved bit", maskedFrame(0xc2, record(1, 0, 10, 1.0)), std::string("\x88\x02\x03\xea", 4)},
        {"reserved opcode", maskedFrame(0x83, ""), std::string("\x88\x02\x03\xea", 4)},
        {"reserved control opcode", maskedFrame(0x8b, ""), std::string("\x88\x02\x03\xea", 4)},
        {"lone continuation", maskedFrame(0x80, record(1, 0, 10, 1.0)), std::string("\x88\x02\x03\xea", 4)},
        {"new message inside a fragmented one",
         maskedFrame(0x01, "a") + maskedFrame(0x82, record(1, 0, 10, 1.0)),
         std::string("\x88\x02\x03\xea", 4)},
        {"fragmented ping", maskedFrame(0x09, ""), std::string("\x88\x02\x03\xea", 4)},
        {"ping longer than 125 bytes", std::string("\x89\xfe\x00\x7e", 4),
         std::string("\x88\x02\x03\xea", 4)},
        {"frame longer than the server keeps", tooLong, std::string("\x88\x02\x03\xf1", 4)},
    };
    for (const auto& c : cases)
    {
        Harness h;
        RawPair raw(h);
        Connection* ws = h.connect();
        h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0"));
        h.transport.take(ws);
        // The valid record behind each failing frame would reach the raw listeners if the link
        // went on reading.
        h.feed(ws, c.frames + maskedFrame(0x82, record(1, 0, 10, 1.0)), 3);
        EXPECT_EQ(h.transport.take(ws), c.reply) << c.name;
        EXPECT_TRUE(h.transport.closed[ws]) << c.name;
        EXPECT_EQ(h.transport.take(raw.b), "") << c.name << ": nothing after the failing frame is read";
    }
}

TEST(UiRouter, WebSocketRequestsThatAreRefused)
{
    Harness h;
    RawPair raw(h);
    // There are two ways of refusing: a request that can't be used or isn't complete gets no
    // answer and the connection stays open, while a wrong Origin closes it. /ws?ui=1&idx=0 has
    // just one segment, because a question mark there doesn't start the query.
    const struct
    {
        const char* name;
        std::string request;
        bool closes;
        const char* printed;
    } cases[] = {
        {"one segment only", wsRequest("/ws?ui=1&idx=0"), false, ""},
        {"no idx", wsRequest("/controller/ws?ui=1"), false, ""},
        {"not a number", wsRequest("/controller/ws?ui=1&idx=x"), false, "Error: bad argument"},
        {"short key", "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNh", false, ""},
        {"foreign origin", wsRequest("/controller/ws?ui=1&idx=0", "Origin: http://example.com\r\n"), true,
         ""},
        {"other port", wsRequest("/controller/ws?ui=1&idx=0", "Origin: http://127.0.0.1:1\r\n"), true, ""},
    };
    for (const auto& c : cases)
    {
        h.printed.clear();
        Connection* ws = h.connect();
        h.feed(ws, c.request);
        EXPECT_EQ(h.transport.take(ws), "") << c.name;
        EXPECT_EQ(h.transport.closed[ws], c.closes) << c.name;
        EXPECT_EQ(h.printed, c.printed) << c.name;
    }

    // Allowed origins, and an instance that does not exist: the upgrade happens but nothing is pushed.
    for (const char* origin : {"http://127.0.0.1:22222", "http://localhost:22222"})
    {
        Connection* ws = h.connect();
        h.feed(ws, wsRequest("/controller/ws?ui=1&idx=0", std::string("Origin: ") + origin + "\r\n"));
        EXPECT_EQ(h.transport.take(ws).size(), kWsReply.size() + 21 * 16) << origin;
    }
    h.printed.clear();
    Connection* ws = h.connect();
    h.feed(ws, wsRequest("/controller/ws?ui=1&idx=9"));
    EXPECT_EQ(h.transport.take(ws), kWsReply);
    EXPECT_EQ(h.printed, "Upgrading to WebSocket\nListener registration failed\n");
}

TEST(UiRouter, RequestsThatAreIgnored)
{
    Harness h(UiTest::fixtureRoot());
    Connection* c = h.connect();
    // One connection takes all of these and the request further down, so an ignored request must
    // not stay in the buffer and spoil the next.
    for (const std::string& request :
         {std::string("POST /controller/index.html HTTP/1.1\r\n\r\n"), std::string("GET\r\n\r\n"),
          std::string("GET /no/space/after/target\r\n\r\n"), std::string("PUT / HTTP/1.1\r\n\r\n")})
    {
        h.feed(c, request);
        EXPECT_EQ(h.transport.take(c), "") << request;
        EXPECT_FALSE(h.transport.closed[c]) << request;
    }

    // A request of exactly 1,024 bytes is handled from those bytes alone.
    std::string exact = "GET /controller/main.js HTTP/1.1\r\nX-Pad: ";
    exact += std::string(1024 - exact.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 1024u);
    h.feed(c, exact);
    EXPECT_EQ(h.transport.take(c).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(h.transport.closed[c]);
}

TEST(UiRouter, RequestsSplitAcrossReadsAreAnsweredOnceWhole)
{
    Harness h(UiTest::fixtureRoot());
    const std::string page = "GET /controller/main.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The piece sizes put the cuts at different places, and holding back the last byte splits the
    // blank line that ends the header each time.
    for (std::size_t piece : {1, 5, 17})
    {
        Connection* c = h.connect();
        h.feed(c, page.substr(0, page.size() - 1), piece);
        EXPECT_EQ(h.transport.take(c), "") << "nothing before the header is whole";
        h.feed(c, page.substr(page.size() - 1));
        EXPECT_EQ(h.transport.take(c).substr(0, 15), "HTTP/1.1 200 OK") << piece;
    }

    // The upgrade as well, with its header names written in any case.
    RawPair raw(h);
    Connection* ws = h.connect();
    // The key has no space after its colon and must still give the same accept value.
    h.feed(ws,
           "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nhost: 127.0.0.1\r\nUPGRADE: websocket\r\n"
           "connection: Upgrade\r\nsec-websocket-key:dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: "
           "13\r\n\r\n",
           9);
    EXPECT_EQ(h.transport.take(ws).substr(0, kWsReply.size()), kWsReply);
    h.feed(ws, maskedFrame(0x82, record(1, 0, 9, 0.5)));
    EXPECT_EQ(h.transport.take(raw.b), record(1, 0, 9, 0.5));
}

TEST(UiRouter, PageLoadsNeverUseUpTheInstanceNumbers)
{
    Harness h(UiTest::fixtureRoot());
    // The client goes; its connection object serves the next one.
    auto leave = [&h](Connection* c)
    {
        h.close(c);
        // The transport keeps its entries by address, and the next client may get the same object:
        // a closed flag left behind would stop its bytes from being fed. The connection passed in
        // must be the newest one, since the last element is what moves to the spares.
        h.transport.closed.erase(c);
        h.transport.sent.erase(c);
        c->reset();
        Harness::spare().push_back(std::move(h.connections.back()));
        h.connections.pop_back();
    };
    // Pages asked for by scripts of other sites: refused, and no number is spent on them.
    for (int i = 0; i < 65536; ++i)
    {
        Connection* c = h.connect();
        h.feed(c, "GET /controller/index.html HTTP/1.1\r\nOrigin: http://example.com\r\n\r\n");
        ASSERT_EQ(h.transport.take(c), "");
        ASSERT_TRUE(h.transport.closed[c]);
        leave(c);
    }
    EXPECT_FALSE(h.router.getState().hasInstance(1, 0));

    // Pages loaded and left: their numbers come back, and the field always shows the whole number.
    for (int i = 0; i < 12000; ++i)
    {
        Connection* c = h.connect();
        h.feed(c, "GET /controller/index.html HTTP/1.1\r\nOrigin: http://127.0.0.1:22222\r\n\r\n");
        char field[32];
        // The field has four digits, so the numbers run to 9999 and start again: load 10,000 shows
        // 0000, which needs the first page's number to be free by then.
        std::snprintf(field, sizeof(field), "var idx=\"%04d\"", i % 10000);
        ASSERT_NE(h.transport.take(c).find(field), std::string::npos) << i;
        leave(c);
    }
    Connection* raw = h.connect();
    h.feed(raw, rawRequest(1, 65535));
    // The last of the 12,000 pages had 1999, so the next number is 2000.
    EXPECT_EQ(h.transport.take(raw), rawAccepted(2000)) << "a plug-in can still register";
}

TEST(UiRouter, OneConnectionPrintsABurstThenAFewLinesASecond)
{
    Harness h;
    RawPair raw(h);
    for (int i = 0; i < 1000; ++i)
        h.feed(raw.a, record(1, 0, 99, 1.0));
    const std::string line = "SERVER: no prop exists for uiid : 1 Property ID 99 Value 1\n";
    std::size_t lines = 0;
    for (std::size_t at = h.printed.find(line); at != std::string::npos; at = h.printed.find(line, at + 1))
        ++lines;
    // 20 lines may go out at once and five more each second, so the upper bound leaves room for a
    // loop that takes up to a second.
    EXPECT_GE(lines, 20u);
    EXPECT_LE(lines, 25u) << "a client does not decide how much is printed";

    // Another connection has its own budget.
    h.printed.clear();
    h.feed(raw.b, record(1, 0, 99, 1.0));
    EXPECT_EQ(h.printed, line);

    // The budget refills with time: five lines a second.
    Connection spare;
    EXPECT_TRUE(Router::mayPrint(spare, 1'000'000'000));
    for (int i = 1; i < 20; ++i)
        EXPECT_TRUE(Router::mayPrint(spare, 1'000'000'000));
    EXPECT_FALSE(Router::mayPrint(spare, 1'000'000'000));
    EXPECT_FALSE(Router::mayPrint(spare, 1'100'000'000));
    EXPECT_TRUE(Router::mayPrint(spare, 1'200'000'000));
    EXPECT_FALSE(Router::mayPrint(spare, 1'200'000'000));
}

TEST(UiRouter, PagesOfInstancesThatDoNotExistCloseWithoutAnswer)
{
    Harness h(UiTest::fixtureRoot());
    Connection* raw = h.connect();
    h.feed(raw, rawRequest(1, 65535));
    // Three different reasons: there is no instance 3, abc is no number, and the first segment of
    // the last target is unknown although instance 0 exists. Unlike an upgrade request, a bad
    // number prints nothing here.
    for (const char* target :
         {"/controller/index.html?idx=0003", "/controller/index.html?idx=abc", "/other/index.html?idx=0"})
    {
        Connection* c = h.connect();
        h.feed(c, std::string("GET ") + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(h.transport.take(c), "") << target;
        EXPECT_TRUE(h.transport.closed[c]) << target;
    }
    EXPECT_EQ(h.printed, "");
}

} // namespace
} // namespace QLN::UI
