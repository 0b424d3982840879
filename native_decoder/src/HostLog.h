#pragma once

#include <atomic>
#include <sstream>
#include <string>

/** The host's log sink: info and error lines go to the function the host installed, as one string without
    a line end; debug lines are built and dropped. Without a sink nothing is written anywhere. Lines may be
    written from any thread; the sink is swapped atomically, so a line reaches either the old sink or the
    new one, whole. */
namespace HostLog
{

using Sink = void (*)(const char* line);

void setSink(Sink sink) noexcept;
Sink getSink() noexcept;

/** Hands a finished line to the sink when there is one. Never throws. */
void deliver(const std::string& line) noexcept;

template <typename... Pieces> std::string build(const char* prefix, const Pieces&... pieces)
{
    std::ostringstream stream;
    stream << prefix;
    (stream << ... << pieces);
    return stream.str();
}

template <typename... Pieces> void info(const Pieces&... pieces) noexcept
{
    try
    {
        if (getSink() != nullptr)
            deliver(build("[I] ", pieces...));
    }
    catch (...)
    {
    }
}

template <typename... Pieces> void error(const Pieces&... pieces) noexcept
{
    try
    {
        if (getSink() != nullptr)
            deliver(build("[E] ", pieces...));
    }
    catch (...)
    {
    }
}

/** Built like the others; the debug level has no sink. */
template <typename... Pieces> void debug(const Pieces&... pieces) noexcept
{
    try
    {
        (void)build("[D] ", pieces...);
    }
    catch (...)
    {
    }
}

} // namespace HostLog
