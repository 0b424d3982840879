#pragma once

#include "plugincommon/IClient.h"
#include "pluginshell/UIMessage.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace QLN::UI
{

/**
 * The native end of the local UI server: one TCP link to 127.0.0.1 that registers as an instance of a UI
 * kind, receives the instance index, sends 14-byte property records and texts, and receives the records and
 * texts the interfaces send for that instance.
 *
 * All network work runs on the library's one loop thread. The constructor waits at most half a second in all
 * (for the connection, then for the server's answer; a server that answers later still registers the client,
 * and onIndex tells when) and never throws for network failures: read the outcome from getStatus. Once
 * registered, a client that has sent nothing for 15 s sends a keep-alive record (kind 3, which the server
 * ignores), since the server closes links that stay silent. The destructor closes the link and returns once
 * the loop has let go of it.
 */
class Client final : public IClient
{
  public:
    struct Callbacks
    {
        /** Loop thread: the index the server assigned, or 0xFFFF when it refused the requested one. */
        std::function<void(std::uint16_t index)> onIndex = [](std::uint16_t) {};
        /** After the link has been closed: on the destroying thread, or on the loop thread when the server
            ended the link. */
        std::function<void()> onClosed = [] {};
        /** Loop thread: after each write that completed. */
        std::function<void()> onWritten = [] {};
        /** Loop thread: each read of the registration reply, with its place in the reply buffer and the room
            left there. */
        std::function<void(char* position, std::uint64_t space)> onHandshake = [](char*, std::uint64_t) {};
        /** Loop thread: every record received after registration except texts; valid during the call. */
        std::function<void(Message* message)> onMessage = [](Message*) {};
        /** Loop thread: a text announced by property 4, whole and zero-terminated; valid during the call. */
        std::function<void(char* text)> onString = [](char*) {};
        /** Loop thread: once the server registered the link, after the status became 5; also when its answer
            came after the constructor returned, so that a plug-in can then ask for its values. */
        std::function<void()> onRegistered = [] {};
    };

    Client(const char* host, std::uint16_t port, const Callbacks& callbacks, std::uint16_t uiKind,
           int index = 0xFFFF);
    ~Client() override;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int getStatus() override;
    int registerInstance() override;
    int sendProperty(std::uint16_t propertyId, double value) override;
    int sendString(const char* text) override;
    std::uint16_t getIndex() override;

    /** Messages a client holds at most that the loop has not yet written. */
    static constexpr int kMaxPending = 64;

  private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace QLN::UI
