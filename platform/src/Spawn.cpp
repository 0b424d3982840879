/*
 * Starts a child through posix_spawn with attributes that undo inherited signal state, since a
 * blocked mask and ignored signals would otherwise survive the exec.
 */
#include "platform/Spawn.h"

#include <csignal>

extern char** environ;

namespace QLN::Platform
{

int spawnWithDefaultSignals(pid_t& pid, char* const* argv, const posix_spawn_file_actions_t* actions) noexcept
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores both sets stored above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = ::posix_spawn(&pid, argv[0], actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

} // namespace QLN::Platform
