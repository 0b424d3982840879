/*
 * Turns the launcher's choices into an argument vector and runs the player with it as a child
 * process. The strings from buildPlayerArguments() go to PlayerProcess::start() one by one, so
 * quote characters in a path reach the player as part of the argument. The process object's one
 * piece of state is the child's pid: positive from a successful start until isRunning() finds the
 * child gone, -1 otherwise. Calling isRunning() is also what collects an ended child, so the owner
 * has to keep calling it.
 */
#include "PlayerCommand.h"

#include "platform/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace QLN::Player
{

std::string formatFocusValue(float value)
{
    // "%g" gives at most six digits, so 0.1f, slightly off once widened to double, still prints as
    // "0.1". The longest results, such as "-1.17549e-38", fit well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::vector<std::string> buildPlayerArguments(const std::string& program, const PlayerChoices& choices)
{
    std::vector<std::string> args{program,
                                  "-video",
                                  choices.videoArgument,
                                  "-audio",
                                  choices.audioArgument,
                                  "-vr_enabled",
                                  choices.vrEnabled,
                                  "-stereo_mode",
                                  choices.stereoMode,
                                  "-transport",
                                  choices.standalone ? "master" : "slave"};
    // An unresolved clock leaves out both "-host" and "-port"; the player is then started as a
    // slave without an address.
    if (!choices.standalone && choices.clockHostAndPort)
    {
        args.insert(args.end(), {"-host", choices.clockHostAndPort->first, "-port",
                                 std::to_string(choices.clockHostAndPort->second)});
    }
    // A focus of (90, -6) adds "-focus", "90", "-6": one switch followed by two values.
    if (choices.standalone && choices.focus)
    {
        args.insert(args.end(), {"-focus", formatFocusValue(choices.focus->first),
                                 formatFocusValue(choices.focus->second)});
    }
    args.insert(args.end(), {"-screen-fullscreen", "0"});
    return args;
}

std::string defaultPlayerProgram()
{
    // A variable that is set but empty counts as unset.
    if (const char* program = std::getenv("OMBRA_PLAYER_PROGRAM"); program != nullptr && *program != '\0')
        return program;
    char self[PATH_MAX + 1] = {};
    // readlink() writes no terminator, so the string is built from the returned length.
    // "/opt/suite/launcher" leads to "/opt/suite/Client/Orbviewer"; when the link can't be read,
    // the folder becomes ".".
    const ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
    std::string folder = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    return folder + "/Client/Orbviewer";
}

PlayerProcess::~PlayerProcess()
{
    // An ended child is collected; a running one is the owner's to stop.
    isRunning();
}

bool PlayerProcess::start(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    // The pointers refer to the caller's strings, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The launcher's blocked signals and ignored ones are not the player's.
    pid_t child = -1;
    const int error = Platform::spawnWithDefaultSignals(child, argv.data(), &actions);
    // Destroyed before the error test so that both outcomes release it. On failure pid keeps its
    // former value.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    pid = child;
    return true;
}

bool PlayerProcess::isRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // ECHILD means there is no such child left to wait for, so it counts as ended. Any other
    // error, such as an interrupted call, keeps the pid, and the next call asks again.
    if (r == pid || (r < 0 && errno == ECHILD))
        pid = -1;
    return pid > 0;
}

void PlayerProcess::terminate()
{
    // The guard matters: kill() with 0 or -1 would signal a whole group of processes instead of
    // one child.
    if (pid > 0)
        ::kill(pid, SIGTERM);
}

} // namespace QLN::Player
