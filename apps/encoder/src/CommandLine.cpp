/*
 * Runs one encode from a list of arguments and turns the outcome into an exit code.
 * runCommandLine() parses the options and maps exceptions to codes; runCommandLineEncode() checks
 * the paths, opens the readers, fills the parameters and runs the encoder on the calling thread.
 * Meanwhile a signal handler sets a flag that the encoder polls, and progress callbacks redraw a
 * line on the standard error stream.
 */
#include "CommandLine.h"

#include "AudioFileOpener.h"
#include "OutputFormat.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

using namespace QLN::EncoderApp;

namespace
{
// Global because a signal handler receives nothing but the signal number; the encoder sees the
// flag through setCancelFlag().
std::atomic<bool> interrupted{false};
// An atomic built on a lock could deadlock if the signal arrived while the interrupted thread held
// that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

/** SIGINT and SIGTERM set the interrupt flag while an encode runs; a second signal ends the program. */
class ScopedInterruptHandler
{
  public:
    ScopedInterruptHandler()
    {
        // Clears an interrupt left over from an earlier run, which would otherwise cancel this one
        // at once.
        interrupted.store(false);
        struct sigaction action
        {
        };
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        // The first delivery of a signal restores its default action, so the same signal ends the
        // program the next time, even if the encoder is slow to notice the flag.
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
    }
    ~ScopedInterruptHandler()
    {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }

