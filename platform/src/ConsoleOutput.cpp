#include "platform/ConsoleOutput.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLN::Platform
{

namespace
{

/** SIGPIPE held off the calling thread for the life of the guard. A SIGPIPE raised meanwhile by a write of
 *  this thread is taken back, unless one was pending already. */
class SigpipeGuard
{
  public:
    SigpipeGuard()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~SigpipeGuard()
    {
        if (!wasPending)
        {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1)
            {
                const timespec noWait{0, 0};
                sigtimedwait(&pipeOnly, nullptr, &noWait);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipeOnly;
    sigset_t previous;
    bool wasPending = false;
};

} // namespace

void printWithoutBlocking(const std::string& text)
{
    struct stat info
    {
    };
    if (text.empty() || ::fstat(STDOUT_FILENO, &info) != 0)
        return;
    const SigpipeGuard guard;
    if (S_ISREG(info.st_mode))
    {
        // A file never keeps a writer waiting; write through the host's own descriptor (its offset).
        std::size_t written = 0;
        while (written < text.size())
        {
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            written += static_cast<std::size_t>(n);
        }
        return;
    }
    if (S_ISSOCK(info.st_mode))
    {
        (void)::send(STDOUT_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    // A pipe or a terminal: a description of our own in non-blocking mode, so that the host's standard
    // output keeps its flags. A pipe nobody reads refuses the line instead of stopping the caller.
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    ssize_t n;
    do
        n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
}

bool LineBudget::take(std::int64_t nowNs) noexcept
{
    if (stampNs == 0)
        budget = kBurst;
    else
        budget = std::min(kBurst, budget + static_cast<double>(nowNs - stampNs) * kLinesPerSecond * 1e-9);
    stampNs = nowNs;
    if (budget < 1.0)
        return false;
    budget -= 1.0;
    return true;
}

void LineBudget::reset() noexcept
{
    budget = 0.0;
    stampNs = 0;
}

bool SharedLineBudget::take(std::int64_t nowNs) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return budget.take(nowNs);
}

} // namespace QLN::Platform
