#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

/** The FFmpeg entry points the video decoder uses, loaded at run time from the system's FFmpeg
    libraries (by their sonames, which carry the major version the headers were written for). */
struct FfmpegApi
{
    /** Loads libavutil, libswresample, libavcodec, libavformat and libswscale in this order from the
        folder (the system's library search path when it is empty) and resolves the entry points.
        Throws std::runtime_error with "Failed to load " + file name + " from " + folder when a library
        is missing (those already loaded are freed), or naming the entry point that is missing. */
    explicit FfmpegApi(const std::string& folder);
    /** Releases the five handles in the reverse of the load order; the libraries stay resident. */
    ~FfmpegApi();

    FfmpegApi(const FfmpegApi&) = delete;
    FfmpegApi& operator=(const FfmpegApi&) = delete;

    /** The library file names in load order. */
    static const char* const kLibraryNames[5];

    // avformat
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::avformat_seek_file) avformat_seek_file = nullptr;
    decltype(&::avformat_flush) avformat_flush = nullptr;
    decltype(&::av_seek_frame) av_seek_frame = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    // avcodec
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_string) avcodec_string = nullptr;
    decltype(&::av_parser_init) av_parser_init = nullptr;
    decltype(&::av_parser_parse2) av_parser_parse2 = nullptr;
    decltype(&::av_parser_close) av_parser_close = nullptr;
    // swscale
    decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;
    // avutil
    decltype(&::av_rescale_q) av_rescale_q = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_strerror) av_strerror = nullptr;
    decltype(&::av_dict_set_int) av_dict_set_int = nullptr;
    decltype(&::av_dict_set) av_dict_set = nullptr;
    decltype(&::av_dict_get) av_dict_get = nullptr;
    decltype(&::av_dict_free) av_dict_free = nullptr;
    /** Swscale's threaded conversion of whole frames, and what it needs of avutil; null where this FFmpeg
        has none (the frames are then converted with sws_scale on one thread). */
    decltype(&::sws_alloc_context) sws_alloc_context = nullptr;
    decltype(&::sws_init_context) sws_init_context = nullptr;
    decltype(&::sws_scale_frame) sws_scale_frame = nullptr;
    decltype(&::av_opt_set_int) av_opt_set_int = nullptr;
    decltype(&::av_buffer_create) av_buffer_create = nullptr;
    /** Registration of formats and codecs; older FFmpeg needs it before opening, newer has none. */
    void (*av_register_all)() = nullptr;

    // Module handles in load order: avutil, swresample, avcodec, avformat, swscale.
    void* modules[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

  private:
    void freeModules() noexcept;
};
