/*
 * Runs a Python HTTP server as a child process, tied to the parent by two pipes and two temporary
 * files. The constructor blocks until the child reports its port on standard output; the
 * destructor closes the child's standard input and then reaps it. What the server received is read
 * afresh from the files on each call, so a later call can return more.
 */
#include "FixtureServer.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

juce::File supportFolder()
{
    return juce::File(OMBRA_UI_TEST_SUPPORT);
}

juce::String runProgram(const juce::StringArray& argv)
{
    juce::ChildProcess process;
    if (!process.start(argv, juce::ChildProcess::wantStdOut))
        return {};
    // Reading to the end of the output comes before the wait, since a child blocked on a full pipe
    // would never exit.
    const juce::String out = process.readAllProcessOutput();
    process.waitForProcessToFinish(30000);
    return out;
}

FixtureServer::FixtureServer(const juce::File& root, int postStatus)
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        return;
    const std::string script =
        supportFolder().getChildFile("fixture_server.py").getFullPathName().toStdString();
    const std::string rootPath = root.getFullPathName().toStdString();
    const std::string log = logFile.getFile().getFullPathName().toStdString();
    const std::string capture = captureFile.getFile().getFullPathName().toStdString();
    const std::string status = std::to_string(postStatus);
    // These pointers borrow from the strings above, which must outlive the spawn call.
    const char* argv[] = {
        "/usr/bin/python3", script.c_str(),  "--root",   rootPath.c_str(), "--log", log.c_str(),
        "--capture",        capture.c_str(), "--status", status.c_str(),   nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept this write end, closing stdinFd in the destructor would not give it end of
    // file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd = in[1];

    std::string line;
    char c = 0;
    // Ends at the newline, or at end of file if the child exits first; an empty line gives port 0.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    serverPort = std::atoi(line.c_str());
}

FixtureServer::~FixtureServer()
{
    if (stdinFd >= 0)
        ::close(stdinFd);
    if (pid > 0)
    {
        int status = 0;
        // Polls for up to two seconds (100 times 20 ms).
        for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            ::usleep(20000);
        // Zero means still running; a child already reaped in the loop gives -1 here and is not
        // killed.
        if (::waitpid(pid, &status, WNOHANG) == 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
}

juce::String FixtureServer::url(const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String(serverPort) + path;
}

juce::StringArray FixtureServer::requests() const
{
    juce::StringArray lines;
    lines.addLines(logFile.getFile().loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

juce::Array<juce::var> FixtureServer::captures() const
{
    juce::StringArray lines;
    lines.addLines(captureFile.getFile().loadFileAsString());
    lines.removeEmptyStrings();
    juce::Array<juce::var> result;
    // A line that is not valid JSON still adds a void var, so indices match the lines.
    for (const auto& l : lines)
        result.add(juce::JSON::parse(l));
    return result;
}
