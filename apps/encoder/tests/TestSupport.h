#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>
#include <vector>

namespace EncoderTest
{

/** A fresh folder under the system temp folder, removed with the object. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    juce::File folder;
};

/** Collects the log lines while it is the current logger. */
struct CapturingLogger : juce::Logger
{
    CapturingLogger() { juce::Logger::setCurrentLogger(this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.push_back(message.toStdString()); }
    std::vector<std::string> lines;
};

/** An input made of a function of (channel, sample index). */
class SyntheticReader : public juce::AudioFormatReader
{
  public:
    SyntheticReader(int channels, double rate, juce::int64 length,
                    std::function<float(int, juce::int64)> signal);
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

  private:
    std::function<float(int, juce::int64)> signal;
};

/** Runs a shell command; true when it exits 0. */
bool shell(const std::string& command);

struct ProgramResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

/** Runs a program (argv form) with the environment changed by `environment` ("NAME=value" sets, "NAME"
    alone removes) in the folder cwd, capturing both output streams. */
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& cwd);

} // namespace EncoderTest
