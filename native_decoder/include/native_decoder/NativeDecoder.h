#pragma once

// The C interface of the native decoder library (libQLN_NativeDecoder.so) that a game engine loads.
//
// There is one decoder per process. The host calls the Decoder_ functions and the log functions from its
// main thread, and the function GetRenderEventFunc returns once per rendered frame from its render thread,
// which copies the frame that belongs to the playback time into the texture given to Decoder_setTexture.
// The host must not call Decoder_create, Decoder_destroy or UnityPluginUnload while a render event runs;
// every other function may run beside render events. No function throws or lets an exception out.
//
// Modes of Decoder_create: 0 the library's own media server, audio played here (or a free-running clock when
// no audio can be played); 1 a client of a media server that another process runs; 2 and above the
// library's own media server, timed by the transport messages of the DAW's control plug-in (OSC).
// In mode 0 a Matroska file of the suite's encoder (a name ending in ".mkv" and the encoder's container tag)
// plays its Opus track through the library's own player, which the render events keep fed: a host that
// pauses its render events for longer than about 80 ms lets that audio run dry.

#include "native_decoder/HostInterfaces.h"

#include <cstdint>

#define OMBRA_NATIVE_DECODER_API extern "C" __attribute__((visibility("default")))

/** Receives one log line without a line end; the text is valid during the call only. Called from the
    host's main thread, its render thread and the library's OSC thread. */
using DecoderLogCallback = void (*)(const char* line);

/** 1 when the decoder was built, 0 when not (the host log says why). The third argument is not used. */
OMBRA_NATIVE_DECODER_API int Decoder_create(const char* videoPath, int mode, void* unused,
                                            const char* audioPath, int openParameter);
OMBRA_NATIVE_DECODER_API void Decoder_destroy();
/** The host's texture: an ID3D11Texture2D (HostInterfaces.h). */
OMBRA_NATIVE_DECODER_API void Decoder_setTexture(void* nativeTexture);
OMBRA_NATIVE_DECODER_API std::int64_t Decoder_getVideoWidth();
OMBRA_NATIVE_DECODER_API std::int64_t Decoder_getVideoHeight();
OMBRA_NATIVE_DECODER_API float Decoder_getFrameRate();
OMBRA_NATIVE_DECODER_API float Decoder_getDurationSeconds();
/** -1 without an audio file. */
OMBRA_NATIVE_DECODER_API float Decoder_getAudioAssetDurationMs();
/** The playback time; 0 without a time source (mode 1, or before Decoder_create). */
OMBRA_NATIVE_DECODER_API float Decoder_getTimeSeconds();
OMBRA_NATIVE_DECODER_API int Decoder_play();
OMBRA_NATIVE_DECODER_API int Decoder_pause();
/** Negative times (and times that are not numbers) seek to 0. */
OMBRA_NATIVE_DECODER_API int Decoder_seek(float seconds);
OMBRA_NATIVE_DECODER_API void Decoder_setListenerOrientation(float x, float y, float z, float w);
OMBRA_NATIVE_DECODER_API void Decoder_setListenerOrientationVectors(const float forward[3],
                                                                    const float up[3]);
OMBRA_NATIVE_DECODER_API void Decoder_setFocus(float focusWidthDegrees, float offFocusLevelDecibels);
/** Takes effect at the next Decoder_create. A null host is ignored. */
OMBRA_NATIVE_DECODER_API void Decoder_setControlHost(const char* host);
/** Takes effect at the next Decoder_create; stored in 16 bits. */
OMBRA_NATIVE_DECODER_API void Decoder_setControlPort(int port);
/** The result of the last render event: 0 the frame for the time is in the texture, 1 it could not be read
    this time, 2 not ready (or the media client was just replaced). 2 before the first event. */
OMBRA_NATIVE_DECODER_API int Decoder_getDecodingState();

OMBRA_NATIVE_DECODER_API HostRenderEventFunc GetRenderEventFunc();

/** Installs the log sink (replacing any) and writes "[I] SetLogCallback : Success!" to it. */
OMBRA_NATIVE_DECODER_API void SetLogCallback(DecoderLogCallback callback);
OMBRA_NATIVE_DECODER_API void ResetLogCallback();

/** The host's load and unload entry points. */
OMBRA_NATIVE_DECODER_API void UnityPluginLoad(IUnityInterfaces* interfaces);
OMBRA_NATIVE_DECODER_API void UnityPluginUnload();
