/*
 * Hands files, folders and web links to the desktop through xdg-open. The public functions check
 * their argument first and then share one helper that starts the process without waiting for it.
 * Their return value therefore means that xdg-open was started, not that anything was opened.
 */
#include "ui/services/SystemOpen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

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
    // A child that is not waited for stays behind as a zombie, and waiting here would block the
    // caller. The pid is captured by value because the detached thread outlives this call.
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
    // For a file the containing folder is opened; a folder is opened itself.
    return openWithDefaultProgram(file.isDirectory() ? file : file.getParentDirectory());
}

bool isOpenableWebLink(const juce::String& link)
{
    return link.startsWithIgnoreCase("https://") && link.length() > 8 &&
           !link.containsAnyOf(juce::String::charToString('\n') + "\r\t ");
}

bool openWebLink(const juce::URL& link)
{
    // The text includes the URL's parameters, so the check covers exactly what is passed on.
    const juce::String text = link.toString(true);
    if (!isOpenableWebLink(text))
        return false;
    return runXdgOpen(text);
}
} // namespace QLN
