#pragma once

#include "engine/EngineError.h"

#include <exception>
#include <string>

namespace QLN
{

/** The playback engine's internal exceptions: a text, the source line and the place that threw.
    what() is text + " Line: " + line + " at: " + place. None of them leaves an exported function. */
class EngineExceptionWithInfo : public std::exception
{
  public:
    EngineExceptionWithInfo(const std::string& text, int line, const std::string& place);
    ~EngineExceptionWithInfo() override;
    const char* what() const noexcept override;

  private:
    std::string message;
};

/** "File cannot be parsed." */
class FileException : public EngineExceptionWithInfo
{
  public:
    FileException(int line, const std::string& place);
};

/** "Failed with error " + code; the factories return the code it carries. */
class EngineErrorException : public EngineExceptionWithInfo
{
  public:
    EngineErrorException(EngineError code, int line, const std::string& place);
    EngineError getError() const noexcept { return error; }

  private:
    EngineError error;
};

/** "Core failed to initialise." */
class CoreNotInitialisedException : public EngineExceptionWithInfo
{
  public:
    CoreNotInitialisedException(int line, const std::string& place);
};

/** "Audio device failed to initialise." */
class AudioDeviceFailedException : public EngineExceptionWithInfo
{
  public:
    AudioDeviceFailedException(int line, const std::string& place);
};

/** Runs body and turns what it throws into a result code, in this order: CoreNotInitialisedException
    -5, AudioDeviceFailedException -6, EngineErrorException its code, std::bad_alloc -7, anything else
    -1. Returns 0 when body returns. */
template <typename Body> EngineError catchEngineExceptions(Body&& body) noexcept;

} // namespace QLN

#include <new>

namespace QLN
{

template <typename Body> EngineError catchEngineExceptions(Body&& body) noexcept
{
    try
    {
        body();
        return EngineError::Success;
    }
    catch (const CoreNotInitialisedException&)
    {
        return EngineError::CoreNotInitialised;
    }
    catch (const AudioDeviceFailedException&)
    {
        return EngineError::AudioDeviceFailed;
    }
    catch (const EngineErrorException& e)
    {
        return e.getError();
    }
    catch (const std::bad_alloc&)
    {
        return EngineError::OutOfMemory;
    }
    catch (...)
    {
        return EngineError::OtherFailure;
    }
}

} // namespace QLN
