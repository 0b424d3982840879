/*
 * Decides what each connection is for and carries messages between it and the shared plug-in
 * state. A connection starts with onHttpRequest as its data handler, which gathers the request
 * header and then serves a page, upgrades to a WebSocket or sets up a raw link. The last two
 * replace the handler, and from then on their records go through dispatch into the state. Changes
 * in the state come back through the listeners registered at that moment. setAddress has to run
 * before requests arrive, because the origin check and the URL written into pages use its port.
 */
#include "Router.h"

#include "FrameParser.h"
#include "MissingPage.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#ifndef OMBRA_VERSION_TEXT
// Stands in when the build defines no version; the page field shows at most 8 characters of it.
#define OMBRA_VERSION_TEXT "3.3.1"
#endif

namespace QLN::UI
{

namespace
{

// The key is the base64 text of 16 bytes, which is 24 characters long.
constexpr std::size_t kWebSocketKeyLength = 24;

// Every response says that only the server's own pages may frame it.
constexpr std::string_view kFramingHeaders =
    "Content-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n";

// Gives nothing both for a missing key and for a value that is no int, so a caller that must tell
// them apart checks for the key first.
std::optional<int> queryInt(const RequestPath& path, const char* key)
{
    auto it = path.query.find(key);
    if (it == path.query.end())
        return std::nullopt;
    return parseIntArgument(it->second);
}

// Skips an optional minus sign and at least one digit (at most 11 characters in all, an int's longest text).
bool skipInteger(std::string_view text, std::size_t& at)
{
    // The limit of 11 counts the sign. "99999999999" therefore passes here although it fits no
    // int; queryInt refuses it later.
    const std::size_t start = at;
    if (at < text.size() && text[at] == '-')
        ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 11)
        ++at;
    return at > digits;
}

} // namespace

bool isRawLinkRequest(std::string_view request)
{
    // Exactly what the native client sends, and nothing behind it. A browser cannot send this: it adds
    // headers of its own (Host and User-Agent always, Origin from a script), so no web page gets a raw link,
    // and no byte of a longer request is ever read as a record.
    constexpr std::string_view head = "GET /register/cpp?ui=";
    constexpr std::string_view middle = "&idx=";
    constexpr std::string_view tail = " HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n";
    if (request.substr(0, head.size()) != head)
        return false;
    std::size_t at = head.size();
    // skipInteger never moves past the end of the text, so substr cannot throw here even when the
    // request is cut short.
    if (!skipInteger(request, at) || request.substr(at, middle.size()) != middle)
        return false;
    at += middle.size();
    return skipInteger(request, at) && request.substr(at) == tail;
}

Router::Router(Transport& transport_, std::string uiRoot_, Log log_)
    : transport(transport_), uiRoot(std::move(uiRoot_)), log(std::move(log_))
{
}

// Keeps the port both as a number, for the origin check, and as text, for the URL that pages
// connect to.
void Router::setAddress(std::uint16_t port_)
{
    port = port_;
    address = "127.0.0.1:" + std::to_string(port);
}

void Router::print(Connection* connection, const std::string& text) const
{
    // The log is tested first, so no budget is used up when nobody listens. The budget belongs to
    // the connection, so a noisy client does not silence the messages of others.
    if (log && mayPrint(*connection, Platform::monotonicNanoseconds()))
        log(text);
}

bool Router::mayPrint(Connection& connection, std::int64_t nowNs)
{
    return connection.logBudget.take(nowNs);
}

