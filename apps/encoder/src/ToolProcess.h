#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace QLN::EncoderApp
{

/** An outside program (ffmpeg, MP4Box, the injector) started from an argument vector, without a shell,
    with its standard output and standard error in one pipe that is read without blocking, so that the job
    can look at its cancel request while the program runs and stop it. A bare program name is looked up on
    PATH. A program that cannot be started reads as one that ended at once with no output and exit code 0. */
class ToolProcess
{
  public:
    ToolProcess() = default;
    ~ToolProcess();

    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    /** Starts the program arguments[0] with the rest as its arguments; false when it could not be started. */
    bool start(const juce::StringArray& arguments);

    /** True until the program has ended (and has been reaped). */
    bool isRunning();

    /** Appends what the program has written so far, at most maxBytes, to out without waiting; returns the
        number of bytes read (0: nothing there now, or the output has ended). */
    size_t readAvailable(std::string& out, size_t maxBytes);

    /** True once the program's output has ended (end of file on the pipe, or never started). */
    bool isOutputFinished() const { return pipeFd < 0; }

    /** Waits up to timeoutMs for output or the end of the program; returns true when the program has ended.
     */
    bool waitForOutputOrExit(int timeoutMs);

    /** Stops the program (SIGKILL) and reaps it. */
    void kill();

    /** Waits for the program's end and returns its exit code (128 + the signal number for a program a signal
        ended; 0 for a program that never started). */
    int getExitCode();

  private:
    void reap(bool block);

    pid_t pid = -1;
    int pipeFd = -1;
    bool exited = true;
    int exitCode = 0;
};

/** A program name without a '/' found on PATH (the first executable file of that name); any other text, or a
    name found nowhere, is returned unchanged. */
juce::String resolveToolPath(const juce::String& program);

} // namespace QLN::EncoderApp
