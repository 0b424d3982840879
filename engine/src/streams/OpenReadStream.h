#pragma once

#include "engine/IOStream.h"

#include <memory>
#include <string>

namespace QLN
{

/** The engine's opener of asset streams: a read-only file stream on the window. platformAssetSource is
    the opaque pointer of the engine settings; assets are plain files on this platform, so it is ignored.
    The stream is returned even when the file could not be opened (isValid() tells). */
std::unique_ptr<IOStream> openReadStream(const std::string& path, AssetDescriptor window,
                                         void* platformAssetSource);

} // namespace QLN
