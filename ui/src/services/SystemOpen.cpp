#include "ui/services/SystemOpen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace QLN
{
namespace
{
// Starts "xdg-open <argument>" found on PATH and reaps it in the background.
bool runXdgOpen(const juce::String& argument)
{
    const std::string program("xdg-open");
    const std::string arg = argument.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    std::thread(
        [pid]
        {
            int status = 0;
            waitpid(pid, &status, 0);
        })
        .detach();
    return true;
}
} // namespace

bool openWithDefaultProgram(const juce::File& fileOrFolder)
{
    // Full paths start with "/", so xdg-open never takes one for an option.
    if (fileOrFolder == juce::File() || !fileOrFolder.exists())
        return false;
    return runXdgOpen(fileOrFolder.getFullPathName());
}

bool revealInFileBrowser(const juce::File& file)
{
    if (file == juce::File() || !file.exists())
        return false;
    return openWithDefaultProgram(file.isDirectory() ? file : file.getParentDirectory());
}

bool isOpenableWebLink(const juce::String& link)
{
    return link.startsWithIgnoreCase("https://") && link.length() > 8 &&
           !link.containsAnyOf(juce::String::charToString('\n') + "\r\t ");
}

bool openWebLink(const juce::URL& link)
{
    const juce::String text = link.toString(true);
    if (!isOpenableWebLink(text))
        return false;
    return runXdgOpen(text);
}
namespace
{
// The path of a program on PATH; empty when there is none.
std::string findOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size())
    {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// "http://127.0.0.1:<port>/..." or "http://localhost:<port>/...": the loopback host for certain (no user
// part that would make it another host), nothing a shell or xdg-open could take for more than one argument.
bool isLocalPage(const juce::String& address)
{
    juce::String rest;
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
        if (address.startsWith(prefix))
            rest = address.substring((int)std::strlen(prefix));
    const int slash = rest.indexOfChar('/');
    const juce::String port = rest.substring(0, slash);
    return slash > 0 && slash <= 5 && port.containsOnly("0123456789") &&
           !rest.containsAnyOf(juce::String::charToString('\n') + "\r\t @\\");
}
} // namespace

PageOpening::PageOpening(const juce::String& address)
{
    const std::string program = findOnPath("xdg-open");
    if (!isLocalPage(address) || program.empty())
    {
        status = program.empty() ? 127 : -1;
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Everything the children use is made before the fork: after it only async-signal-safe calls are made.
    const std::string arg = address.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The child only starts the grandchild and ends, so that it is reaped at once below; the grandchild,
        // adopted by the system, runs xdg-open, waits for it and reports its exit status.
        if (::fork() == 0)
        {
            const pid_t opener = ::fork();
            if (opener == 0)
            {
                ::execve(argv[0], argv, environ);
                ::_exit(127);
            }
            int result = 0;
            unsigned char code = 127;
            if (opener > 0)
            {
                while (::waitpid(opener, &result, 0) < 0 && errno == EINTR)
                {
                }
                code = WIFEXITED(result) ? (unsigned char)WEXITSTATUS(result) : (unsigned char)255;
            }
            [[maybe_unused]] const ssize_t written = ::write(fds[1], &code, 1);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (child < 0)
    {
        ::close(fds[0]);
        return;
    }
    int result = 0;
    while (::waitpid(child, &result, 0) < 0 && errno == EINTR)
    {
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    readEnd = fds[0];
    state = State::running;
}

PageOpening::~PageOpening()
{
    if (readEnd >= 0)
        ::close(readEnd);
}

PageOpening::State PageOpening::poll()
{
    if (state != State::running)
        return state;
    unsigned char code = 0;
    const ssize_t n = ::read(readEnd, &code, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return state;
    status = n == 1 ? (int)code : 127;
    state = status == 0 ? State::opened : State::failed;
    ::close(readEnd);
    readEnd = -1;
    return state;
}
} // namespace QLN
