/*
 * Lets WavPack decode from an IOStream through a table of C callbacks whose id is the stream's
 * address. The constructor reads the header first, and open() then hands WavPack the stream where
 * that read left it. The IOStream must outlive the context that open() returns, because the
 * callbacks go on using it.
 */
#include "decoders/WavpackStreamReader.h"

#include "engine/EngineExceptions.h"

#include <wavpack/wavpack.h>

#include <cstring>

namespace QLN::Wavpack
{

namespace
{

IOStream& streamOf(void* id)
{
    return *static_cast<IOStream*>(id);
}

int32_t readBytes(void* id, void* data, int32_t count)
{
    // A negative count must not reach the cast, which would turn it into a huge unsigned length.
    return count > 0 ? static_cast<int32_t>(streamOf(id).read(data, static_cast<std::uint64_t>(count))) : 0;
}

int32_t writeBytes(void* id, void* data, int32_t count)
{
    return count > 0 ? static_cast<int32_t>(streamOf(id).write(data, static_cast<std::uint64_t>(count))) : 0;
}

int64_t getPosition(void* id)
{
    return streamOf(id).getPosition();
}

int setAbsolute(void* id, int64_t position)
{
    return streamOf(id).setPosition(position) ? 0 : -1;
}

int setRelative(void* id, int64_t delta, int whence)
{
    return streamOf(id).setPosition(delta, whence) ? 0 : -1;
}

int pushBack(void* id, int c)
{
    return streamOf(id).unread(c);
}

int64_t getLength(void* id)
{
    return static_cast<int64_t>(streamOf(id).getLength());
}

int canSeek(void* id)
{
    return streamOf(id).isRegularFile() ? 1 : 0;
}

int truncateHere(void*)
{
    return -1; // the decoder never writes
}

int closeStream(void*)
{
    return 0; // the stream belongs to the decoder's owner
}

// The entries are matched by position, so they must keep the order of the library's struct. The
// table is static because an open context keeps a pointer to it.
WavpackStreamReader64 callbacks = {readBytes, writeBytes, getPosition, setAbsolute,  setRelative,
                                   pushBack,  getLength,  canSeek,     truncateHere, closeStream};

} // namespace

StreamReader::StreamReader(IOStream& s) : stream(s)
{
    stream.read(header, headerSize);
    if (std::memcmp(header, "qlwp", 4) != 0)
        throw FileException(__LINE__, "QLN::Wavpack::StreamReader::StreamReader");
}

WavpackContext* StreamReader::open()
{
    // WavPack writes its failure message here; it is dropped, and the caller sees only the null.
    char error[128] = {};
    return WavpackOpenFileInputEx64(&callbacks, &stream, nullptr, error, 0, 0);
}

void ContextCloser::operator()(WavpackContext* context) const noexcept
{
    if (context != nullptr)
        WavpackCloseFile(context);
}

} // namespace QLN::Wavpack
