#pragma once

// Cuts this process's native UI links off the shell's UI server. The links all run on one loop thread, made
// by the first link; it is made here from a thread moved into a network namespace of its own (whose loopback
// interface is down), so no later link reaches the server, which listens in the process's namespace: every
// connection fails at once. It takes only when no link was made before in this process (ctest runs each test
// in a process of its own).

#include "plugincommon/Client.h"

#include <sched.h>

#include <thread>

namespace QLN::UiTest
{

/** False when the process may not have a network namespace of its own (root with CAP_SYS_ADMIN). */
inline bool makeUiServerUnreachable()
{
    bool isolated = false;
    std::thread(
        [&]
        {
            if (::unshare(CLONE_NEWNET) != 0)
                return;
            isolated = true;
            QLN::UI::Client first("127.0.0.1", 9, QLN::UI::Client::Callbacks{}, 1);
        })
        .join();
    return isolated;
}

} // namespace QLN::UiTest
