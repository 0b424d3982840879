#pragma once

namespace QLN::UI
{

/** Status and result codes shared by the UI server, its property state and the native UI clients. */
enum class Status : int
{
    Ok = 0,                  // success
    Connecting = 1,          // client: connecting or registering
    Starting = 2,            // server: a start attempt is under way
    Running = 3,             // server: listening, loop thread running
    Connected = 5,           // client: registered, messages flow
    Stopping = 6,            // server or client: shutting down
    Disconnected = 7,        // client: a blob could not be sent completely because the link is down
    ClientTcpInitFailed = 8, // client: its TCP handle could not be initialised
    AddressParseFailed = 9,  // client: the server address could not be built
    ConnectFailed = 10,      // client: the TCP connection failed
    ClientInitial = 11,      // client: constructed, not started
    QueueFull = 12,          // client: its send queue is full
    ServerInitial = 13,      // server: constructed, not started
    BindFailed = 14,         // server: bind failed
    TcpInitFailed = 15,      // server: listening handle could not be initialised
    AddressFailed = 16,      // server: listening address could not be built
    ListenFailed = 17,       // server: listen failed
    NotInitialised = 19,     // state: no such instance; client: not connected
    NoSuchProperty = 20,     // state: the instance has no property with that id
    StringTooLong = 21,      // state or client: text of more than 65,534 characters
    NoListener = 22,         // state: the connection does not listen to that instance, or already does
};

} // namespace QLN::UI
