/*
 * Builds and tears down the process's one decoder context and reports its playback time.
 * createDecoder branches on the mode: mode 1 only attaches a client to an existing media block,
 * while the other modes open the video on a local server and read it through a client of the same
 * block. Modes below 2 then try to play audio here and fall back to a free-running clock when that
 * fails but the video opened. Whichever time source ends up in the context is what
 * playbackTimeSeconds reads, so the order of its tests matters as much as the order of creation.
 */
#include "DecoderContext.h"
#include "DecoderEngineSettings.h"

#include "HostLog.h"
#include "OscClock.h"

#include "FfmpegFolder.h"
#include "mediaserver/MediaBlockName.h"
#include "mediaserver/MediaServerLibrary.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace
{

DecoderContext context;

// In DNS-SD syntax the part after the comma is a subtype, so browsers can look for this subtype
// alone among the _osc._udp services.
constexpr const char* kOrientationServiceType = "_osc._udp,ombrasono-orientation";

std::int64_t nowMs() noexcept
{
    // Monotonic, so the timeouts below are unaffected by changes to the wall clock.
    return QLN::Platform::monotonicNanoseconds() / 1000000;
}

// The control host's IPv4 address, or none when the name cannot be resolved.
IpEndpointName controlEndpoint(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        // No address: a subscriber cannot connect to the broadcast address and stays inert.
        return IpEndpointName(IpEndpointName::ANY_ADDRESS, port);
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const unsigned long ip = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return IpEndpointName(ip, port);
}

std::unique_ptr<Zeroconf::RegisterServiceRef> registerOrientationService(std::uint16_t port)
{
    // DNS-SD expects the port in network byte order, hence htons.
    return Zeroconf::registerService(0, 0, nullptr, kOrientationServiceType, nullptr, nullptr, htons(port), 0,
                                     nullptr, {});
}

// Both pointers are cleared together: the spatial decoder file was obtained from the engine, and
// playbackTimeSeconds calls through it whenever it is not null.
void destroyAudioEngine(DecoderContext& c) noexcept
{
    if (c.audioEngine != nullptr)
        QLN_DestroyAudioEngine(&c.audioEngine);
    c.audioEngine = nullptr;
    c.spatDecoderFile = nullptr;
}

// The sender and the registration of every mode. The old sender goes first, so the new one gets its port.
void createSender(DecoderContext& c)
{
    c.serviceRef.reset();
    c.oscSend.reset();
    c.oscSend = std::make_unique<Video::OscSend>();
    c.serviceRef = registerOrientationService(c.oscSend->getPort());
}

// The sender is created even when no media block was found, but the result is then 0. A sender
// that cannot be made also gives 0.
int createRemoteClient(DecoderContext& c)
{
    c.mode.store(1);
    c.client.reset();
    c.client = QLN::getClient(mediaBlockName(1).c_str());
    if (c.client)
    {
        int width = 0, height = 0;
        if (c.client->getVideoSize(width, height) == 0)
        {
            c.videoWidth.exchange(width);
            c.videoHeight.exchange(height);
        }
    }
    try
    {
        createSender(c);
    }
    catch (const std::runtime_error& e)
    {
        HostLog::error("Error initialising: ", e.what());
        return 0;
    }
    return c.client ? 1 : 0;
}

int createLocalServer(DecoderContext& c, const char* videoPath, int mode, int openParameter)
{
    c.mode.store(mode);
    const std::string name = mediaBlockName(mode);
    // The process has one media server: an earlier decoder's must be gone before a new one can be made.
    c.client.reset();
    c.server.reset();
    c.server = QLN::getServer(name.c_str());
    c.client = QLN::getClient(name.c_str());
    if (c.server)
    {
        c.server->open(videoPath, openParameter);
        // The open runs on the server's worker; a file that never opens (a pipe without a writer, a stalled
        // network share) must not hold the host's main thread for good.
        const std::int64_t openStart = nowMs();
        for (;;)
        {
            // State 0 ends the wait and 3 means the open failed; any other state keeps polling
            // until the timeout.
            const int state = c.server->getState();
            if (state == 0)
                break;
            if (state == 3)
                return 0;
            if (nowMs() - openStart >= kServerOpenTimeoutMs)
            {
                HostLog::error("Error initialising: ", "the video did not open within ", kServerOpenTimeoutMs,
                               " ms");
                return 0;
            }
            std::this_thread::yield();
        }
        // The video info gets its own budget of one second, counted from the end of the open. If
        // it never arrives, the zeroed info leaves frameCount at 0 and the function returns 0.
        const std::int64_t start = nowMs();
        VideoInfo info{};
        int result = c.server->getVideoInfo(info);
        while (result != 0 && nowMs() - start < 1000)
        {
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            result = c.server->getVideoInfo(info);
        }
        c.videoInfo = info;
        c.videoWidth.exchange(info.width);
        c.videoHeight.exchange(info.height);
        if (c.videoInfo.frameCount == 0)
            return 0;
        try
        {
            c.clock.reset();
            c.clock = std::make_unique<Video::OscClock>(controlEndpoint(c.controlHost, c.controlPort));
            createSender(c);
        }
        catch (const std::runtime_error& e)
        {
            // No return is needed here: whichever of the clock, sender or registration threw is
            // left empty, so the final test yields 0.
            HostLog::error("Error initialising: ", e.what());
        }
    }
    return (c.clock && c.oscSend && c.server && c.serviceRef) ? 1 : 0;
}

// Tries the Matroska player first and the audio engine otherwise. A failure can leave a partly
// built engine or player in the context; createDecoder removes both on any result but Success.
QLN::EngineError startAudio(DecoderContext& c, const char* audioPath)
{
    if (audioPath == nullptr)
        return QLN::EngineError::FileOrStreamNotUsable;
    // Opened only to find out whether the file can be read, before any engine is built for it.
    std::FILE* file = std::fopen(audioPath, "rb");
    if (file == nullptr)
        return QLN::EngineError::FileOrStreamNotUsable;
    std::fclose(file);

    destroyAudioEngine(c);
    const std::string ffmpegFolder = getFfmpegBinFolder();
    if (MkvAudioPlayer::isSpatialMkv(ffmpegFolder, audioPath))
    {
        c.mkvAudioPlayer.reset();
        try
        {
            c.mkvAudioPlayer = std::make_unique<MkvAudioPlayer>(ffmpegFolder);
        }
        catch (const std::exception&)
        {
            return QLN::EngineError::FileOrStreamNotUsable;
        }
        // The layout the Opus header names: the 10-channel mix with its head-locked pair, or second-order
        // ambiX with the pair in 11 channels.
        if (!c.mkvAudioPlayer->open(audioPath, true, 29))
            return QLN::EngineError::FileOrStreamNotUsable;
        return c.mkvAudioPlayer->startEngine();
    }
    const AudioEngineSettings settings = decoderEngineSettings(44100.0f, 0);
    QLN::EngineError result = QLN_CreateAudioEngine(&c.audioEngine, &settings);
    if (result != QLN::EngineError::Success)
        return result;
    // The order is engine, decoder file, start, open; each step runs only if the one before
    // succeeded, and the first error is returned.
    result = c.audioEngine->createSpatDecoderFile(&c.spatDecoderFile, 0);
    if (result != QLN::EngineError::Success)
        return result;
    result = c.audioEngine->start();
    if (result != QLN::EngineError::Success)
        return result;
    return c.spatDecoderFile->open(audioPath, 29);
}

} // namespace

