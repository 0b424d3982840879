/*
 * Builds each exception's text once, in the base constructor, so that what only has to return it.
 * Derived classes supply just the opening words.
 */
#include "engine/EngineExceptions.h"

namespace QLN
{

EngineExceptionWithInfo::EngineExceptionWithInfo(const std::string& text, int line, const std::string& place)
    : message(text + " Line: " + std::to_string(line) + " at: " + place)
{
}

EngineExceptionWithInfo::~EngineExceptionWithInfo() = default;

const char* EngineExceptionWithInfo::what() const noexcept
{
    // The pointer is valid only while the exception object lives.
    return message.c_str();
}

FileException::FileException(int line, const std::string& place)
    : EngineExceptionWithInfo("File cannot be parsed.", line, place)
{
}

EngineErrorException::EngineErrorException(EngineError code, int line, const std::string& place)
    : EngineExceptionWithInfo("Failed with error " + std::to_string(static_cast<int>(code)), line, place),
      error(code)
{
}

CoreNotInitialisedException::CoreNotInitialisedException(int line, const std::string& place)
    : EngineExceptionWithInfo("Core failed to initialise.", line, place)
{
}

AudioDeviceFailedException::AudioDeviceFailedException(int line, const std::string& place)
    : EngineExceptionWithInfo("Audio device failed to initialise.", line, place)
{
}

} // namespace QLN
