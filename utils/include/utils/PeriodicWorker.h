#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/** One background thread that calls a tick once per period, or at once when woken, until the worker
    is destroyed. Each wake counts: n wakes made while a tick runs give n ticks in a row.

    The tick runs only on the worker's thread. An exception thrown by the tick ends the loop quietly;
    the worker is still destroyed normally. A tick must not destroy its own worker. */
class PeriodicWorker
{
  public:
    /** Starts the thread and returns once it runs. timeCritical asks for the highest thread priority
        the system grants (a real-time policy when permitted, else the normal one). Throws
        std::system_error when the thread cannot be created. */
    PeriodicWorker(std::string name, std::function<void()> tick, std::int64_t periodMs, bool timeCritical);
    ~PeriodicWorker();

    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

    /** Ends the current or next wait at once. Callable from any thread while the worker exists. */
    void wake();

    /** Stops and joins the thread (the destructor does this). A tick in progress is finished first.
        Throws std::system_error (resource_deadlock_would_occur) when called on the worker's own
        thread. Calling it again does nothing. */
    void stop();

    const std::string& getName() const { return name; }

    /** True while the loop runs (false once it ended, for example after a tick threw). */
    bool isRunning() const { return running.load(); }

  private:
    void start();
    void loop();
    /** Waits for a release or the period; consumes one release when there was one. */
    void waitForRelease();
    void release(std::uint32_t count);

    std::thread thread;
    // Counting semaphore: mutex, condition and count.
    std::mutex semaphoreMutex;
    std::condition_variable semaphoreCondition;
    std::uint64_t semaphoreCount = 0;

    std::function<void()> tick;
    std::int64_t periodMs;
    std::atomic<bool> stopFlag{false};
    bool timeCritical;
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};
    std::string name;
};
