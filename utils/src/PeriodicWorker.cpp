#include "utils/PeriodicWorker.h"

#include <cerrno>
#include <ctime>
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

/** Gives the calling thread the worker's name as far as the system allows (15 bytes and the end). */
void nameThisThread(const std::string& name) noexcept
{
    if (name.empty())
        return;
    char systemName[16] = {};
    name.copy(systemName, sizeof(systemName) - 1);
    (void)pthread_setname_np(pthread_self(), systemName);
}

/** The absolute time periodMs from now on the clock the timed wait measures. */
timespec deadlineAfter(std::int64_t periodMs, clockid_t clock) noexcept
{
    timespec t{};
    clock_gettime(clock, &t);
    const std::int64_t ms = periodMs < 0 ? 0 : periodMs;
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (t.tv_nsec >= 1000000000L)
    {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

} // namespace

PeriodicWorker::PeriodicWorker(std::string workerName, std::function<void()> tickFunction,
                               std::int64_t period, bool critical)
    : tick(std::move(tickFunction)), periodMs(period), timeCritical(critical), name(std::move(workerName))
{
    if (sem_init(&semaphore, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "semaphore of a periodic worker");
    try
    {
        start();
    }
    catch (...)
    {
        sem_destroy(&semaphore);
        throw;
    }
}

PeriodicWorker::~PeriodicWorker()
{
    stop();
    sem_destroy(&semaphore);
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
    nameThisThread(name);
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
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer follows only this form of the timed wait (on the wall clock).
    const timespec deadline = deadlineAfter(periodMs, CLOCK_REALTIME);
    while (sem_timedwait(&semaphore, &deadline) != 0 && errno == EINTR)
    {
    }
#else
    const timespec deadline = deadlineAfter(periodMs, CLOCK_MONOTONIC);
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
    {
    }
#endif
}

void PeriodicWorker::release() noexcept
{
    // A post is an atomic increment and, with a waiter, one futex wake: no lock, no allocation.
    (void)sem_post(&semaphore);
}

void PeriodicWorker::wake() noexcept
{
    release();
}

void PeriodicWorker::stop()
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "a periodic worker cannot stop itself");
    stopFlag.exchange(true);
    release();
    thread.join();
}
