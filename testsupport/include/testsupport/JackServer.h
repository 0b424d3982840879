#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport
{

/** A private JACK server on its dummy driver, paced like a sound card:
    jackd -n <name> -t 10000 -d dummy -r <rate> -p 1024. Clients are dropped only after 10 s without an
    answer, for busy machines. Started without a shell, its output discarded, stopped by its process id. */
class JackServer
{
  public:
    static constexpr const char* kJackd = "/usr/bin/jackd";

    explicit JackServer(const std::string& serverName, int rate = 48000)
    {
        std::vector<std::string> args = {kJackd,  "-n", serverName,           "-t", "10000", "-d",
                                         "dummy", "-r", std::to_string(rate), "-p", "1024"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, kJackd, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~JackServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool started() const { return pid > 0; }

  private:
    pid_t pid = -1;
};

} // namespace testsupport
