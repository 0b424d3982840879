#pragma once

#include <chrono>
#include <thread>

/** Waits until the condition holds, for at most about `milliseconds`; whether it came to hold. For what
    happens on another thread (a UI link's thread, for example). */
template <typename Condition> bool eventually(Condition condition, int milliseconds = 2000)
{
    for (int i = 0; i < milliseconds; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}
