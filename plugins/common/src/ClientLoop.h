#pragma once

#include <uv.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace QLN::UI
{

/**
 * The one libuv event loop of this library, on a thread of its own, on which every UI client of the library
 * does all its network work. Other threads hand it tasks through a ring of 128 slots and an async wake-up.
 * The loop is made on first use and stopped, with its thread joined, when the library is unloaded (or the
 * process ends), so that no thread runs code that is no longer mapped.
 */
class ClientLoop
{
  public:
    using Task = std::function<void(void*)>;
    static constexpr std::uint64_t kTaskSlots = 128;

    /** The library's loop, made on first use; null once it has been stopped at unload. */
    static ClientLoop* get();

    ClientLoop();
    ~ClientLoop();
    ClientLoop(const ClientLoop&) = delete;
    ClientLoop& operator=(const ClientLoop&) = delete;

    /** Queues the task and wakes the loop: 0 on success, -1 when 128 tasks are waiting or the loop has
        stopped (the task is dropped and never runs). Any thread; posts from several threads are serialised.
     */
    int post(void* arg, Task task);

    /** The loop's libuv loop; handles on it are set up and used on the loop thread only. */
    uv_loop_t* uvLoop() { return &loop; }

    bool isLoopThread() const { return std::this_thread::get_id() == threadId.load(); }
    bool isRunning() const { return running.load() == 1; }

    /** Stops the loop and joins its thread; later posts return -1. Not from the loop thread. */
    void stop();

    /** A registered client that has written nothing for this long sends a keep-alive record (15 s; the server
        closes links silent for 60 s). Tests shorten it. */
    static std::atomic<int>& keepAlivePeriodMs();

  private:
    static void onWake(uv_async_t* handle);
    void drain();

    struct Slot
    {
        void* arg = nullptr;
        Task task;
    };

    uv_async_t wake{};
    std::array<Slot, kTaskSlots> slots;
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
    std::mutex postMutex;  // posts come from client construction and destruction, never from audio threads
    bool stopping = false; // under postMutex
    std::atomic<bool> stopRequested{false};
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    uv_loop_t loop{};
    std::atomic<int> running{0};
};

} // namespace QLN::UI
