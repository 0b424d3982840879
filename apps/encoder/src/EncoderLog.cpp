/*
 * Defines the program's name and version strings and installs a file logger as JUCE's current
 * logger for the lifetime of one scope object.
 */
#include "EncoderLog.h"

namespace QLN::EncoderApp
{

const char* const applicationName = "Ombra Encoder";
const char* const applicationVersion = "3.3.1";

void logCommandLine(const juce::StringArray& arguments)
{
    juce::Logger::writeToLog("$ " + arguments.joinIntoString(" "));
}

ScopedEncoderLog::ScopedEncoderLog()
    : logger(juce::FileLogger::createDefaultAppLogger(
          "Ombra", "Encoder.log", juce::String(applicationName) + " v" + applicationVersion, 1024 * 1024))
{
    juce::Logger::setCurrentLogger(logger.get());
}

ScopedEncoderLog::~ScopedEncoderLog()
{
    // JUCE holds a plain pointer, so it is cleared before the member logger is deleted.
    juce::Logger::setCurrentLogger(nullptr);
}

juce::File ScopedEncoderLog::getLogFile() const
{
    return logger->getLogFile();
}

} // namespace QLN::EncoderApp
