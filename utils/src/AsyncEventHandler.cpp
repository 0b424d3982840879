#include "utils/AsyncEventHandler.h"

#include "utils/PeriodicWorker.h"

#include <algorithm>

namespace QLN
{

namespace
{
// The worker runs when woken; without a wake it still looks once an hour.
constexpr std::int64_t kIdleWaitMs = 3600000;
} // namespace

AsyncEventHandler::AsyncEventHandler()
{
    worker = std::make_unique<PeriodicWorker>(
        threadName, [this] { runWorker(); }, kIdleWaitMs, false);
}

AsyncEventHandler::~AsyncEventHandler()
{
    std::atomic<bool> done{false};
    pushCommand(
        [this, &done]
        {
            clients.clear();
            ++listVersion;
            done.store(true);
        });
    while (!done.load())
    {
        worker->wake();
        std::this_thread::yield();
    }
    worker.reset();
}

bool AsyncEventHandler::isWorkerThread() const noexcept
{
    return workerThreadId.load() == std::this_thread::get_id();
}

void AsyncEventHandler::runWorker()
{
    if (workerThreadId.load() == std::thread::id())
        workerThreadId.store(std::this_thread::get_id());
    // A callback that registers or removes a client changes the list under the delivery; go round
    // again until a whole pass left it alone, so that no message waits for the next wake.
    std::uint64_t seen;
    do
    {
        seen = listVersion;
        runCommands();
        deliverAll();
    } while (seen != listVersion);
}

void AsyncEventHandler::runCommands()
{
    std::function<void()> command;
    while (commands.dequeue(command))
    {
        if (command)
            command();
        command = nullptr;
    }
}

void AsyncEventHandler::deliverAll()
{
    const std::uint64_t version = listVersion;
    for (std::size_t i = 0; i < clients.size(); ++i)
    {
        deliver(*clients[i]);
        if (version != listVersion)
            return;
    }
}

void AsyncEventHandler::deliver(Client& client)
{
    const std::uint64_t version = listVersion;
    EventMessage message;
    while (client.queue.dequeue(message))
    {
        if (message.fn != nullptr)
            message.fn(message.event, message.user);
        if (version != listVersion)
        {
            // The callback changed the list: the client itself may be gone.
            if (isListed(&client))
                client.delivered.fetch_add(1);
            return;
        }
        client.delivered.fetch_add(1);
    }
}

void AsyncEventHandler::pushCommand(std::function<void()> command)
{
    while (!commands.enqueue(std::move(command)))
    {
        worker->wake();
        std::this_thread::yield();
    }
    worker->wake();
}

void AsyncEventHandler::addClient(Client** out)
{
    clients.push_back(std::make_unique<Client>());
    ++listVersion;
    *out = clients.back().get();
}

bool AsyncEventHandler::isListed(const Client* client) const
{
    return std::any_of(clients.begin(), clients.end(), [client](const auto& c) { return c.get() == client; });
}

void AsyncEventHandler::removeClient(Client* client)
{
    auto it =
        std::find_if(clients.begin(), clients.end(), [client](const auto& c) { return c.get() == client; });
    if (it != clients.end())
    {
        clients.erase(it);
        ++listVersion;
    }
}

void AsyncEventHandler::registerClient(Client** out)
{
    if (out == nullptr)
        return;
    *out = nullptr;
    if (isWorkerThread())
    {
        addClient(out);
        return;
    }
    std::atomic<Client*> made{nullptr};
    pushCommand(
        [this, &made]
        {
            Client* client = nullptr;
            addClient(&client);
            made.store(client);
        });
    while (made.load() == nullptr)
        std::this_thread::yield();
    *out = made.load();
}

void AsyncEventHandler::unregisterClient(Client** client)
{
    if (client == nullptr || *client == nullptr)
        return;
    Client* target = *client;
    if (isWorkerThread())
    {
        removeClient(target);
        *client = nullptr;
        return;
    }
    std::atomic<bool> done{false};
    pushCommand(
        [this, target, &done]
        {
            removeClient(target);
            done.store(true);
        });
    while (!done.load())
        std::this_thread::yield();
    *client = nullptr;
}

bool AsyncEventHandler::post(const EventMessage& message, Client* client) noexcept
{
    if (client == nullptr || !client->queue.enqueue(message))
        return false;
    worker->wake();
    return true;
}

void AsyncEventHandler::drain(Client* client)
{
    if (client == nullptr)
        return;
    if (isWorkerThread())
    {
        deliver(*client);
        return;
    }
    // Everything posted before this call is delivered once the delivered count reaches what was
    // enqueued at the start (later posts may keep the queue from ever being empty).
    const std::uint64_t target = client->queue.getEnqueuedCount();
    while (client->delivered.load() < target)
    {
        worker->wake();
        std::this_thread::yield();
    }
}

} // namespace QLN
