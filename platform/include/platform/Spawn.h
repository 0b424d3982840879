#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace QLN::Platform
{

/** posix_spawn of argv (argv[0] the program's path, no shell, this process's environment) with the given file
    actions; the child starts with no signal blocked and every signal at its default disposition, whatever
    this process has installed. 0, or the error number posix_spawn gives. */
int spawnWithDefaultSignals(pid_t& pid, char* const* argv,
                            const posix_spawn_file_actions_t* actions) noexcept;

} // namespace QLN::Platform
