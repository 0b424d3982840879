// The media server library's three C entry points for the video tests: the real server and client, on the
// block named by $OMBRA_TEST_MEDIA_BLOCK. $OMBRA_TEST_MEDIA_VERSION, when set, replaces the version.
#include "mediaserver/MediaServerLibrary.h"

#include <cstdlib>
#include <dlfcn.h>

namespace
{
const char* blockName()
{
    const char* name = std::getenv("OMBRA_TEST_MEDIA_BLOCK");
    return name != nullptr ? name : "OmbraMediaVideoTest";
}
} // namespace

extern "C" OMBRA_EXPORT QLN::IServer* QLN_createMediaServer()
{
    return QLN::getServer(blockName()).release();
}

extern "C" OMBRA_EXPORT QLN::IClient* QLN_createMediaClient()
{
    return QLN::getClient(blockName()).release();
}

extern "C" OMBRA_EXPORT int get_MediaServer_Version()
{
    if (const char* version = std::getenv("OMBRA_TEST_MEDIA_VERSION"))
        return std::atoi(version);
    // The real library's answer, found after this one.
    using Version = int (*)();
    const auto real = reinterpret_cast<Version>(dlsym(RTLD_NEXT, "get_MediaServer_Version"));
    return real != nullptr ? real() : 0;
}
