/*
 * Runs one child process per object. start connects the child's output to a pipe, the owner then
 * alternates between waiting and reading until the output has ended, and getExitCode collects the
 * result. pipeFd and exited change independently, because a program can close its output and live
 * on, or end with text still unread in the pipe. Each waitpid goes through reap, which records the
 * end once.
 */
#include "ToolProcess.h"

#include "platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace QLN::EncoderApp
{

ToolProcess::~ToolProcess()
{
    if (!exited)
        kill();
    if (pipeFd >= 0)
        ::close(pipeFd);
}

bool ToolProcess::start(const juce::StringArray& arguments)
{
    // pid is not reset when the program ends, so an object that has started a program refuses a
    // second start.
    if (arguments.isEmpty() || pid > 0)
        return false;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other programs; the copies that dup2 makes for the
    // child's output do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back(argument.toStdString());
    storage[0] = resolveToolPath(arguments[0]).toStdString();
    std::vector<char*> argv;
    // The pointers are taken once storage is complete, since a later push_back could move the
    // strings.
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The tool starts with the default signal dispositions and mask, whatever the encoder has installed.
    pid_t child = -1;
    const int result = QLN::Platform::spawnWithDefaultSignals(child, argv.data(), &actions);
    // The parent's write end must be closed as well, or the pipe would not reach end of file when
    // the child ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (result != 0)
    {
        ::close(fds[0]);
        return false;
    }
    pid = child;
    exited = false;
    exitCode = 0;
    pipeFd = fds[0];
    ::fcntl(pipeFd, F_SETFL, ::fcntl(pipeFd, F_GETFL) | O_NONBLOCK);
    return true;
}

void ToolProcess::reap(bool block)
{
    if (exited)
        return;
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == pid)
    {
        exited = true;
        // A program ended by SIGKILL (9) gives 128 + 9 = 137.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    }
    else if (done < 0)
        exited = true;
}

bool ToolProcess::isRunning()
{
    reap(false);
    return !exited;
}

size_t ToolProcess::readAvailable(std::string& out, size_t maxBytes)
{
    size_t total = 0;
    char buffer[16384];
    while (pipeFd >= 0 && total < maxBytes)
    {
        const ssize_t got = ::read(pipeFd, buffer, std::min(sizeof(buffer), maxBytes - total));
        if (got > 0)
        {
            out.append(buffer, static_cast<size_t>(got));
            total += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or a real error closes the pipe for good; EAGAIN only means nothing is there
        // yet, so the pipe stays open.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            ::close(pipeFd);
            pipeFd = -1;
        }
        break;
    }
    return total;
}

bool ToolProcess::waitForOutputOrExit(int timeoutMs)
{
    if (pipeFd >= 0)
    {
        // A closed write end also wakes poll, and does so at once on each call until readAvailable
        // has met the end of file.
        pollfd entry{pipeFd, POLLIN, 0};
        ::poll(&entry, 1, timeoutMs);
    }
    else if (!exited)
    {
        // Output closed but the program lives on: look again in small steps.
        for (int waited = 0; waited < timeoutMs && isRunning(); waited += 10)
            ::usleep(10000);
    }
    return !isRunning();
}

void ToolProcess::kill()
{
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (exited)
        return;
    ::kill(pid, SIGKILL);
    reap(true);
}

int ToolProcess::getExitCode()
{
    // This waits without reading the pipe, so drain the output first: a program blocked on a full
    // pipe does not end.
    reap(true);
    return exitCode;
}

juce::String resolveToolPath(const juce::String& program)
{
    if (program.isEmpty() || program.containsChar('/'))
        return program;
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return program;
    juce::StringArray folders;
    folders.addTokens(juce::String::fromUTF8(path), ":", "");
    for (auto folder : folders)
    {
        if (folder.isEmpty())
            folder = ".";
        const juce::String candidate = folder + "/" + program;
        // Folders can pass the X_OK test too, hence the additional check for a regular file.
        if (::access(candidate.toRawUTF8(), X_OK) == 0 &&
            juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(candidate)).existsAsFile())
            return juce::File::getCurrentWorkingDirectory().getChildFile(candidate).getFullPathName();
    }
    return program;
}

} // namespace QLN::EncoderApp