  private:
    struct sigaction oldInt
    {
    };
    struct sigaction oldTerm
    {
    };
};

/** The job's progress on the standard error stream: a line that is redrawn on a terminal, otherwise one line
    per stage and per ten percent. */
class ProgressPrinter
{
  public:
    ProgressPrinter() : terminal(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressPrinter()
    {
        // Closes a line that is still open, such as when an exception skips endLine(); after
        // endLine() nothing more is printed.
        if (terminal && shown)
            std::fputc('\n', stderr);
    }

    void update(double progress, const juce::String& stage)
    {
        // Cut to a whole number, so 0.457 gives 45. Repeated calls within the same percent and
        // stage print nothing.
        const int percent = static_cast<int>(std::clamp(progress, 0.0, 1.0) * 100.0);
        const bool newStage = stage != lastStage;
        if (!newStage && percent == lastPercent)
            return;
        // The carriage return redraws the line in place, and padding the stage to 20 characters
        // wipes out a longer name before it.
        if (terminal)
            std::fprintf(stderr, "\r%3d%% %-20s", percent, stage.toRawUTF8());
        else if (newStage || percent / 10 != lastPercent / 10)
            std::fprintf(stderr, "%3d%% %s\n", percent, stage.toRawUTF8());
        std::fflush(stderr);
        shown = true;
        lastStage = stage;
        // Recorded even when nothing was printed. Away from a terminal, 38 and 39 stay silent and
        // 40 prints, because 39 / 10 and 40 / 10 differ.
        lastPercent = percent;
    }

    void endLine()
    {
        if (terminal && shown)
            std::fputc('\n', stderr);
        shown = false;
    }

  private:
    bool terminal;
    bool shown = false;
    juce::String lastStage;
    int lastPercent = -1;
};
} // namespace

void CommandLineEncoderListener::encoderFailed(Encoder*, const juce::String& message)
{
    // Encoder::run() calls this from inside its catch block, so the exception leaves runNow() and
    // reaches runCommandLineEncode().
    throw std::runtime_error(message.toStdString());
}

std::vector<std::string> makeArgumentVector(const juce::StringArray& parameters)
{
    std::vector<std::string> args{"argv[0]"};
    for (const auto& parameter : parameters)
        args.push_back(parameter.toStdString());
    return args;
}

void runCommandLineEncode(EncoderOptions options)
{
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    // Relative paths are taken from the working directory; getChildFile() returns an absolute path
    // as it is.
    auto toFile = [&](const std::string& path)
    { return cwd.getChildFile(juce::String::fromUTF8(path.c_str())); };
    // These checks throw Getopt::Exception, which gives exit code 3, and come before any file is
    // opened.
    if (options.spatial.empty() || !toFile(options.spatial).existsAsFile())
        throw Getopt::Exception("Spatial audio file does not exist: '" + options.spatial + "'");
    if (!options.headlocked.empty() && !toFile(options.headlocked).existsAsFile())
        throw Getopt::Exception("Headlocked file does not exist: '" + options.headlocked + "'");
    if (options.output.empty())
        throw Getopt::Exception("Output path required");

    AudioFileOpener opener;
    bool fromProTools = false;
    // The encoder keeps plain pointers to these readers. They are declared before it, so they are
    // destroyed after it.
    std::unique_ptr<juce::AudioFormatReader> spatial(opener.open(toFile(options.spatial), fromProTools));
    std::unique_ptr<juce::AudioFormatReader> headlocked(
        options.headlocked.empty() ? nullptr : opener.open(toFile(options.headlocked)));
    if (fromProTools && !options.fromProtools)
        std::cerr << "WARNING: this spatial audio file seems to be from Pro Tools.\n"
                  << "You probably want to pass --from-protools.\n";

    Encoder::InitParams params;
    // Entry i names the input channel that feeds channel i: channel 3 takes input 6, and channel 7
    // takes input 3.
    static const int proToolsMap[8] = {0, 2, 1, 6, 7, 4, 5, 3};
    if (options.fromProtools && options.spatialFormat == 1)
        std::copy(std::begin(proToolsMap), std::end(proToolsMap), params.channelMap);
    else if (options.fromProtools)
        std::cerr << "Pro Tools channel map only applicable to QLN 8-channel input. Not remapping.\n";

    params.spatial = spatial.get();
    params.headlocked = headlocked.get();
    params.outputPath = toFile(options.output).getFullPathName();
    params.spatialFormat = options.spatialFormat;
    params.videoPath = juce::String::fromUTF8(options.video.c_str());
    params.videoLayout = options.videoLayout;
    // Bare tool names are looked up on PATH here, so that the encoders' checks see the program itself.
    params.ffmpegPath = resolveToolPath(juce::String::fromUTF8(options.ffmpegPath.c_str()));
    params.mp4boxPath = resolveToolPath(juce::String::fromUTF8(options.mp4boxPath.c_str()));
    params.pythonPath = resolveToolPath(juce::String::fromUTF8(options.pythonPath.c_str()));
    params.spatialMediaPath = juce::String::fromUTF8(options.spatialMediaPath.c_str());
    params.playbackMetadataPath = juce::String::fromUTF8(options.playbackMetadata.c_str());
    params.focusEnabled = options.focusEnabled;
    params.focusSizeDeg = options.focusSizeDeg;
    params.offFocusLevelDb = options.offFocusLevelDb;

    // A format without a factory has an empty create, which is reported by name instead of being
    // called.
    const OutputFormat format = makeOutputFormat(options.outputFormat);
    if (!format.create)
        throw std::runtime_error(
            ("No encoder for the output format \"" + format.name + "\" in this build.").toStdString());
    std::unique_ptr<Encoder> encoder(format.create(params));
    if (encoder == nullptr)
        throw std::runtime_error("The encoder could not be created.");

    CommandLineEncoderListener listener;
    encoder->addListener(&listener);
    ProgressPrinter printer;
    encoder->setProgressCallback([&](double progress, const juce::String& stage)
                                 { printer.update(progress, stage); });
    // Installed just before the run, so Ctrl-C during the checks above still ends the program
    // directly.
    ScopedInterruptHandler interruptHandler;
    encoder->setCancelFlag(&interrupted);
    Encoder::RunResult result;
    try
    {
        result = encoder->runNow();
    }
    catch (...)
    {
        // Ends the progress line first, so that the error message starts on a line of its own.
        printer.endLine();
        throw;
    }
    printer.endLine();
    switch (result)
    {
    case Encoder::RunResult::finished:
        return;
    case Encoder::RunResult::cancelled:
        throw CommandLineCancelled();
    case Encoder::RunResult::notReady:
        throw std::runtime_error("The encoder is not ready to run.");
    // A failed preparation comes back as a result and not through the listener, so its message is
    // fetched here.
    case Encoder::RunResult::notPrepared:
    case Encoder::RunResult::failed:
        throw std::runtime_error(encoder->getFailureMessage().toStdString());
    }
}

int runCommandLine(std::vector<std::string> args)
{
    EncoderOptions options;
    try
    {
        // Help and version requests also arrive as an exception, yet count as success.
        options = parseEncoderOptions(std::move(args));
    }
    catch (const EncoderOptions::TerminalException&)
    {
        return 0;
    }
    catch (const Getopt::ValidationException&)
    {
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 2;
    }

    try
    {
        runCommandLineEncode(options);
    }
    catch (const CommandLineCancelled& e)
    {
        std::cerr << e.what() << "\n";
        return 130;
    }
    catch (const Getopt::Exception& e)
    {
        std::cerr << e.what() << "\n";
        return 3;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 4;
    }
    return 0;
}
