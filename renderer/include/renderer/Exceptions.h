#pragma once

#include <exception>
#include <string>

namespace QLN
{

/** Base of the engine's exceptions: what() reads "<message> Line: <line> at: <place>". */
class ExceptionWithInfo : public std::exception
{
public:
    ExceptionWithInfo(const char* message, unsigned int line, const char* place);

    const char* what() const noexcept override { return info.c_str(); }

private:
    std::string info;
};

class BufferSizeException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class SampleRateException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class BadAmbisonicsFormatException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class BadSpeakerConfigurationException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

class HrtfTableNotGeneratedException : public ExceptionWithInfo
{
    using ExceptionWithInfo::ExceptionWithInfo;
};

/** Caught and reported by the factories; nothing in the engine throws it today. */
class ZeroOrLessException : public std::exception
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
