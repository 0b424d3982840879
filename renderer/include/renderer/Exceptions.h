#pragma once

#include "platform/Export.h"

#include <exception>
#include <string>

namespace QLN
{

/** Base of the engine's exceptions: what() reads "<message> Line: <line> at: <place>". */
class OMBRA_EXPORT ExceptionWithInfo : public std::exception
{
  public:
    ExceptionWithInfo(const char* message, unsigned int line, const char* place);

    const char* what() const noexcept override { return info.c_str(); }

  private:
    std::string info;
};

class OMBRA_EXPORT BufferSizeException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class OMBRA_EXPORT SampleRateException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class OMBRA_EXPORT BadAmbisonicsFormatException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class OMBRA_EXPORT BadSpeakerConfigurationException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class OMBRA_EXPORT HrtfTableNotGeneratedException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

/** Caught and reported by the factories; nothing in the engine throws it today. */
class OMBRA_EXPORT ZeroOrLessException : public std::exception
{
  public:
    const char* what() const noexcept override { return "Zero or less."; }
};

// The messages every throw site of the engine uses.
inline constexpr const char* kBadSampleRateMessage = "Bad sample rate.";
inline constexpr const char* kBadBufferSizeMessage = "Bad buffer size.";
inline constexpr const char* kBadAmbisonicsFormatMessage = "Bad Ambisonics format.";
inline constexpr const char* kBadSpeakerConfigurationMessage = "Bad speaker configuration.";
inline constexpr const char* kHrtfTableNotGeneratedMessage = "Hrtf table not generated for this panner type.";

} // namespace QLN
