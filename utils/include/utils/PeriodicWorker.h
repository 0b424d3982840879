#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore.h>
#include <string>
#include <thread>

/** One background thread that calls a tick once per period, or at once when woken, until the worker
    is destroyed. Each wake counts: n wakes made while a tick runs give n ticks in a row.

    The tick runs only on the worker's thread, which carries the worker's name as its system name (cut
    to the system's 15 bytes). An exception thrown by the tick ends the loop quietly; the worker is
    still destroyed normally. A tick must not destroy its own worker. */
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

    /** Ends the current or next wait at once. Callable from any thread while the worker exists; it
        neither locks nor allocates, so an audio thread may call it. */
    void wake() noexcept;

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
    void release() noexcept;

    std::thread thread;
    // Counting semaphore (at most 2147483647 pending releases; a release beyond that is dropped).
    sem_t semaphore;

    std::function<void()> tick;
    std::int64_t periodMs;
    std::atomic<bool> stopFlag{false};
    bool timeCritical;
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};
    std::string name;
};
