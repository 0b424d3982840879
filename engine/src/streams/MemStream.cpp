/*
 * Copies bytes out of a caller's memory range, keeping a position from 0 to size and an end flag
 * beside it. Reads advance the position, and the relative setPosition works out its origin and
 * hands the sum to the absolute one, which does the range check. Reaching the end sets the flag,
 * and a seek or an unread brings it back in step with the position.
 */
#include "streams/MemStream.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace QLN
{

MemStream::MemStream(const void* bytes, std::uint64_t byteOffset, std::uint64_t byteCount)
    : valid(bytes != nullptr), data(static_cast<const std::uint8_t*>(bytes)), offset(byteOffset),
      size(byteCount)
{
}

std::uint64_t MemStream::read(void* destination, std::uint64_t byteCount)
{
    if (!valid || endReached)
        return 0;
    std::uint64_t n = byteCount;
    // A read that takes exactly the remaining bytes also sets the flag: with 10 left, asking for
    // 10 returns 10 and isEof() is then true.
    if (position >= size || n >= size - position)
    {
        n = position < size ? size - position : 0;
        endReached = true;
        if (n == 0)
            return 0;
    }
    std::memcpy(destination, data + offset + position, static_cast<std::size_t>(n));
    position += n;
    return n;
}

std::uint64_t MemStream::write(const void*, std::uint64_t)
{
    std::fputs("write is not supported in MemStream\n", stderr);
    return 0;
}

std::int64_t MemStream::getPosition()
{
    return static_cast<std::int64_t>(position);
}

bool MemStream::setPosition(std::int64_t p)
{
    if (p < 0 || static_cast<std::uint64_t>(p) > size)
        return false;
    position = static_cast<std::uint64_t>(p);
    // Seeking to size itself is allowed and counts as the end.
    endReached = position == size;
    return true;
}

bool MemStream::setPosition(std::int64_t o, int mode)
{
    std::int64_t base = 0;
    switch (mode)
    {
    case 0:
        break;
    case 1:
        base = static_cast<std::int64_t>(position);
        break;
    case 2:
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        base = static_cast<std::int64_t>(size);
        break;
    default:
        std::fputs("invalid setPostion mode in MemStream\n", stderr);
        return false;
    }
    // Both are positions inside the range or offsets from one: the sum cannot leave the signed range
    // unless o is hostile, which the overflow test catches.
    if (o > 0 && base > std::numeric_limits<std::int64_t>::max() - o)
        return false;
    return setPosition(base + o);
}

int MemStream::unread(int byte)
{
    // Only the byte just before the position can be pushed back, since the memory is read-only and
    // cannot store another; a different byte is refused with 0.
    if (position == 0 || position > size || data[offset + position - 1] != static_cast<std::uint8_t>(byte))
        return 0;
    --position;
    endReached = false;
    return 1;
}

std::uint64_t MemStream::getLength()
{
    return size;
}

bool MemStream::isRegularFile()
{
    return true;
}

bool MemStream::isValid()
{
    return valid;
}

bool MemStream::isEof()
{
    return endReached;
}

} // namespace QLN
