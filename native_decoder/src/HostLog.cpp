#include "HostLog.h"

namespace
{
std::atomic<HostLog::Sink> sink{nullptr};
}

namespace HostLog
{

void setSink(Sink newSink) noexcept
{
    sink.store(newSink, std::memory_order_release);
}

Sink getSink() noexcept
{
    return sink.load(std::memory_order_acquire);
}

void deliver(const std::string& line) noexcept
{
    // Read once: a sink reset on another thread between the test and the call must not leave a null call.
    if (Sink current = getSink())
        current(line.c_str());
}

} // namespace HostLog
