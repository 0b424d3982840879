/*
 * Binds the program to FFmpeg at run time. The constructor opens five shared libraries in a fixed
 * order, then fills the struct's function pointers from their symbols. The handles stay in
 * modules, and one index serves both that array and kLibraryNames. A library or required symbol
 * that cannot be found ends construction with an exception once the handles are released, while
 * optional symbols are simply left null for callers to test.
 */
#include "FfmpegApi.h"

#include <dlfcn.h>
#include <stdexcept>

// AV_STRINGIFY expands the version macro before quoting it, so a major version of 57 turns
// "avutil" into "libavutil.so.57".
#define OMBRA_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// Dependencies come first: when a later library asks for libavutil by its soname, the loader
// reuses the copy already opened, even if that came from a folder outside the search path.
const char* const FfmpegApi::kLibraryNames[5] = {
    OMBRA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    OMBRA_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    OMBRA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    OMBRA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    OMBRA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
};

namespace
{

// The order must match kLibraryNames, because these values index both it and modules.
enum Module
{
    kAvutil,
    kSwresample,
    kAvcodec,
    kAvformat,
    kSwscale
};

// F is deduced from the member being filled, so the pointer gets the type declared in FFmpeg's own
// header.
template <typename F> void resolve(void* module, const char* name, F& target, const char* library)
{
    target = reinterpret_cast<F>(dlsym(module, name));
    if (target == nullptr)
        throw std::runtime_error(std::string("Missing entry point ") + name + " in " + library);
}

} // namespace

FfmpegApi::FfmpegApi(const std::string& folder)
{
    for (int i = 0; i < 5; ++i)
    {
        const std::string file = folder.empty() ? kLibraryNames[i] : folder + "/" + kLibraryNames[i];
        // Kept resident once loaded: FFmpeg and the libraries it pulls in make one-time allocations
        // and registrations that unloading would leak (or leave dangling) on every server's end.
        modules[i] = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (modules[i] == nullptr)
        {
            // The destructor does not run when a constructor throws, so the handles opened so far
            // are released here. Entries not yet reached are still null and get skipped.
            freeModules();
            throw std::runtime_error(std::string("Failed to load ") + kLibraryNames[i] + " from " +
                                     (folder.empty() ? "the system library path" : folder));
        }
    }
    try
    {
#define OMBRA_RESOLVE(module, name) resolve(modules[module], #name, name, kLibraryNames[module])
        // Looked up without resolve, since a missing symbol is normal on newer FFmpeg and must not
        // throw.
        av_register_all = reinterpret_cast<void (*)()>(dlsym(modules[kAvformat], "av_register_all"));
        OMBRA_RESOLVE(kAvformat, avformat_open_input);
        OMBRA_RESOLVE(kAvformat, avformat_find_stream_info);
        OMBRA_RESOLVE(kAvformat, avformat_close_input);
        OMBRA_RESOLVE(kAvformat, avformat_seek_file);
        OMBRA_RESOLVE(kAvformat, avformat_flush);
        OMBRA_RESOLVE(kAvformat, av_seek_frame);
        OMBRA_RESOLVE(kAvformat, av_read_frame);
        OMBRA_RESOLVE(kAvcodec, av_packet_alloc);
        OMBRA_RESOLVE(kAvcodec, av_packet_free);
        OMBRA_RESOLVE(kAvcodec, av_packet_unref);
        OMBRA_RESOLVE(kAvcodec, avcodec_find_decoder);
        OMBRA_RESOLVE(kAvcodec, avcodec_alloc_context3);
        OMBRA_RESOLVE(kAvcodec, avcodec_open2);
        OMBRA_RESOLVE(kAvcodec, avcodec_free_context);
        OMBRA_RESOLVE(kAvcodec, avcodec_flush_buffers);
        OMBRA_RESOLVE(kAvcodec, avcodec_parameters_to_context);
        OMBRA_RESOLVE(kAvcodec, avcodec_receive_frame);
        OMBRA_RESOLVE(kAvcodec, avcodec_send_packet);
        OMBRA_RESOLVE(kAvcodec, avcodec_string);
        OMBRA_RESOLVE(kAvcodec, av_parser_init);
        OMBRA_RESOLVE(kAvcodec, av_parser_parse2);
        OMBRA_RESOLVE(kAvcodec, av_parser_close);
        OMBRA_RESOLVE(kSwscale, sws_getCachedContext);
        OMBRA_RESOLVE(kSwscale, sws_scale);
        OMBRA_RESOLVE(kSwscale, sws_freeContext);
        OMBRA_RESOLVE(kAvutil, av_rescale_q);
        OMBRA_RESOLVE(kAvutil, av_frame_alloc);
        OMBRA_RESOLVE(kAvutil, av_frame_free);
        OMBRA_RESOLVE(kAvutil, av_frame_unref);
        OMBRA_RESOLVE(kAvutil, av_strerror);
        OMBRA_RESOLVE(kAvutil, av_dict_set_int);
        OMBRA_RESOLVE(kAvutil, av_dict_set);
        OMBRA_RESOLVE(kAvutil, av_dict_get);
        OMBRA_RESOLVE(kAvutil, av_dict_free);
#undef OMBRA_RESOLVE
// Unlike OMBRA_RESOLVE, this stores null for a missing symbol. FrameConverter::makeThreaded tests
// these five before using them.
#define OMBRA_RESOLVE_OPTIONAL(module, name)                                                                 \
    name = reinterpret_cast<decltype(name)>(dlsym(modules[module], #name))
        OMBRA_RESOLVE_OPTIONAL(kSwscale, sws_alloc_context);
        OMBRA_RESOLVE_OPTIONAL(kSwscale, sws_init_context);
        OMBRA_RESOLVE_OPTIONAL(kSwscale, sws_scale_frame);
        OMBRA_RESOLVE_OPTIONAL(kAvutil, av_opt_set_int);
        OMBRA_RESOLVE_OPTIONAL(kAvutil, av_buffer_create);
#undef OMBRA_RESOLVE_OPTIONAL
    }
    catch (...)
    {
        freeModules();
        throw;
    }
}

FfmpegApi::~FfmpegApi()
{
    freeModules();
}

void FfmpegApi::freeModules() noexcept
{
    // Users are closed before the libraries they depend on. Clearing each handle makes a repeated
    // call harmless.
    for (int i = 4; i >= 0; --i)
    {
        if (modules[i] != nullptr)
            dlclose(modules[i]);
        modules[i] = nullptr;
    }
}
