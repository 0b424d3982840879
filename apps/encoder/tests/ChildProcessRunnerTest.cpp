// The tool runner against small stand-in programs (tools/), and the version probe against Debian's ffmpeg.
#include "Encoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace
{
// A concrete Encoder whose overrides are stubs, so the tests can call runChildProcess and
// requestCancel without any audio. No test here starts the job itself, and the values the stubs
// return play no part in the results.
struct ToolJob : Encoder
{
    ToolJob() : Encoder(InitParams{}) {}
    bool isHeadlockCapable() override { return false; }
    bool prepare(float, int, juce::int64) override { return true; }
    void cleanUp() override {}
    bool writeBlock(float**, float**, int, int) override { return true; }
    float getOutputSampleRate() override { return 0; }
};

juce::String tool(const char* name)
{
    return juce::String(OMBRA_ENCODER_TEST_TOOLS) + "/" + name;
}

// Turns the outcome of one stage into text a table can hold: "ok" on a normal return, otherwise
// the exception's message. Each call makes a fresh job, because a cancelled one would start
// nothing. An exception that is not a std::runtime_error passes through and fails the test.
std::string runStage(const juce::StringArray& arguments, const juce::String& what, const std::string& pattern)
{
    ToolJob job;
    try
    {
        job.runChildProcess(Encoder::startTool(arguments), what, pattern);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "ok";
}

TEST(ChildProcessRunner, SuccessFailureTextsAndLogEntries)
{
    struct Row
    {
        juce::StringArray arguments;
        const char* what;
        const char* pattern;
        std::string result;
    };
    // The exit code is judged before the output: a non-zero code is named in the message even
    // though the pattern is missing too. With no such code, the missing pattern is reported, and a
    // program that could not start ends up in that same case.
    const Row rows[] = {
        {{tool("ffmpeg_ok"), "-v", "info"}, "encoding failed", "muxing overhead", "ok"},
        {{tool("exit_code"), "1"}, "encoding failed", "muxing overhead", "encoding failed (exit code 1)"},
        {{tool("exit_code"), "3"}, "muxing failed", "x", "muxing failed (exit code 3)"},
        {{tool("mp4box_one_line")}, "muxing failed", "Saving to.*secs Interleaving", "ok"},
        {{tool("mp4box_two_lines")},
         "muxing failed",
         "Saving to.*secs Interleaving",
         "muxing failed (expected /Saving to.*secs Interleaving/)"},
        {{"/nonexistent/ffmpeg", "-i", "x"},
         "encoding failed",
         "muxing overhead",
         "encoding failed (expected /muxing overhead/)"},
        {{"no-such-tool-on-path"},
         "video metadata injection failed",
         "Saved file settings",
         "video metadata injection failed (expected /Saved file settings/)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.arguments.joinIntoString(" ").toStdString());
        // Made before the stage runs, since the command line is the first entry it has to catch,
        // and made anew for each row so that entry 0 belongs to this row.
        CapturingLogger log;
        EXPECT_EQ(runStage(row.arguments, row.what, row.pattern), row.result);
        // Stops the test here if entries are missing, as the next line indexes the vector.
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "$ " + row.arguments.joinIntoString(" ").toStdString());
    }
    // A program that cannot start: the "$ " line, then one empty output entry.
    CapturingLogger log;
    runStage({"/nonexistent/ffmpeg"}, "encoding failed", "muxing overhead");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"$ /nonexistent/ffmpeg", ""}));
}

TEST(ChildProcessRunner, OutputReachesTheLogInChunksOf102400Bytes)
{
    CapturingLogger log;
    EXPECT_EQ(runStage({tool("big_output")}, "encoding failed", "a{10}"), "ok");
    // One command line and three pieces of output: 102400 + 102400 + 45200 = 250000 bytes, so the
    // last entry is whatever is left after the full chunks.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[1].size(), 102400u);
    EXPECT_EQ(log.lines[2].size(), 102400u);
    EXPECT_EQ(log.lines[3].size(), 45200u);
}

TEST(ChildProcessRunner, ConcurrentCancelKillsTheRunningTool)
{
    TempFolder folder;
    // The tool gets this path as its argument and puts its process id there. Text in the file is
    // the sign that the tool is running.
    const juce::File pidFile = folder.file("pid");
    ToolJob job;
    CapturingLogger log;
    std::thread canceller(
        [&]
        {
            // Waits at most 500 x 10 ms = 5 s. If the id never appears the cancel is still sent,
            // so the main thread is not left waiting for it.
            for (int i = 0; i < 500 && pidFile.loadFileAsString().trim().isEmpty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The tool runs; let the runner, which started it, reach its reading loop (a cancel that comes
            // before that leaves the tool to its handle, without a line in the log).
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            job.requestCancel();
        });
    const auto start = std::chrono::steady_clock::now();
    // A cancel is not a failure: the call returns normally although the tool was killed and the
    // pattern never appeared.
    EXPECT_NO_THROW(job.runChildProcess(Encoder::startTool({tool("sleeper"), pidFile.getFullPathName()}),
                                        "encoding failed", "muxing overhead"));
    // The thread uses locals of this test by reference, and destroying a std::thread that has not
    // been joined ends the program.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    // Needed before the kill below: empty text reads as 0, and kill(0, 0) asks about the caller's
    // own process group, which would succeed and say nothing about the tool.
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still answers, so an error here shows that the runner collected it as well.
    EXPECT_NE(::kill(pid, 0), 0); // gone, and reaped
    EXPECT_EQ(log.lines.back(), "! canceled");
    // Once cancelled, a later stage is not started at all.
    CapturingLogger later;
    // The same job again, since the cancel request stays set on it. A program that fails to start
    // leaves an empty output entry, whereas here even that is absent.
    job.runChildProcess(Encoder::startTool({tool("ffmpeg_ok")}), "encoding failed", "muxing overhead");
    EXPECT_EQ(later.lines.size(), 1u); // its "$ " line only
}

TEST(ChildProcessRunner, VersionProbeAndPathLookup)
{
    const std::string version = getProcessOutput("ffmpeg", "-version");
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(version.rfind("ffmpeg version ", 0), 0u) << version;
    EXPECT_NE(version.find("configuration:"), std::string::npos);
    EXPECT_EQ(getProcessOutput("/nonexistent/ffmpeg", "-version"), "");

    const juce::String sh = resolveToolPath("sh");
    EXPECT_TRUE(sh.startsWith("/"));
    EXPECT_TRUE(juce::File(sh).existsAsFile());
    // A path with a slash comes back as given, and so does a name that is not found. The lookup
    // itself reports no error; the later attempt to start the tool does.
    EXPECT_EQ(resolveToolPath("./local/tool"), "./local/tool");
    EXPECT_EQ(resolveToolPath("no-such-tool-on-path"), "no-such-tool-on-path");
}
} // namespace
