#pragma once

namespace QLN
{

/** Result codes of the playback engine, its sources, decoders, streams and audio device. */
enum class EngineError : int
{
    Success = 0,
    OtherFailure = -1,  ///< a failure of no listed kind
    PoolExhausted = -2, ///< no free source of the requested kind
    PartialFrames = -4, ///< a sample count that is not a whole number of frames
    CoreNotInitialised = -5,
    AudioDeviceFailed = -6,
    OutOfMemory = -7,
    NothingOpen = -8, ///< transport or seek without an open asset
    FileOrStreamNotUsable = -9,
    DecoderNotCreated = -10,
    TooManyChannels = -11,
    OpusHeaderNotParsed = -13,
    NoAudioDevice = -18,
    NotSupported = -19,
    EnqueueFromSecondThread = -20,
    NoRoomInQueue = -21,
    InvalidParameter = -23, ///< unknown filter kind or parameter, refused filter design, ...
    NotEnabled = -24,       ///< a filter slot or device input that is not enabled
    ChannelLayoutNotResolved = -25,
};

} // namespace QLN
