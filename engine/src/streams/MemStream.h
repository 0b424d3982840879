#pragma once

#include "engine/IOStream.h"

namespace QLN
{

/** Reads size bytes of memory starting at data + offset. The memory is not owned: its owner keeps it
    alive for the stream's life. Writing is not supported. */
class MemStream : public IOStream
{
  public:
    MemStream(const void* data, std::uint64_t offset, std::uint64_t size);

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

  private:
    bool valid;
    bool endReached = false;
    const std::uint8_t* data;
    std::uint64_t offset;
    std::uint64_t position = 0;
    std::uint64_t size;
};

} // namespace QLN
