#pragma once

#include "platform/Export.h"

#include <cstdint>

namespace QLN
{

/** A byte window of a file: its first byte and its length; length 0 stands for the whole file size. */
struct AssetDescriptor
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/** The byte stream every audio decoder of the engine reads through. One thread uses a stream at a time. */
class OMBRA_EXPORT IOStream
{
  public:
    /** How a file stream opens its file: 0 read ("rb"), 1 write ("wb"), 2 read and write ("r+b"); any
        other value reads. */
    enum StreamOptions : int
    {
        Read = 0,
        Write = 1,
        ReadWrite = 2,
    };

    virtual ~IOStream();

    /** Copies up to byteCount bytes to destination; returns how many were copied. */
    virtual std::uint64_t read(void* destination, std::uint64_t byteCount) = 0;
    /** Writes byteCount bytes; returns how many were written. */
    virtual std::uint64_t write(const void* source, std::uint64_t byteCount) = 0;
    /** The position relative to the start of the stream's window. */
    virtual std::int64_t getPosition() = 0;
    /** mode 0: from the window start, 1: from the current position, 2: from the window end. */
    virtual bool setPosition(std::int64_t offset, int mode) = 0;
    /** The same as mode 0. */
    virtual bool setPosition(std::int64_t position) = 0;
    /** Pushes one byte back. */
    virtual int unread(int byte) = 0;
    /** The length of the window in bytes. */
    virtual std::uint64_t getLength() = 0;
    /** Whether the stream is backed by a regular file (or memory): the answer to "can it seek". */
    virtual bool isRegularFile() = 0;
    /** The stream has something to read. */
    virtual bool isValid() = 0;
    /** The end flag. */
    virtual bool isEof() = 0;

    /** A new file stream on path and window, in the given mode. It is returned even when the file could
        not be opened (isValid() tells); the caller owns it and destroys it through its destructor. */
    static IOStream* createFileStream(const char* path, StreamOptions mode, AssetDescriptor window);
};

} // namespace QLN
