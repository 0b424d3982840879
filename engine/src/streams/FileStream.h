#pragma once

#include "engine/IOStream.h"

#include <cstdio>
#include <string>

namespace QLN
{

/** Reads (or writes) a file, or a byte window {offset, length} inside it. Reads never pass the window's end;
    positions are relative to the window's first byte and never go before it. A file that cannot be opened
    leaves the stream invalid, and every operation then returns 0 or false. */
class FileStream : public IOStream
{
  public:
    FileStream(const std::string& path, int mode, std::uint64_t offset, std::uint64_t length);
    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::uint64_t read(void* destination, std::uint64_t byteCount) override;
    std::uint64_t write(const void* source, std::uint64_t byteCount) override;
    std::int64_t getPosition() override;
    bool setPosition(std::int64_t offset, int mode) override;
    bool setPosition(std::int64_t position) override;
    int unread(int byte) override;
    std::uint64_t getLength() override;
    bool isRegularFile() override;
    bool isValid() override;
    bool isEof() override;

    /** The size of the open regular file; 0 otherwise. */
    virtual std::int64_t getFileSize();

  private:
    bool seekFromFileStart(std::int64_t filePosition);

    std::FILE* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool valid = false;
    bool endReached = false;
    std::string path;
};

} // namespace QLN