DecoderContext::~DecoderContext() = default;

DecoderContext& decoderContext()
{
    return context;
}

std::string mediaBlockName(int mode)
{
    // Server and client must derive the same name from the mode to meet in one block. Negative
    // modes get the last name, although createDecoder gives them audio as in mode 0.
    return QLN::userMediaBlockName(mode == 1   ? QLN::kDefaultMediaBlockName
                                   : mode == 0 ? "OmbraMediaStandalone"
                                               : "OmbraMediaRemote");
}

int createDecoder(DecoderContext& c, const char* videoPath, int mode, const char* audioPath,
                  int openParameter)
{
    if (mode == 1)
        return createRemoteClient(c);
    // Without a video path the result is 0, yet modes below 2 still go on to the audio, and audio
    // that starts makes the whole call return 1.
    const int result = videoPath != nullptr ? createLocalServer(c, videoPath, mode, openParameter) : 0;
    if (mode >= 2)
        return result;
    // Mode 0 (and, as the first branch of it, any negative mode): audio here.
    const QLN::EngineError audio = startAudio(c, audioPath);
    if (audio == QLN::EngineError::Success)
        return 1;
    destroyAudioEngine(c);
    // A Matroska player whose engine did not start plays nothing: the clocks take over.
    c.mkvAudioPlayer.reset();
    HostLog::debug("AudioEngine failed to start with error: ", static_cast<int>(audio));
    if (result == 0)
        return 0;
    // Reached only when the video opened but no audio plays, so this clock has to supply the time.
    c.freeRunningClock.reset();
    c.freeRunningClock = std::make_unique<FreeRunningClock>(10, false, std::string());
    return 1;
}

// Also copes with a partly built context, since resetting an empty member does nothing.
void destroyDecoder(DecoderContext& c) noexcept
{
    destroyAudioEngine(c);
    c.freeRunningClock.reset();
    c.mkvAudioPlayer.reset();
    c.server.reset();
    c.client.reset();
    c.clock.reset();
    c.oscSend.reset();
    c.serviceRef.reset();
}

void releaseForUnload(DecoderContext& c) noexcept
{
    c.clock.reset();
    c.oscSend.reset();
    c.serviceRef.reset();
    c.server.reset();
    c.client.reset();
    c.freeRunningClock.reset();
    // Puts the orientation back to a default-constructed quaternion, so a later load does not
    // start with the previous listener's.
    c.listenerOrientation.store(QLN::QLQuat{});
}

// The first source present wins. The OSC clock comes last because a local server creates it in
// mode 0 too, where the audio or the free-running clock must set the time. Milliseconds and
// nanoseconds are scaled to seconds: 1500 ms gives 1.5, and 2500000000 ns gives 2.5.
float playbackTimeSeconds(const DecoderContext& c) noexcept
{
    if (c.spatDecoderFile != nullptr)
        return static_cast<float>(c.spatDecoderFile->getElapsedMs() / 1000.0);
    if (c.freeRunningClock)
        return static_cast<float>(c.freeRunningClock->getElapsedNs()) / 1e9f;
    if (c.mkvAudioPlayer)
        return static_cast<float>(c.mkvAudioPlayer->getElapsedMs() / 1000.0);
    if (c.clock)
        return static_cast<float>(Video::toSeconds(c.clock->getTime()));
    return 0.0f;
}
