#include "utils/PeriodicWorker.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <system_error>

namespace
{

/** The top priority this thread may have. A real-time policy at its lowest real-time priority is
    tried first (it outranks every normal thread, and the lowest level keeps it below the system's
    own real-time work); when the system refuses it the thread stays at the normal policy. */
void raiseToTimeCritical() noexcept
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

} // namespace

PeriodicWorker::PeriodicWorker(std::string workerName, std::function<void()> tickFunction,
                               std::int64_t period, bool critical)
    : tick(std::move(tickFunction)), periodMs(period), timeCritical(critical), name(std::move(workerName))
{
    start();
}

PeriodicWorker::~PeriodicWorker()
{
    stop();
}

void PeriodicWorker::start()
{
    thread = std::thread([this] { loop(); });
    // A separate started flag: the running flag may already be false again when the first tick threw.
    while (!started.load())
        std::this_thread::yield();
}

void PeriodicWorker::loop()
{
    if (timeCritical)
        raiseToTimeCritical();
    running.exchange(true);
    started.exchange(true);
    try
    {
        while (!stopFlag.load())
        {
            waitForRelease();
            if (stopFlag.load())
                break;
            tick();
        }
    }
    catch (...)
    {
        // A failing tick ends the worker; the owner still joins it on destruction.
    }
    running.exchange(false);
}

void PeriodicWorker::waitForRelease()
{
    std::unique_lock<std::mutex> lock(semaphoreMutex);
    const auto period = std::chrono::milliseconds(periodMs < 0 ? 0 : periodMs);
    if (semaphoreCount == 0)
        semaphoreCondition.wait_for(lock, period, [this] { return semaphoreCount > 0; });
    if (semaphoreCount > 0)
        --semaphoreCount;
}

void PeriodicWorker::release(std::uint32_t count)
{
    {
        std::lock_guard<std::mutex> lock(semaphoreMutex);
        if (semaphoreCount + count <= 0x7FFFFFFFu)
            semaphoreCount += count;
    }
    semaphoreCondition.notify_one();
}

void PeriodicWorker::wake()
{
    release(1);
}

void PeriodicWorker::stop()
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "a periodic worker cannot stop itself");
    stopFlag.exchange(true);
    release(1);
    thread.join();
}
