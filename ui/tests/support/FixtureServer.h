#pragma once

// The local HTTP server of fixture_server.py, started for one test and stopped with it.

#include <sys/types.h>

#include <juce_core/juce_core.h>

class FixtureServer
{
  public:
    // Serves the files in `root`; POSTs to the event-logging path are answered with `postStatus`.
    explicit FixtureServer(const juce::File& root, int postStatus = 200);
    ~FixtureServer();

    int port() const { return serverPort; }
    // "http://127.0.0.1:<port>" followed by the path.
    juce::String url(const juce::String& path) const;
    // The request lines received so far ("GET /files/good.zip").
    juce::StringArray requests() const;
    // The POSTs received so far: objects with "path", "content_type" and "body".
    juce::Array<juce::var> captures() const;
    // The file the POSTs are recorded in, one JSON object a line.
    juce::File captureRecord() const { return captureFile.getFile(); }

  private:
    juce::TemporaryFile logFile, captureFile;
    pid_t pid = -1;
    int stdinFd = -1;
    int serverPort = 0;
};

// Runs a program with its arguments (no shell) and returns its standard output; empty on failure.
juce::String runProgram(const juce::StringArray& argv);
// The folder of the test support files.
juce::File supportFolder();

namespace juce
{
// Readable failure messages for string lists.
inline void PrintTo(const StringArray& a, std::ostream* os)
{
    *os << "[\"" << a.joinIntoString("\", \"") << "\"]";
}
} // namespace juce
