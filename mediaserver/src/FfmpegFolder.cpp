/*
 * Chooses where FFmpeg is loaded from, falling back step by step from an environment override to a
 * per-user data folder.
 */
#include "FfmpegFolder.h"

#include "FfmpegApi.h"

#include <cstdlib>
#include <dlfcn.h>

namespace
{

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string commonDataFolder()
{
    std::string folder = environment("OMBRA_COMMON_DATA");
    // A variable that is set but empty counts as unset here.
    if (folder.empty())
        folder = environment("XDG_DATA_HOME");
    if (folder.empty())
        folder = environment("HOME") + "/.local/share";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string getFfmpegBinFolder()
{
    // Presence alone decides: an empty value returns the empty string, selecting the system search
    // path without probing.
    if (std::getenv("OMBRA_FFMPEG_FOLDER") != nullptr)
        return environment("OMBRA_FFMPEG_FOLDER");
    if (void* probe = dlopen(FfmpegApi::kLibraryNames[0], RTLD_LAZY | RTLD_LOCAL))
    {
        dlclose(probe);
        return {};
    }
    return commonDataFolder() + "/Ombra Sonodesk/ffmpeg-5.1-linux64-shared/lib";
}
