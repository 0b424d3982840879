#pragma once

namespace QLN
{

/** Result of the rendering engine's factories and interface operations. */
enum class CoreError : int
{
    NoError = 0,
    UnknownError = -1,
    NullChannel = -2,  ///< a channel pointer handed to a process call is null
    NullArgument = -3, ///< a required array argument of a room update is null
    BadSampleRate = -5,
    BadBufferSize = -6,
    UnknownRoom = -8,
    OutOfMemory = -10,
    ZeroOrLess = -11,
    BadAmbisonicsFormat = -12,
    NotEnoughChannels = 13, ///< a buffer has fewer channels than the object needs
    BadSpeakerConfiguration = 14,
    HrtfTableNotGenerated = 15,
};

} // namespace QLN
