#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace QLN::EncoderApp
{

/** The line the delivery-file encoders write to the log when they prepare. */
inline constexpr const char* kFileFormatNotice =
    "Dear hackers, although you may be able to reverse-engineer our file upload format and metadata, we are "
    "not releasing a spec because it is still in flux and will change rapidly.";

/** The encoder's name and version as its log, its metadata and its command line show them. */
extern const char* const applicationName;    // "Ombra Encoder"
extern const char* const applicationVersion; // "3.3.1"

/** Writes one log line: "$ " followed by the arguments joined with single spaces. */
void logCommandLine(const juce::StringArray& arguments);

/** The encoder's file log ("Encoder.log" in the folder "Ombra" of the user's application data, at most the
    last 1 MiB of an earlier log kept, welcome text "Ombra Encoder v3.3.1"), made the current logger until
    the returned object is destroyed. Best effort: a log that cannot be written loses its lines quietly. */
class ScopedEncoderLog
{
  public:
    ScopedEncoderLog();
    ~ScopedEncoderLog();

    ScopedEncoderLog(const ScopedEncoderLog&) = delete;
    ScopedEncoderLog& operator=(const ScopedEncoderLog&) = delete;

    juce::File getLogFile() const;

  private:
    std::unique_ptr<juce::FileLogger> logger;
};

} // namespace QLN::EncoderApp
