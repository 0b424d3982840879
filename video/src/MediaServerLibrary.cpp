/*
 * Opens the media server library at run time and makes servers and clients through functions
 * looked up in it. loadMediaServerLibrary() returns an object that owns the open handle, and the
 * two create functions call through that object. It must outlive all it made, since their code is
 * unloaded with it.
 */
#include "MediaServerLibrary.h"

#include "mediaserver/IClient.h"
#include "mediaserver/IServer.h"
#include "mediaserver/MediaBlock.h"

#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace QLN
{

namespace
{
constexpr const char* kLibraryFile = "libOmbra-MediaServer.so";

std::mutex pathMutex;
// A local static exists from its first use, whatever the start-up order. Callers hold pathMutex
// while they touch the string.
std::string& configuredPath()
{
    static std::string path;
    return path;
}

/** The folder of the binary (library or program) that holds this code. */
std::string ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string file(info.dli_fname);
    const auto slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

void* openLibrary()
{
    std::string path;
    {
        // The path is copied so that dlopen(), which may run the library's own start-up code, is
        // called without the lock.
        std::lock_guard<std::mutex> lock(pathMutex);
        path = configuredPath();
    }
    // A configured path is the only one tried; its failure does not lead on to the default places.
    if (!path.empty())
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string folder = ownFolder();
    if (!folder.empty())
        if (void* handle = dlopen((folder + "/" + kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    return dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
}
} // namespace

MediaServerLibrary::~MediaServerLibrary()
{
    if (handle != nullptr)
        dlclose(handle);
}

void setMediaServerLibraryPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(pathMutex);
    configuredPath() = path;
}

std::unique_ptr<MediaServerLibrary> loadMediaServerLibrary()
{
    void* handle = openLibrary();
    if (handle == nullptr)
    {
        std::fprintf(stderr, "Failed to load %s: %s\n", kLibraryFile, dlerror());
        return nullptr;
    }
    auto library = std::make_unique<MediaServerLibrary>();
    // Stored before the checks, so that the early return below closes the library through the
    // destructor.
    library->handle = handle;
    library->createMediaServer =
        reinterpret_cast<MediaServerLibrary::CreateServer>(dlsym(handle, "QLN_createMediaServer"));
    library->createMediaClient =
        reinterpret_cast<MediaServerLibrary::CreateClient>(dlsym(handle, "QLN_createMediaClient"));
    library->getVersion =
        reinterpret_cast<MediaServerLibrary::Version>(dlsym(handle, "get_MediaServer_Version"));
    // The version must match exactly. A missing factory is accepted here and handled by
    // callFactory().
    if (library->getVersion == nullptr || library->getVersion() != kMediaServerVersion)
        return nullptr;
    return library;
}

namespace
{
/** Calls a factory of the library; null when it is missing or throws. */
template <typename Object> Object* callFactory(Object* (*factory)()) noexcept
{
    if (factory == nullptr)
        return nullptr;
    // An exception leaving a noexcept function would end the program, so it becomes null here.
    try
    {
        return factory();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

IServer* createServerFrom(const MediaServerLibrary* library) noexcept
{
    return library != nullptr ? callFactory(library->createMediaServer) : nullptr;
}

IClient* createClientFrom(const MediaServerLibrary* library) noexcept
{
    return library != nullptr ? callFactory(library->createMediaClient) : nullptr;
}

} // namespace QLN
