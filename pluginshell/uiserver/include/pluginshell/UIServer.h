#pragma once

#include "pluginshell/ServerOptions.h"
#include "pluginshell/UIStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace QLN::UI
{

/** The process's local UI server, as its owner sees it. */
class IServer
{
  public:
    virtual ~IServer() = default;

    /** Current status; any thread may call it. */
    virtual Status getStatus() const = 0;
};

/**
 * Local HTTP/WebSocket server of the plug-ins' interfaces, listening on 127.0.0.1 only.
 *
 * The constructor does the whole start-up: it listens on the preferred port (22222), or on a port the system
 * chooses when that fails, starts the loop thread, writes the server-address file (removed again by the
 * destructor while it is still the one this server wrote), prints
 * "UIServer started on 127.0.0.1:<port>", and finally calls onStatus exactly once with the port and status.
 * The owner uses the port only when the status is Status::Running. An empty onStatus throws
 * std::bad_function_call. The destructor stops the loop, closes every connection and joins the loop thread.
 * Construct and destroy from the same owner; nothing else of the server is called from other threads.
 */
class Server final : public IServer
{
  public:
    using StatusCallback = std::function<void(std::uint16_t port, Status status)>;

    static constexpr std::uint16_t kDefaultPort = 22222;

    explicit Server(StatusCallback onStatus);
    Server(StatusCallback onStatus, ServerOptions options);
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Status getStatus() const override;

  private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace QLN::UI
