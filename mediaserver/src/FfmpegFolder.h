#pragma once

#include <string>

/** The folder from which the media server loads FFmpeg. The environment variable OMBRA_FFMPEG_FOLDER
    names it when set; otherwise the system's own FFmpeg libraries come first (the empty string: the
    system's library search path); otherwise the folder "Ombra Sonodesk/ffmpeg-5.1-linux64-shared/lib"
    under the common data folder ($OMBRA_COMMON_DATA, else $XDG_DATA_HOME, else ~/.local/share). No
    trailing separator; the folder's existence is not tested. */
std::string getFfmpegBinFolder();
