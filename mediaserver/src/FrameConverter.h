#pragma once

#include "FfmpegApi.h"

#include <cstdint>

/** Converts decoded pictures to rows of B, G, R, A bytes at a given size with swscale's fast bilinear
    scaler. Where this FFmpeg has swscale's slice threads, the picture is split among that many threads
    (the rows come out as one thread would write them); otherwise it is converted on the caller's thread.
    The scaler is made on the first picture and again when the picture's size or format changes. */
class FrameConverter
{
  public:
    FrameConverter(const FfmpegApi& api, int threads);
    ~FrameConverter();

    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    /** Writes the picture, scaled to width x height, to destination (rows of width * 4 bytes). False when
        no scaler can be made for it; nothing is written then. */
    bool convert(const AVFrame& picture, int width, int height, std::uint8_t* destination);

    /** Frees the scaler: the next picture makes a new one. */
    void reset();

    /** Whether the last scaler made runs on slice threads. */
    bool isThreaded() const { return threaded; }

  private:
    bool prepare(const AVFrame& picture, int width, int height);
    SwsContext* makeThreaded(const AVFrame& picture, int width, int height);

    const FfmpegApi& api;
    const int threads;
    SwsContext* scaler = nullptr;
    bool threaded = false;
    bool threadsFailed = false; ///< once slice threads failed, every picture on the caller's thread
    int fromWidth = 0, fromHeight = 0, fromFormat = -1, toWidth = 0, toHeight = 0;
    AVFrame* target = nullptr; ///< wraps the caller's rows for the threaded scaler
};