void Router::sendText(Connection* connection, const std::string& text)
{
    transport.send(connection, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void Router::attach(Connection* connection)
{
    // The handler holds a plain pointer to this router, which therefore has to outlive the
    // connection's callbacks.
    connection->onData = [this](Connection* c, std::uint64_t n) { onHttpRequest(c, n); };
}

void Router::onHttpRequest(Connection* connection, std::uint64_t count)
{
    // count covers the new bytes only. They must lie behind the tailLength bytes kept from earlier
    // reads: 300 kept and 200 new make n 500.
    std::uint8_t* data = connection->readBuffer;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(connection->tailLength + count, Connection::kReadBufferSize));

    // A request may arrive in several reads: wait for the empty line that ends its header, or until the
    // buffer is full (a request is handled from its first 1,024 bytes).
    const std::string_view received(reinterpret_cast<const char*>(data), n);
    if (received.find("\r\n\r\n") == std::string_view::npos && n < Connection::kReadBufferSize)
    {
        connection->tailLength = static_cast<std::uint32_t>(n);
        return;
    }
    connection->tailLength = 0;

    if (n < Connection::kReadBufferSize)
        data[n] = 0;
    // Anything but a GET is dropped without an answer, and requestDone stays as it was.
    if (n < 4 || std::memcmp(data, "GET ", 4) != 0)
        return;

    const std::string_view target = requestTarget(received);
    if (target.empty())
        return;

    // Headers are searched only up to the first zero byte, while the raw-link test below takes all
    // received bytes, because it has to notice anything behind the request.
    const std::string_view text = received.substr(0, ::strnlen(received.data(), n));
    const std::optional<std::string_view> key = headerValue(text, "Sec-WebSocket-Key");
    const bool webSocket = key.has_value();
    const bool rawLink = !webSocket && isRawLinkRequest(received);

    RequestPath path;
    // The result is not needed: a malformed target leaves the missing parts empty, and the checks
    // below and in servePage deal with that.
    parseRequestPath(target, path);

    if (!webSocket && !rawLink)
    {
        servePage(connection, target, path, text);
        return;
    }

    // A WebSocket request that lacks one of the keys is dropped silently, whereas a key with an
    // unusable value is logged below. A raw-link request has both keys by its form.
    const bool hasKeys = path.query.count("ui") != 0 && path.query.count("idx") != 0;
    if (webSocket && !hasKeys)
        return;
    const std::optional<int> kind = queryInt(path, "ui");
    const std::optional<int> index = queryInt(path, "idx");
    if (!kind || !index)
    {
        print(connection, "Error: bad argument");
        return;
    }

    if (rawLink)
    {
        registerRawClient(connection, static_cast<std::uint16_t>(*kind), *index);
        return;
    }

    // The key must lie whole inside the bytes received.
    if (key->size() < kWebSocketKeyLength)
        return;
    // A browser page from any other site must not drive the plug-ins.
    if (!originAllowed(text, port))
    {
        transport.shutdownConnection(connection);
        return;
    }
    upgradeToWebSocket(connection, key->substr(0, kWebSocketKeyLength), static_cast<std::uint16_t>(*kind),
                       static_cast<std::uint16_t>(*index));
}

void Router::servePage(Connection* connection, std::string_view target, const RequestPath& path,
                       std::string_view request)
{
    connection->requestDone = true;
    // A page asked for by a script of another site gets nothing, and costs no instance number.
    if (!originAllowed(request, port))
    {
        transport.shutdownConnection(connection);
        return;
    }

    // The type is judged from the whole target, query included, and anything without a known
    // extension counts as HTML.
    const char* type = mimeTypeFor(target);
    const bool html = std::strcmp(type, "text/html") == 0;

    // Cuts the query off an HTML target: "/converter/index.html?idx=2" is read as
    // "/converter/index.html". Targets of other types are looked up as they stand.
    std::string_view relative = target;
    if (html && target.size() >= 5)
    {
        const std::size_t at = target.find(".html");
        if (at != std::string_view::npos)
            relative = target.substr(0, at + 5);
    }

    std::optional<std::vector<std::uint8_t>> file = readWholeFile(uiRoot, relative);
    // One answer covers a missing file, a refused path and a failed read, whatever type was asked
    // for.
    if (!file)
    {
        print(connection, "Resource Not Found\n");
        const std::string body = missingPageHtml(uiRoot);
        std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=UTF-8\r\n";
        reply += kFramingHeaders;
        reply += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendText(connection, reply);
        transport.shutdownConnection(connection);
        return;
    }

    if (html)
    {
        // Any folder but these two gets kind 3, which dispatch ignores.
        const std::uint16_t kind = path.segment1 == "converter" ? 0 : path.segment1 == "controller" ? 1 : 3;
        std::uint16_t index = State::kNoIndex;
        auto idx = path.query.find("idx");
        // A page without idx is a new instance and gets its own number. One with idx joins an
        // instance that must already exist; otherwise the connection is closed without a response.
        if (idx == path.query.end())
        {
            index = state.allocateIndex(kind);
        }
        else
        {
            const std::optional<int> value = parseIntArgument(idx->second);
            if (!value || !state.hasInstance(kind, static_cast<std::uint16_t>(*value)))
            {
                transport.shutdownConnection(connection);
                return;
            }
            index = static_cast<std::uint16_t>(*value);
        }
        // Changes the loaded copy and not the file on disk. The size stays the same, so the
        // Content-Length below holds.
        patchPageFields(file->data(), file->size(), index, OMBRA_VERSION_TEXT, "ws://" + address);
    }

    if (!file->empty())
    {
        std::string header = "HTTP/1.1 200 OK\r\nContent-Type: ";
        header += type;
        header += "; charset=UTF-8\r\n";
        header += kFramingHeaders;
        header += "Accept-Ranges: bytes\r\nConnection: keep-alive\r\nContent-Length: ";
        header += std::to_string(file->size());
        header += "\r\n\r\n";
        sendText(connection, header);
        transport.send(connection, file->data(), file->size());
    }
    transport.shutdownConnection(connection);
}

void Router::registerRawClient(Connection* connection, std::uint16_t kind, int indexValue)
{
    connection->requestDone = true;
    // From here on onRawData gets the data. It ignores its byte count, so it relies on being
    // called only when expectedLength bytes have arrived.
    connection->onData = [this](Connection* c, std::uint64_t n) { onRawData(c, n); };
    connection->expectedLength = Message::kSize;
    connection->receivedLength = 0;

    std::uint16_t index;
    // 65535 asks for a new instance. The value is compared as an int, before the cast, so -1 does
    // not count as such a request; the cast turns it into 65535, which is then only looked up.
    if (indexValue == 65535)
    {
        index = state.allocateIndex(kind);
    }
    else
    {
        index = static_cast<std::uint16_t>(indexValue);
        if (!state.hasInstance(kind, index))
        {
            // The client gets a readable refusal; no listener is registered and the kind and index
            // of the connection stay unset.
            sendText(connection, "HTTP/1.1 101\r\nInstance: ErrorNoState\r\n\r\n");
            return;
        }
    }

    // The acceptance goes out before the listener is registered, so no record can reach the client
    // ahead of it.
    sendText(connection, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: CPP Accept Protocol\r\nInstance: " +
                             std::to_string(index) + "\r\n\r\n");
    // Both must be set before registration, because onBlob reads them from the connection, and so
    // does onRawData when a blob arrives.
    connection->uiKind = kind;
    connection->index = index;

    // The callbacks keep a plain pointer to the connection, so the listener has to be removed
    // before the connection is destroyed; listening records that there is one.
    auto onProperty = [this, connection](std::uint16_t k, std::uint16_t i, std::uint16_t id, double value)
    {
        std::uint8_t record[Message::kSize];
        Message{k, i, id, value}.toBytes(record);
        transport.send(connection, record, sizeof(record));
    };
    // A blob travels as a header record with its byte count as the value, followed by the bare
    // bytes. The order matters, since the count tells the receiver where the next record begins.
    auto onBlob = [this, connection](const std::uint8_t* bytes, std::uint64_t count)
    {
        std::uint8_t record[Message::kSize];
        Message{connection->uiKind, connection->index, kBlobHeader, static_cast<double>(count)}.toBytes(
            record);
        transport.send(connection, record, sizeof(record));
        transport.send(connection, bytes, static_cast<std::size_t>(count));
    };
    if (state.registerListener(kind, index, onProperty, onBlob, connection) != Status::Ok)
        print(connection, "SERVER: Cpp Listener state creation/access failed\n");
    else
        connection->listening = true;
}

void Router::upgradeToWebSocket(Connection* connection, std::string_view key, std::uint16_t kind,
                                std::uint16_t index)
{
    connection->requestDone = true;
    print(connection, "Upgrading to WebSocket\n");
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                              "Upgrade\r\nSec-WebSocket-Accept: " +
                              makeAcceptKey(key) + "\r\n\r\n";
    // The handler and the frame state are set before the reply is sent, because the client may
    // send its first frame as soon as it has read it.
    connection->onData = [this](Connection* c, std::uint64_t n) { onWebSocketData(c, n); };
    connection->expectedLength = 0;
    connection->tailLength = 0;
    connection->fragmented = false;
    sendText(connection, reply);

    auto onProperty = [this, connection](std::uint16_t k, std::uint16_t i, std::uint16_t id, double value)
    {
        // 0x82 marks a whole binary message and 0x0E a payload of 14 bytes, unmasked as a server
        // must send it. The second byte is fixed, so it has to change along with Message::kSize.
        std::uint8_t frame[2 + Message::kSize] = {0x82, 0x0E};
        Message{k, i, id, value}.toBytes(frame + 2);
        transport.send(connection, frame, sizeof(frame));
    };
    // WebSocket clients are not sent blobs.
    auto onBlob = [](const std::uint8_t*, std::uint64_t) {};
    connection->webSocket = true;
    if (state.registerListener(kind, index, onProperty, onBlob, connection) != Status::Ok)
        print(connection, "Listener registration failed\n");
    else
        connection->listening = true;
    // Sent after registration, so a change made in between still reaches the page. A raw client
    // asks for its state with a kRegister record instead.
    state.sendState(kind, index, connection);
}

void Router::onWebSocketData(Connection* connection, std::uint64_t count)
{
    // Bytes kept from the previous read lie at the start of the buffer, with the new ones behind
    // them.
    std::uint8_t* buffer = connection->readBuffer;
    const std::size_t available = static_cast<std::size_t>(
        std::min<std::uint64_t>(connection->tailLength + count, Connection::kReadBufferSize));
    connection->tailLength = 0;

    // Every complete frame of the read is handled; an unfinished one waits for the next read.
    std::size_t offset = 0;
    while (offset < available)
    {
        FrameParser::Frame frame;
        std::uint64_t frameSize = 0;
        const int result = FrameParser::parse(buffer + offset, available - offset, frame, frameSize);
        if (result == FrameParser::kIncomplete)
        {
            // frameSize is still 0 while the header is incomplete, so the size test lets that case
            // wait. What is kept is shorter than its frame, and the frame fits the buffer, so
            // there is room for the next read.
            const std::size_t rest = available - offset;
            if (frameSize > Connection::kReadBufferSize)
            {
                // No message of the interface is this long, and the server keeps at most one read.
                failWebSocket(connection, FrameParser::kCloseTooBig);
                return;
            }
            // A client record takes 20 bytes as a frame: 6 of header and mask, 14 of payload. Of
            // 50 bytes two frames are handled and 10 bytes move to the front. The ranges may
            // overlap, hence memmove.
            std::memmove(buffer, buffer + offset, rest);
            connection->tailLength = static_cast<std::uint32_t>(rest);
            return;
        }
        // A complete frame is at least 6 bytes long, so the loop moves on. After a protocol error
        // the size is 0, but handleFrame then returns false and ends it.
        offset += static_cast<std::size_t>(frameSize);
        if (!handleFrame(connection, result, frame))
            return;
    }
}

// Returns true to go on with the next frame and false once the connection has been shut down. A
// case that breaks out of the switch has found a protocol error and is closed at the end with
// 1002.
bool Router::handleFrame(Connection* connection, int result, const FrameParser::Frame& frame)
{
    switch (result)
    {
    case FrameParser::kData:
        if (connection->fragmented)
            break;
        // One record per binary frame; anything else is not a UI message.
        if (frame.type == FrameParser::DataType::Binary && frame.length == Message::kSize)
            dispatch(connection, Message::fromBytes(frame.payload), false);
        return true;
    case FrameParser::kNotFinal:
        // Fragmented messages are not UI messages: they are followed to their end and dropped.
        if (connection->fragmented)
            break;
        connection->fragmented = true;
        return true;
    case FrameParser::kContinuation:
        if (!connection->fragmented)
            break;
        // The final continuation ends the message. Pings and pongs in between leave the flag
        // alone, as the protocol lets control frames come between fragments.
        connection->fragmented = !frame.final;
        return true;
    case FrameParser::kPing:
    {
        // The parser refuses control frames longer than 125 bytes, so the payload fits the array
        // and its length fits the one length byte.
        std::uint8_t pong[2 + FrameParser::kMaxControlPayload] = {0x8A,
                                                                  static_cast<std::uint8_t>(frame.length)};
        std::memcpy(pong + 2, frame.payload, static_cast<std::size_t>(frame.length));
        transport.send(connection, pong, 2 + static_cast<std::size_t>(frame.length));
        return true;
    }
    case FrameParser::kPong:
        return true;
    case FrameParser::kClose:
    {
        // Echo the status code (none for an empty close frame), then end the connection.
        if (frame.length == 1)
            break;
        if (frame.length == 0)
        {
            const std::uint8_t reply[2] = {0x88, 0x00};
            transport.send(connection, reply, sizeof(reply));
            transport.shutdownConnection(connection);
            return false;
        }
        // At least two bytes are there, as shorter payloads were dealt with above. The code is
        // big-endian: 0x03 0xE8 is 1000.
        const auto code = static_cast<std::uint16_t>((frame.payload[0] << 8) | frame.payload[1]);
        // Also serves for an ordinary close. A code that must not appear in a frame, such as 1005,
        // is answered with 1002.
        failWebSocket(connection,
                      FrameParser::isValidCloseCode(code) ? code : FrameParser::kCloseProtocolError);
        return false;
    }
    default:
        break;
    }
    failWebSocket(connection, FrameParser::kCloseProtocolError);
    return false;
}

void Router::failWebSocket(Connection* connection, std::uint16_t code)
{
    // A final close frame with a two-byte payload, high byte first: 1002 goes out as 0x88 0x02
    // 0x03 0xEA.
    const std::uint8_t reply[4] = {0x88, 0x02, static_cast<std::uint8_t>(code >> 8),
                                   static_cast<std::uint8_t>(code & 0xFF)};
    transport.send(connection, reply, sizeof(reply));
    transport.shutdownConnection(connection);
}

void Router::onRawData(Connection* connection, std::uint64_t)
{
    // A blob buffer means that a header record came before and these bytes are its content, not a
    // record.
    if (connection->blob)
    {
        const std::size_t length = connection->expectedLength;
        const auto* bytes = connection->blob.get();
        // The text ends at its first zero byte, or at the full length if it has none, so the
        // sender need not close it with a zero.
        const void* zero = std::memchr(bytes, 0, length);
        const std::size_t textLength = zero ? static_cast<const std::uint8_t*>(zero) - bytes : length;
        state.setBlob(connection->uiKind, connection->index,
                      std::string_view(reinterpret_cast<const char*>(bytes), textLength));
        // Released only after setBlob, whose view points into it. Clearing it and restoring the
        // record length brings the link back to reading records.
        connection->blob.reset();
        connection->expectedLength = Message::kSize;
        connection->receivedLength = 0;
        return;
    }
    dispatch(connection, Message::fromBytes(connection->readBuffer), true);
}

void Router::dispatch(Connection* connection, const Message& message, bool rawLink)
{
    // Kinds beyond 2 carry nothing; the native client's keep-alive record is of kind 3.
    if (message.uiKind > 2)
        return;
    switch (message.propertyId)
    {
    case kRegister:
        // Acts on the kind and index in the record, not on those the connection registered with.
        // setProperty below does the same, while a blob is stored under the connection's own.
        state.sendState(message.uiKind, message.index, connection);
        return;
    case kPlaybackTime:
        // The playback time goes in without kind or index, so it is not tied to the instance named
        // in the record.
        state.setPlaybackTime(message.value);
        return;
    case kBlobHeader:
    {
        // Blobs are texts of at most 65,535 bytes on the raw link; any other count (NaN included) is refused.
        if (!rawLink || !(message.value >= 1.0 && message.value <= static_cast<double>(kMaxBlobBytes)))
            return;
        // A fraction is cut off: 12.7 announces 12 bytes.
        const auto count = static_cast<std::uint32_t>(message.value);
        // Allocating the buffer is what makes onRawData treat the next expectedLength bytes as
        // blob content.
        connection->blob.reset(new std::uint8_t[count]());
        connection->expectedLength = count;
        connection->receivedLength = 0;
        return;
    }
    default:
        break;
    }

    const Status result = state.setProperty(message.uiKind, message.index, message.propertyId, message.value);
    // Only these two failures are reported. Both messages pass through the connection's log
    // budget, so a client that repeats a bad record cannot flood the log.
    if (result == Status::NoSuchProperty)
    {
        std::ostringstream line;
        line << "SERVER: no prop exists for uiid : " << message.uiKind << " Property ID "
             << message.propertyId << " Value " << message.value << "\n";
        print(connection, line.str());
    }
    else if (result == Status::NotInitialised)
    {
        print(connection, "SERVER: The state has not been initialized\n");
    }
}

} // namespace QLN::UI
