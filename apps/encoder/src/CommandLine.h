#pragma once

#include "Encoder.h"
#include "EncoderOptions.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The command line's listener: a failure becomes a std::runtime_error with the encoder's message. */
class CommandLineEncoderListener : public QLN::EncoderApp::Encoder::Listener
{
  public:
    void encoderFinished(QLN::EncoderApp::Encoder*) override {}
    void encoderFailed(QLN::EncoderApp::Encoder*, const juce::String& message) override;
};

/** "argv[0]" followed by the parameters in UTF-8. */
std::vector<std::string> makeArgumentVector(const juce::StringArray& parameters);

/** The whole command-line run; returns the exit code: 0 done (or help, version), 1 malformed options,
    2 bad option values, 3 missing inputs or output path, 4 the encode failed, 130 interrupted. */
int runCommandLine(std::vector<std::string> args);

/** Checks the inputs, builds the encoder's parameters and runs the encode on the calling thread, with
    progress on the standard error stream and Ctrl-C (SIGINT, SIGTERM) as cancel. Throws Getopt::Exception
    for missing inputs, std::runtime_error or std::logic_error for a failed encode, and
    CommandLineCancelled after a cancel. */
void runCommandLineEncode(EncoderOptions options);

class CommandLineCancelled : public std::runtime_error
{
  public:
    CommandLineCancelled() : std::runtime_error("canceled") {}
};
