#include "pluginshell/UIServer.h"

#include "ServerCore.h"

namespace QLN::UI
{

class Server::Impl
{
  public:
    explicit Impl(ServerOptions options) : core(std::move(options)) { core.start(); }
    ServerCore core;
};

Server::Server(StatusCallback onStatus) : Server(std::move(onStatus), ServerOptions{}) {}

Server::Server(StatusCallback onStatus, ServerOptions options)
    : impl(std::make_unique<Impl>(std::move(options)))
{
    // Called exactly once, at the end of start-up; an empty callback throws std::bad_function_call (and the
    // server is torn down again).
    onStatus(impl->core.getPort(), impl->core.getStatus());
}

Server::~Server() = default;

Status Server::getStatus() const
{
    return impl->core.getStatus();
}

} // namespace QLN::UI
