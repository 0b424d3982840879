#include "pluginshell/UIServer.h"

namespace QLN::UI
{

// Placeholder until the loop is in: reports a failed start.
class Server::Impl
{
};

Server::Server(StatusCallback onStatus) : Server(std::move(onStatus), ServerOptions{}) {}

Server::Server(StatusCallback onStatus, ServerOptions) : impl(std::make_unique<Impl>())
{
    onStatus(0, Status::ListenFailed);
}

Server::~Server() = default;

Status Server::getStatus() const
{
    return Status::ListenFailed;
}

} // namespace QLN::UI
