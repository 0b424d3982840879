#pragma once

#include "Clock.h"
#include "FreeRunningClock.h"
#include "MkvAudioPlayer.h"
#include "SeqLocked.h"

#include "engine/AudioEngine.h"
#include "engine/SpatDecoderFile.h"
#include "geometry/QLQuat.h"
#include "mediaserver/IClient.h"
#include "mediaserver/IServer.h"
#include "native_decoder/HostInterfaces.h"
#include "network/osc/OscSend.h"
#include "network/osc/Zeroconf.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

/** The decoder's process-wide state: one decoder per process. The host serialises Decoder_create,
    Decoder_destroy and the plug-in unload against render events; what the host's main thread and its render
    thread both touch otherwise is atomic. */
struct DecoderContext
{
    std::atomic<IUnityInterfaces*> unityInterfaces{nullptr};
    std::atomic<IUnityGraphics*> graphics{nullptr};
    std::atomic<int> rendererType{kHostRendererNone};
    std::atomic<void*> texture{nullptr};
    std::unique_ptr<Video::Clock> clock;
    std::unique_ptr<Video::OscSend> oscSend;
    std::unique_ptr<Zeroconf::RegisterServiceRef> serviceRef;
    std::unique_ptr<QLN::IServer> server;
    std::unique_ptr<QLN::IClient> client;
    VideoInfo videoInfo{};
    std::atomic<std::int64_t> videoWidth{0};
    std::atomic<std::int64_t> videoHeight{0};
    QLN::AudioEngine* audioEngine = nullptr;
    QLN::SpatDecoderFile* spatDecoderFile = nullptr;
    std::unique_ptr<MkvAudioPlayer> mkvAudioPlayer;
    std::unique_ptr<FreeRunningClock> freeRunningClock;
    SeqLocked<QLN::QLQuat> listenerOrientation{QLN::QLQuat{}};
    std::string controlHost = "localhost";
    std::uint16_t controlPort = 6100;
    std::atomic<std::int64_t> lastUploadedFrame{-1};
    /** The texture lastUploadedFrame went into (render thread only): a texture the host swaps in holds no
        frame of ours yet, so an unchanged target is uploaded again into it. */
    void* lastUploadedTexture = nullptr;
    /** The frame and texture for which the ring was last read again from its oldest slot (render thread
        only). */
    std::int64_t rereadFrame = -1;
    void* rereadTexture = nullptr;
    std::atomic<int> decodingState{2};
    std::atomic<int> mode{1};
    /** Monotonic time of the last search for a missing media client (render thread only). */
    std::int64_t lastClientSearchNs = 0;

    ~DecoderContext();
};

/** The one decoder of the process. */
DecoderContext& decoderContext();

/** The name of the media block of a mode, per user (mediaserver/MediaBlockName.h): "OmbraMediaData-<uid>" (1,
    the block of the plug-ins' media server), "OmbraMediaStandalone-<uid>" (0), "OmbraMediaRemote-<uid>" (2
   and above), followed by the value of OMBRA_MEDIA_BLOCK_SUFFIX when that is set, so that tests and
   side-by-side installations keep their blocks apart. */
std::string mediaBlockName(int mode);

/** Decoder_create: 1 when built, 0 when not. Throws what its parts throw (the export catches it). */
int createDecoder(DecoderContext& c, const char* videoPath, int mode, const char* audioPath,
                  int openParameter);
void destroyDecoder(DecoderContext& c) noexcept;
/** What the plug-in unload frees: every object but the audio engine, its file and the Matroska player. */
void releaseForUnload(DecoderContext& c) noexcept;

/** The playback time of the first source that exists: the audio file, the free-running clock, the
    Matroska player, the OSC clock; 0 without one. */
float playbackTimeSeconds(const DecoderContext& c) noexcept;

/** The longest Decoder_create waits for the media server to open the video, in milliseconds. */
constexpr std::int64_t kServerOpenTimeoutMs = 5000;
