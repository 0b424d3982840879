/*
 * Runs a libuv loop on its own thread and feeds it tasks from other threads. A post stores the
 * task in a ring slot under a mutex and signals the async handle, whose callback drains the ring
 * on the loop thread. Stopping uses the same signal: a flag makes the callback close the handle
 * and end the loop, and the caller then joins the thread.
 */
#include "ClientLoop.h"

#include <memory>

namespace QLN::UI
{

namespace
{

// The library's loop. Its holder is a static of this library: it stops the loop when the library is unloaded
// or the process ends.
struct LoopHolder
{
    std::once_flag made;
    std::unique_ptr<ClientLoop> loop;
    std::atomic<ClientLoop*> published{nullptr};
    std::atomic<bool> stopped{false};

    ~LoopHolder()
    {
        stopped = true;
        published = nullptr;
        loop.reset(); // stops the loop and joins its thread
    }
};

LoopHolder holder;

} // namespace

ClientLoop* ClientLoop::get()
{
    // Tested before call_once so that a late caller gets null instead of making a loop during
    // unload.
    if (holder.stopped.load())
        return holder.published.load();
    std::call_once(holder.made,
                   []
                   {
                       holder.loop = std::make_unique<ClientLoop>();
                       holder.published = holder.loop.get();
                   });
    return holder.published.load();
}

std::atomic<int>& ClientLoop::keepAlivePeriodMs()
{
    static std::atomic<int> period{15000};
    return period;
}

ClientLoop::ClientLoop()
{
    uv_loop_init(&loop);
    wake.data = this;
    uv_async_init(&loop, &wake, &ClientLoop::onWake);
    thread = std::thread(
        [this]
        {
            threadId = std::this_thread::get_id();
            running = 1;
            uv_run(&loop, UV_RUN_DEFAULT);
            running = 0;
        });
    // Once this returns, threadId is set, because the thread stores it before running;
    // isLoopThread is then reliable.
    while (running.load() != 1)
        std::this_thread::yield();
}

ClientLoop::~ClientLoop()
{
    stop();
}

void ClientLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(postMutex);
        if (stopping)
            return;
        stopping = true;
        stopRequested = true;
    }
    uv_async_send(&wake);
    if (thread.joinable())
        thread.join();
    // Handles of clients that were never destroyed may remain; the loop is then left as it is.
    uv_loop_close(&loop);
}

int ClientLoop::post(void* arg, Task task)
{
    std::lock_guard<std::mutex> lock(postMutex);
    if (stopping)
        return -1;
    const std::uint64_t write = writeCount.load();
    // The counters only grow; the modulo picks the slot. With write 130 and read 2, 128 tasks wait
    // and the post is refused; with read 3 it goes into slot 2.
    if (write - readCount.load() >= kTaskSlots)
        return -1;
    Slot& slot = slots[write % kTaskSlots];
    slot.arg = arg;
    slot.task = std::move(task);
    writeCount.store(write + 1);
    return uv_async_send(&wake);
}

void ClientLoop::onWake(uv_async_t* handle)
{
    static_cast<ClientLoop*>(handle->data)->drain();
}

void ClientLoop::drain()
{
    // Stopping comes first: tasks still in the ring are not run.
    if (stopRequested.load())
    {
        uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
        uv_stop(&loop);
        return;
    }
    // libuv may merge several sends into one callback, so one wake-up must empty the ring.
    for (std::uint64_t read = readCount.load(); read != writeCount.load(); read = readCount.load())
    {
        Slot& slot = slots[read % kTaskSlots];
        Task task = std::move(slot.task);
        slot.task = nullptr;
        void* arg = slot.arg;
        // Frees the slot only after task and argument are moved out, since a producer may refill
        // it at once.
        readCount.store(read + 1);
        task(arg);
    }
}

} // namespace QLN::UI
