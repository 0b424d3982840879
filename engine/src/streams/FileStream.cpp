/*
 * Maps window-relative reads and seeks onto one stdio handle, which the constructor opens and the
 * destructor closes. The handle's own position is the only cursor: getPosition subtracts the
 * window offset from it, and both setPosition forms go through seekFromFileStart, which refuses
 * targets before the window. Reads are cut to the bytes left in the window and set the end flag
 * there; a successful seek clears it.
 */
#include "streams/FileStream.h"

#include <sys/stat.h>

#include <limits>

namespace QLN
{

namespace
{

// "wb" creates or empties the file, while "r+b" needs an existing one and keeps its contents. A
// mode outside the cases opens for reading only.
const char* modeString(int mode) noexcept
{
    switch (mode)
    {
    case IOStream::Write:
        return "wb";
    case IOStream::ReadWrite:
        return "r+b";
    default:
        return "rb";
    }
}

constexpr std::int64_t maxPosition = std::numeric_limits<std::int64_t>::max();

} // namespace

FileStream::FileStream(const std::string& filePath, int mode, std::uint64_t windowOffset,
                       std::uint64_t windowLength)
{
    file = std::fopen(filePath.c_str(), modeString(mode));
    if (file == nullptr)
        return;
    path = filePath;
    valid = true;
    offset = windowOffset;
    // A requested length of 0 takes the size of the file, which can be asked for only once it is
    // open; a non-regular file then gets length 0 and reads yield nothing.
    length = windowLength != 0 ? windowLength : static_cast<std::uint64_t>(getFileSize());
    setPosition(0);
}

FileStream::~FileStream()
{
    if (file != nullptr)
        std::fclose(file);
}

std::uint64_t FileStream::read(void* destination, std::uint64_t byteCount)
{
    if (file == nullptr || byteCount == 0)
        return 0;
    const std::int64_t position = getPosition();
    std::uint64_t n = byteCount;
    // With length 100 and position 90, a request for 20 bytes is cut to 10. Testing the position
    // first keeps the unsigned subtraction below from wrapping.
    if (position < 0 || static_cast<std::uint64_t>(position) >= length)
        n = 0;
    else if (byteCount >= length - static_cast<std::uint64_t>(position))
        n = length - static_cast<std::uint64_t>(position);
    const std::size_t got = n > 0 ? std::fread(destination, 1, static_cast<std::size_t>(n), file) : 0;
    const std::int64_t after = getPosition();
    // Reading the window's last byte already sets the flag, without waiting for a read that
    // returns nothing.
    if (got == 0 || after < 0 || static_cast<std::uint64_t>(after) >= length)
        endReached = true;
    return got;
}

std::uint64_t FileStream::write(const void* source, std::uint64_t byteCount)
{
    if (file == nullptr || byteCount == 0)
        return 0;
    return std::fwrite(source, 1, static_cast<std::size_t>(byteCount), file);
}

std::int64_t FileStream::getPosition()
{
    if (file == nullptr)
        return 0;
    const off_t filePosition = ftello(file);
    if (filePosition < 0)
        return 0;
    return static_cast<std::int64_t>(filePosition) - static_cast<std::int64_t>(offset);
}

bool FileStream::seekFromFileStart(std::int64_t filePosition)
{
    // Never before the window's first byte: nothing outside the window is read.
    if (filePosition < static_cast<std::int64_t>(offset) || filePosition < 0)
        return false;
    if (fseeko(file, static_cast<off_t>(filePosition), SEEK_SET) != 0)
        return false;
    endReached = false;
    return true;
}

bool FileStream::setPosition(std::int64_t o, int mode)
{
    if (file == nullptr)
        return false;
    // Offsets and lengths are unsigned 64-bit; those too large for the signed arithmetic below are
    // refused before the casts.
    if (offset > static_cast<std::uint64_t>(maxPosition) || length > static_cast<std::uint64_t>(maxPosition))
        return false;
    const auto windowStart = static_cast<std::int64_t>(offset);
    std::int64_t base = 0;
    switch (mode)
    {
    case 0:
        base = windowStart;
        break;
    case 1:
        base = windowStart + getPosition();
        break;
    case 2:
        if (static_cast<std::int64_t>(length) > maxPosition - windowStart)
            return false;
        base = windowStart + static_cast<std::int64_t>(length);
        break;
    default:
        return false;
    }
    // The limits are compared by subtraction, because forming base + o first could overflow, which
    // is undefined for signed integers.
    if ((o > 0 && base > maxPosition - o) || (o < 0 && base < std::numeric_limits<std::int64_t>::min() - o))
        return false;
    return seekFromFileStart(base + o);
}

bool FileStream::setPosition(std::int64_t position)
{
    return setPosition(position, 0);
}

int FileStream::unread(int byte)
{
    if (file == nullptr)
        return 0;
    return std::ungetc(byte, file);
}

std::uint64_t FileStream::getLength()
{
    return length;
}

bool FileStream::isRegularFile()
{
    struct stat status
    {
    };
    return file != nullptr && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

bool FileStream::isValid()
{
    return valid;
}

bool FileStream::isEof()
{
    return endReached;
}

std::int64_t FileStream::getFileSize()
{
    struct stat status
    {
    };
    if (file == nullptr || fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::int64_t>(status.st_size);
}

} // namespace QLN
