/*
 * Creates file streams for the engine: one factory returns a raw pointer and turns exceptions into
 * null, the other returns a unique_ptr and lets them pass.
 */
#include "streams/OpenReadStream.h"

#include "streams/FileStream.h"

namespace QLN
{

IOStream::~IOStream() = default;

IOStream* IOStream::createFileStream(const char* path, StreamOptions mode, AssetDescriptor window)
{
    try
    {
        return new FileStream(path != nullptr ? path : "", mode, window.offset, window.length);
    }
    catch (...)
    {
        return nullptr; // nothing crosses the exported boundary
    }
}

std::unique_ptr<IOStream> openReadStream(const std::string& path, AssetDescriptor window, void*)
{
    return std::make_unique<FileStream>(path, IOStream::Read, window.offset, window.length);
}

} // namespace QLN
