#pragma once

// The host program's side of the tests: it loads the native decoder library with dlopen, as a game engine
// loads a native plug-in, and calls only its C interface. The library is loaded from a private folder that
// also holds a stand-in DNS-SD library (which records the registration), so that the port the decoder's
// OSC sender advertises can be read back. Each test runs in a process of its own (CTest runs the tests one
// by one), so the library's process-wide decoder starts fresh in every test.

#include "native_decoder/CpuGraphicsDevice.h"
#include "native_decoder/NativeDecoder.h"

#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host
{

/** The library's C interface, resolved by name. */
struct DecoderLibrary
{
    decltype(&Decoder_create) create = nullptr;
    decltype(&Decoder_destroy) destroy = nullptr;
    decltype(&Decoder_setTexture) setTexture = nullptr;
    decltype(&Decoder_getVideoWidth) getVideoWidth = nullptr;
    decltype(&Decoder_getVideoHeight) getVideoHeight = nullptr;
    decltype(&Decoder_getFrameRate) getFrameRate = nullptr;
    decltype(&Decoder_getDurationSeconds) getDurationSeconds = nullptr;
    decltype(&Decoder_getAudioAssetDurationMs) getAudioAssetDurationMs = nullptr;
    decltype(&Decoder_getTimeSeconds) getTimeSeconds = nullptr;
    decltype(&Decoder_play) play = nullptr;
    decltype(&Decoder_pause) pause = nullptr;
    decltype(&Decoder_seek) seek = nullptr;
    decltype(&Decoder_setListenerOrientation) setListenerOrientation = nullptr;
    decltype(&Decoder_setListenerOrientationVectors) setListenerOrientationVectors = nullptr;
    decltype(&Decoder_setFocus) setFocus = nullptr;
    decltype(&Decoder_setControlHost) setControlHost = nullptr;
    decltype(&Decoder_setControlPort) setControlPort = nullptr;
    decltype(&Decoder_getDecodingState) getDecodingState = nullptr;
    decltype(&GetRenderEventFunc) getRenderEventFunc = nullptr;
    decltype(&SetLogCallback) setLogCallback = nullptr;
    decltype(&ResetLogCallback) resetLogCallback = nullptr;
    decltype(&UnityPluginLoad) pluginLoad = nullptr;
    decltype(&UnityPluginUnload) pluginUnload = nullptr;

    /** The stand-in DNS-SD library's record. */
    int (*dnsRegistrations)() = nullptr;
    std::uint16_t (*dnsLastPort)() = nullptr; ///< network byte order
    const char* (*dnsLastRegtype)() = nullptr;

    void* handle = nullptr;
    void* dnsHandle = nullptr;
};

/** Loads the library (once per process) and returns its functions. */
DecoderLibrary& library();

/** The lines the log sink received, in order. The sink is a plain C function. */
std::vector<std::string> logLines();
void clearLog();
DecoderLogCallback logSink();

/** A fresh folder under $TMPDIR, removed with the object. */
class ScratchFolder
{
  public:
    ScratchFolder();
    ~ScratchFolder();
    std::string path(const std::string& name) const { return folder + "/" + name; }
    const std::string& get() const { return folder; }

  private:
    std::string folder;
};

/** A frame-code video made once per build: frame N writes N in binary into the top 16 rows (bit b is the
    20-pixel block b, white or black), 320 x 160 at 30 fps, 10 s, lossless (FFV1, every frame a key frame). */
std::string frameCodeVideo();
/** The same code in an H.264 file with key frames 60 frames apart and B-frames (seeks decode forward). */
std::string frameCodeVideoH264();
/** A 2-second, 10-channel 16-bit WAV at 48 kHz (a spatial asset the playback engine opens). */
std::string spatialWav();

/** The frame number the top rows of a B, G, R, A picture hold (media tests' code). */
std::int64_t frameCodeOf(const std::vector<std::uint8_t>& texels, std::uint32_t width);

/** A media block name of this test alone, handed to the library through OMBRA_MEDIA_BLOCK_SUFFIX before
    the first Decoder_create; returns the suffix. */
std::string useUniqueMediaBlocks();

/** The host: registry, graphics interface and a CPU texture, loaded into the library. */
class Host
{
  public:
    explicit Host(std::uint32_t textureWidth = 320, std::uint32_t textureHeight = 160);
    ~Host();

    /** One render event, as the host's render thread issues it; the decoding state after it. */
    int renderEvent();
    /** Render events every 5 ms until the state is `wanted` (true) or the time is up (false). */
    bool renderUntil(int wanted, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    /** The frame code in the texture. */
    std::int64_t textureFrame() const { return frameCodeOf(texture.texels, texture.width); }
    int uploads() const { return texture.uploads.load(); }

    HostStandIn::CpuHost standIn;
    HostStandIn::CpuTexture texture;
};

/** The port of the decoder's OSC sender, as its DNS-SD registration advertised it (host byte order). */
std::uint16_t advertisedSenderPort();

/** The expected frame of a time: (int)(t x fps + 0.5). */
inline std::int64_t frameOf(double seconds, double fps)
{
    return static_cast<std::int64_t>(seconds * fps + 0.5);
}

} // namespace host
