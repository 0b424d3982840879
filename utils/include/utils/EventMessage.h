#pragma once

#include <cstdint>

/** Receiver of the playback engine's events: the event number and the user pointer given with it. */
using EngineEventCallback = void (*)(int event, void* user);

namespace QLN
{

/** One event for a callback: {event, fn, user}. The empty message (event 6, no function) is consumed
    without a call. */
struct EventMessage
{
    std::int32_t event = 6;
    EngineEventCallback fn = nullptr;
    void* user = nullptr;
};

} // namespace QLN
