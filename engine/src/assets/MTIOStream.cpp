/*
 * Forwards stream calls to the inner stream under a pin on the asset's slot. The calls that need
 * the inner stream go through pinned(), each with a lambda and the value to give when the asset is
 * gone, so the choice of that value is the one thing a new operation has to decide.
 */
#include "MTIOStream.h"

namespace QLN
{

MTIOStream::MTIOStream(AssetTable::Block& firstBlock, const AssetHandle& assetHandle,
                       std::unique_ptr<IOStream> stream)
    : first(firstBlock), handle(assetHandle), inner(std::move(stream))
{
}

MTIOStream::~MTIOStream() = default;

template <typename Result, typename Operation>
Result MTIOStream::pinned(Result failed, Operation operation) noexcept
{
    // Taken before loaded() is asked and held until the function returns, so the answer stays true
    // while operation runs.
    AssetPin pin(first, handle);
    if (!pin.loaded() || !inner)
        return failed;
    try
    {
        return operation(*inner);
    }
    catch (...)
    {
        // The function is noexcept, so an exception that got out would end the program.
        return failed;
    }
}

// A failed read or length is 0 bytes rather than all bits set, which a reader would take for a huge count.
std::uint64_t MTIOStream::read(void* destination, std::uint64_t byteCount)
{
    return pinned<std::uint64_t>(0, [&](IOStream& s) { return s.read(destination, byteCount); });
}

std::uint64_t MTIOStream::write(const void*, std::uint64_t)
{
    return 0; // an asset is never written
}

std::int64_t MTIOStream::getPosition()
{
    return pinned<std::int64_t>(-1, [](IOStream& s) { return s.getPosition(); });
}

bool MTIOStream::setPosition(std::int64_t offset, int mode)
{
    return pinned(false, [&](IOStream& s) { return s.setPosition(offset, mode); });
}

bool MTIOStream::setPosition(std::int64_t position)
{
    return pinned(false, [&](IOStream& s) { return s.setPosition(position); });
}

int MTIOStream::unread(int byte)
{
    return pinned(0, [&](IOStream& s) { return s.unread(byte); });
}

std::uint64_t MTIOStream::getLength()
{
    return pinned<std::uint64_t>(0, [](IOStream& s) { return s.getLength(); });
}

bool MTIOStream::isRegularFile()
{
    return pinned(false, [](IOStream& s) { return s.isRegularFile(); });
}

bool MTIOStream::isValid()
{
    return pinned(false, [](IOStream& s) { return s.isValid(); });
}

bool MTIOStream::isEof()
{
    // True on failure, so a loop that reads until the end stops once the asset is gone.
    return pinned(true, [](IOStream& s) { return s.isEof(); });
}

} // namespace QLN
