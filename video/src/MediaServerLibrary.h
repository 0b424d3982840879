#pragma once

#include <memory>
#include <string>

namespace QLN
{

class IServer;
class IClient;

/** The media server library, loaded at run time, with the three functions the renderer uses (each null
    when the library lacks it). Unloads the library when destroyed. */
struct MediaServerLibrary
{
    using CreateServer = IServer* (*)();
    using CreateClient = IClient* (*)();
    using Version = int (*)();

    ~MediaServerLibrary();

    CreateServer createMediaServer = nullptr;
    CreateClient createMediaClient = nullptr;
    Version getVersion = nullptr;
    void* handle = nullptr;
};

/** Loads the library from the configured path, else "libOmbra-MediaServer.so" next to the binary that holds
    this code, else from the system's search path; null when it cannot be loaded or its version is not
    the one this renderer speaks. */
std::unique_ptr<MediaServerLibrary> loadMediaServerLibrary();

/** Loads the library from this exact path from now on (empty: back to the default places). */
void setMediaServerLibraryPath(const std::string& path);

/** A server or client made by the library's function, or null when it is missing or fails. */
IServer* createServerFrom(const MediaServerLibrary* library) noexcept;
IClient* createClientFrom(const MediaServerLibrary* library) noexcept;

} // namespace QLN
