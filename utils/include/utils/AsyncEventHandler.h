#pragma once

#include "utils/BoundedQueue.h"
#include "utils/EventMessage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class PeriodicWorker;

namespace QLN
{

/** Runs event callbacks on its own thread, "QLN: EventHandler", so that they never run on the thread
    that raised the event (in particular never on an audio thread).

    Each client has its own queue of 128 messages; any thread may post into it without locking or
    allocating. The worker delivers every client's messages in posting order, client after client.
    Changes to the list of clients travel to the worker as commands, so that only the worker touches
    the list.

    registerClient, unregisterClient and drain wait for the worker; called on the worker itself (from
    inside a callback) they act at once instead. The handler must not be destroyed from one of its own
    callbacks. */
class AsyncEventHandler
{
  public:
    /** A queue of events for one receiver. Created and destroyed only by the handler. */
    class Client
    {
      public:
        static constexpr std::size_t capacity = 128;

      private:
        friend class AsyncEventHandler;
        BoundedQueue<EventMessage, capacity> queue;
        std::atomic<std::uint64_t> delivered{0}; // messages taken and, where they had one, called
    };

    /** Starts the worker thread. Throws std::system_error when it cannot. */
    AsyncEventHandler();
    /** Destroys every client, then stops the worker (its current delivery is finished first). */
    ~AsyncEventHandler();

    AsyncEventHandler(const AsyncEventHandler&) = delete;
    AsyncEventHandler& operator=(const AsyncEventHandler&) = delete;

    /** Creates a client, appends it to the list and stores it in *out; returns once it exists. */
    void registerClient(Client** out);

    /** Removes the client from the list (its undelivered messages are dropped) and sets *client to
        null; returns once that is done. A null pointer or a null client is ignored. */
    void unregisterClient(Client** client);

    /** Queues a copy of the message for the client and wakes the worker. False, with the message
        dropped, when the client's queue is full or the client is null. Never locks or allocates. */
    bool post(const EventMessage& message, Client* client) noexcept;

    /** Returns once every message posted to the client before the call has been delivered. */
    void drain(Client* client);

    /** True on the worker thread (inside a callback). */
    bool isWorkerThread() const noexcept;

    /** The worker's name (the system shows its first 15 bytes). */
    static constexpr const char* threadName = "QLN: EventHandler";

  private:
    static constexpr std::size_t commandCapacity = 1024;

    void runWorker();
    void runCommands();
    /** Delivers what the clients hold; returns early when a callback changed the list. */
    void deliverAll();
    void deliver(Client& client);
    /** Queues a command, waking the worker while the command queue is full. */
    void pushCommand(std::function<void()> command);
    void addClient(Client** out);
    void removeClient(Client* client);
    bool isListed(const Client* client) const;

    std::vector<std::unique_ptr<Client>> clients; // worker only
    std::uint64_t listVersion = 0;                // worker only: raised by every change of the list
    std::atomic<std::thread::id> workerThreadId{};
    BoundedQueue<std::function<void()>, commandCapacity> commands;
    std::unique_ptr<PeriodicWorker> worker;
};

} // namespace QLN
