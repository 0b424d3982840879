#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** The thread that runs an oscpack receive loop, and its safe stop. oscpack's loop forgets a break that
    arrives before it has started, so stop() repeats the break until the loop has really ended. */
class ReceiveLoop
{
  public:
    ReceiveLoop() = default;
    ReceiveLoop(const ReceiveLoop&) = delete;
    ReceiveLoop& operator=(const ReceiveLoop&) = delete;
    ~ReceiveLoop() { stop({}); }

    void start(std::function<void()> run)
    {
        thread = std::thread(
            [this, run = std::move(run)]
            {
                run();
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
                ended.notify_all();
            });
    }

    bool running() const { return thread.joinable(); }

    void stop(const std::function<void()>& breakLoop)
    {
        if (!thread.joinable())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished)
        {
            lock.unlock();
            if (breakLoop)
                breakLoop();
            lock.lock();
            ended.wait_for(lock, std::chrono::milliseconds(5), [this] { return finished; });
        }
        lock.unlock();
        thread.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread thread;
};
