#include "mediaserver/MediaServerLibrary.h"

#include "MediaClient.h"
#include "MediaServer.h"
#include "mediaserver/MediaBlockName.h"

#include <cstdio>
#include <exception>

namespace
{

/** Creates the server; nothing leaves the library: a failure is written to standard error (a block
    that cannot be created is expected when another process serves the name, so it is only reported
    when it is something else). */
QLN::IServer* createServerGuarded(const char* name) noexcept
{
    try
    {
        return QLN::MediaServer::create(name);
    }
    catch (const QLN::SharedMemory::FailedException&)
    {
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
    }
    catch (...)
    {
    }
    return nullptr;
}

QLN::IClient* createClientGuarded(const char* name) noexcept
{
    try
    {
        return new QLN::MediaClient(name);
    }
    catch (...)
    {
    }
    return nullptr;
}

} // namespace

std::unique_ptr<QLN::IServer> QLN::getServer(const char* mappingName)
{
    return std::unique_ptr<IServer>(createServerGuarded(mappingName));
}

std::unique_ptr<QLN::IClient> QLN::getClient(const char* mappingName)
{
    return std::unique_ptr<IClient>(createClientGuarded(mappingName));
}

QLN::IServer* QLN_createMediaServer()
{
    try
    {
        return createServerGuarded(QLN::defaultMediaBlockName().c_str());
    }
    catch (...)
    {
        return nullptr;
    }
}

QLN::IClient* QLN_createMediaClient()
{
    try
    {
        return createClientGuarded(QLN::defaultMediaBlockName().c_str());
    }
    catch (...)
    {
        return nullptr;
    }
}

int get_MediaServer_Version()
{
    return QLN::kMediaServerVersion;
}
