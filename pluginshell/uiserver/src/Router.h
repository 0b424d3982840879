#pragma once

#include "Connection.h"
#include "FrameParser.h"
#include "HttpRequest.h"
#include "State.h"
#include "pluginshell/UIMessage.h"

#include <cstdint>
#include <functional>
#include <string>

namespace QLN::UI
{

/** Whether a request is the native client's raw-link request, byte for byte:
 *  "GET /register/cpp?ui=<int>&idx=<int> HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n" and nothing else.
 */
bool isRawLinkRequest(std::string_view request);

/** What the protocol handlers need of the socket side. */
class Transport
{
  public:
    virtual ~Transport() = default;
    /** Queues count bytes for the connection. */
    virtual void send(Connection* connection, const std::uint8_t* bytes, std::size_t count) = 0;
    /** Sends what is queued, then closes the connection. */
    virtual void shutdownConnection(Connection* connection) = 0;
};

/**
 * The protocol side of the server: the HTTP request handler and its pages, the WebSocket handshake and
 * frames, the raw link and the message dispatcher, over the property state. Runs on the server's loop thread
 * only.
 */
class Router
{
  public:
    using Log = std::function<void(const std::string&)>;

    Router(Transport& transport, std::string uiRoot, Log log);

    /** The address of the listening socket ("127.0.0.1:<port>"), used for the page field and the Origin rule.
     */
    void setAddress(std::uint16_t port);
    const std::string& getAddress() const noexcept { return address; }

    /** A freshly accepted connection starts with the HTTP request handler. */
    void attach(Connection* connection);
    /** A connection has closed: its listeners go, and instances left without listeners with them. */
    void connectionClosed(Connection* connection) { state.unregisterConnection(connection); }

    void onHttpRequest(Connection* connection, std::uint64_t count);
    void onWebSocketData(Connection* connection, std::uint64_t count);
    void onRawData(Connection* connection, std::uint64_t count);
    void dispatch(Connection* connection, const Message& message, bool rawLink);

    State& getState() noexcept { return state; }
    const std::string& getUiRoot() const noexcept { return uiRoot; }

    static constexpr std::uint64_t kMaxBlobBytes = 65535;

    /** Whether a connection may print one more line now: a burst of 20 lines, then 5 a second. */
    static bool mayPrint(Connection& connection, std::int64_t nowNs);

  private:
    void servePage(Connection* connection, std::string_view target, const RequestPath& path,
                   std::string_view request);
    void registerRawClient(Connection* connection, std::uint16_t kind, int indexValue);
    void upgradeToWebSocket(Connection* connection, std::string_view key, std::uint16_t kind,
                            std::uint16_t index);
    /** Handles one parsed WebSocket frame; false when the connection is being closed. */
    bool handleFrame(Connection* connection, int result, const FrameParser::Frame& frame);
    /** Sends a close frame with the status code and ends the connection. */
    void failWebSocket(Connection* connection, std::uint16_t code);
    void sendText(Connection* connection, const std::string& text);
    /** Prints a line on behalf of a connection, within the connection's budget. */
    void print(Connection* connection, const std::string& text) const;

    Transport& transport;
    std::string uiRoot;
    Log log;
    std::string address;
    std::uint16_t port = 0;
    State state;
};

} // namespace QLN::UI
