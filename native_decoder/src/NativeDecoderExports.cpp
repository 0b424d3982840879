// The library's C interface. Every function catches everything: no exception leaves the library.

#include "native_decoder/NativeDecoder.h"

#include "DecoderContext.h"
#include "HostLog.h"
#include "RenderEvent.h"

#include <cmath>

namespace
{

// Reports a renderer other than Direct3D 11 but stops nothing. onRenderEvent calls it too, so the
// line repeats with each render event while such a renderer is active.
void checkRendererType(const DecoderContext& c) noexcept
{
    const int type = c.rendererType.load();
    if (type != kHostRendererDirect3D11)
        HostLog::error(" Unknown Gfx Renderer Type: ", type);
}

// Follows the graphics device through its life: the renderer is asked for again when a device is
// initialised and set to none at shutdown. Other events change nothing.
void onGraphicsDeviceEvent(int eventType)
{
    try
    {
        DecoderContext& c = decoderContext();
        if (eventType == kHostDeviceEventInitialize)
        {
            IUnityGraphics* graphics = c.graphics.load();
            c.rendererType.store(graphics != nullptr ? graphics->GetRenderer() : int(kHostRendererNone));
            checkRendererType(c);
        }
        else if (eventType == kHostDeviceEventShutdown)
            c.rendererType.store(kHostRendererNone);
    }
    catch (...)
    {
    }
}

// Runs one frame step and publishes its result for Decoder_getDecodingState. If the step throws,
// the state of the previous event stays.
void onRenderEvent(int)
{
    try
    {
        DecoderContext& c = decoderContext();
        checkRendererType(c);
        c.decodingState.store(renderFrame(c));
    }
    catch (...)
    {
    }
}

// Null without an audio file; Decoder_setFocus then turns to the Matroska player.
QLN::SpatDecoderInterface* focusTarget(const DecoderContext& c) noexcept
{
    return c.spatDecoderFile;
}

} // namespace

// Builds the process's one decoder. Whatever is thrown on the way becomes an error line and the
// result 0, the same value as for a decoder that was not built.
int Decoder_create(const char* videoPath, int mode, void*, const char* audioPath, int openParameter)
{
    try
    {
        return createDecoder(decoderContext(), videoPath, mode, audioPath, openParameter);
    }
    catch (const std::exception& e)
    {
        HostLog::error("Error initialising: ", e.what());
        return 0;
    }
    catch (...)
    {
        HostLog::error("Error initialising: ", "unknown error");
        return 0;
    }
}

void Decoder_destroy()
{
    destroyDecoder(decoderContext());
}

namespace
{
/** A server in another process (mode 1) may have been replaced: its size is asked again. */
void refreshVideoSize(DecoderContext& c)
{
    if (c.mode.load() != 1)
        return;
    // Both start at 0, so in mode 1 without a client the stored size becomes 0 x 0 and an earlier
    // size is not kept.
    int width = 0, height = 0;
    if (c.client)
        c.client->getVideoSize(width, height);
    c.videoWidth.exchange(width);
    c.videoHeight.exchange(height);
}
} // namespace

void Decoder_setTexture(void* nativeTexture)
{
    // Just stores the pointer; it may be called while the render thread works, as the field is
    // atomic.
    decoderContext().texture.store(nativeTexture);
}

// In mode 1 this asks the client for width and height together and stores both, so a read is not
// free of side effects.
std::int64_t Decoder_getVideoWidth()
{
    try
    {
        DecoderContext& c = decoderContext();
        refreshVideoSize(c);
        return c.videoWidth.load();
    }
    catch (...)
    {
        return 0;
    }
}

std::int64_t Decoder_getVideoHeight()
{
    try
    {
        DecoderContext& c = decoderContext();
        refreshVideoSize(c);
        return c.videoHeight.load();
    }
    catch (...)
    {
        return 0;
    }
}

float Decoder_getFrameRate()
{
    return static_cast<float>(decoderContext().videoInfo.fps);
}

float Decoder_getDurationSeconds()
{
    try
    {
        const DecoderContext& c = decoderContext();
        // A video duration of exactly 0 falls back to the audio file's, turned from milliseconds
        // into seconds: 90500 becomes 90.5.
        if (c.videoInfo.durationSeconds == 0.0 && c.spatDecoderFile != nullptr)
            return c.spatDecoderFile->getAssetDurationMs() / 1000.0f;
        return static_cast<float>(c.videoInfo.durationSeconds);
    }
    catch (...)
    {
        return 0.0f;
    }
}

// -1 tells a caller that there is no audio file, which a duration of 0 would not.
float Decoder_getAudioAssetDurationMs()
{
    try
    {
        const DecoderContext& c = decoderContext();
        return c.spatDecoderFile != nullptr ? c.spatDecoderFile->getAssetDurationMs() : -1.0f;
    }
    catch (...)
    {
        return -1.0f;
    }
}

float Decoder_getTimeSeconds()
{
    return playbackTimeSeconds(decoderContext());
}

// Starts the first source that exists, in the order audio file, free-running clock, Matroska
// player. playbackTimeSeconds looks in the same order, so the source started is the one whose time
// is reported; a change of order has to be made in both, and in pause and seek.
int Decoder_play()
{
    try
    {
        DecoderContext& c = decoderContext();
        if (c.spatDecoderFile != nullptr)
            c.spatDecoderFile->play();
        else if (c.freeRunningClock)
            c.freeRunningClock->setState(FreeRunningClock::kRunning);
        else if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->play();
    }
    catch (...)
    {
    }
    // 0 is returned whatever happened, also when there was no source or a call threw, so it says
    // nothing about success.
    return 0;
}

int Decoder_pause()
{
    try
    {
        DecoderContext& c = decoderContext();
        if (c.spatDecoderFile != nullptr)
            c.spatDecoderFile->pause();
        else if (c.freeRunningClock)
            c.freeRunningClock->setState(FreeRunningClock::kPaused);
        else if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->pause();
    }
    catch (...)
    {
    }
    return 0;
}

// Moves the audio source or clock first and then the server, if there is one, to the same
// corrected time, so that sound and picture continue from one position.
int Decoder_seek(float seconds)
{
    try
    {
        DecoderContext& c = decoderContext();
        // A negative time (or one that is not a number) is the start.
        if (!(seconds > 0.0f))
            seconds = 0.0f;
        if (c.spatDecoderFile != nullptr)
            c.spatDecoderFile->seekToMs(seconds * 1000.0f);
        else if (c.freeRunningClock)
        {
            // 2.5 s becomes 2500000000 ns. Converting a float beyond the 64-bit range is undefined
            // in C++, so larger values, infinity included, become 1.8e19, just below the limit of
            // about 1.845e19.
            const float ns = seconds * 1e9f;
            c.freeRunningClock->setElapsedNs(ns < 1.8e19f ? static_cast<std::uint64_t>(ns)
                                                          : std::uint64_t(18000000000000000000ull));
        }
        else if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->seek(static_cast<double>(seconds) * 1000.0);
        if (c.server)
            c.server->seek(seconds);
    }
    catch (...)
    {
    }
    return 0;
}

void Decoder_setListenerOrientation(float x, float y, float z, float w)
{
    try
    {
        DecoderContext& c = decoderContext();
        const QLN::QLQuat orientation{x, y, z, w};
        // Stored before an audio target is looked for, so the orientation is kept even when there
        // is none.
        c.listenerOrientation.store(orientation);
        if (c.audioEngine != nullptr)
            c.audioEngine->setListenerRotation(orientation);
        else if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->setListenerOrientation(orientation);
    }
    catch (...)
    {
    }
}

// Takes the orientation as two directions of three floats each; a null pointer leaves the old one
// in place. They should be unit vectors at right angles, since nothing here scales them and the
// matrix is a rotation only then.
void Decoder_setListenerOrientationVectors(const float forward[3], const float up[3])
{
    try
    {
        if (forward == nullptr || up == nullptr)
            return;
        DecoderContext& c = decoderContext();
        const QLN::Vector3 f{forward[0], forward[1], forward[2]};
        const QLN::Vector3 u{up[0], up[1], up[2]};
        // right = up x forward; the matrix has the columns right, up, forward.
        const QLN::Vector3 r{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
        // The arguments go row by row. Forward (0,0,1) and up (0,1,0) give right (1,0,0), hence
        // the identity matrix and no rotation.
        c.listenerOrientation.store(
            QLN::QLQuat::fromRotationMatrix(r.x, u.x, f.x, r.y, u.y, f.y, r.z, u.z, f.z));
        if (c.audioEngine != nullptr)
            c.audioEngine->setListenerRotation(f, u);
        else if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->setListenerOrientation(f, u);
    }
    catch (...)
    {
    }
}

void Decoder_setFocus(float focusWidthDegrees, float offFocusLevelDecibels)
{
    try
    {
        DecoderContext& c = decoderContext();
        if (QLN::SpatDecoderInterface* target = focusTarget(c))
        {
            target->setFocusEnabled(true, true);
            target->setOffFocusLevelDecibels(offFocusLevelDecibels);
            target->setFocusWidthDegrees(focusWidthDegrees);
        }
        else if (c.mkvAudioPlayer)
        {
            c.mkvAudioPlayer->setFocusEnabled();
            // The player takes the level first and the width second, the reverse of this
            // function's own parameters; both are floats, so the compiler would not notice a swap.
            c.mkvAudioPlayer->setFocus(offFocusLevelDecibels, focusWidthDegrees);
        }
    }
    catch (...)
    {
    }
}

void Decoder_setControlHost(const char* host)
{
    try
    {
        // The text is copied into the context's string, so the caller may free its buffer
        // afterwards. Null keeps the present host.
        if (host != nullptr)
            decoderContext().controlHost = host;
    }
    catch (...)
    {
    }
}

void Decoder_setControlPort(int port)
{
    // The port is reduced to 16 bits: 6100 stays 6100, while 70000 becomes 4464.
    decoderContext().controlPort = static_cast<std::uint16_t>(port);
}

// Gives the result of the last render event that completed, or the initial 2 before there was one.
int Decoder_getDecodingState()
{
    return decoderContext().decodingState.load();
}

HostRenderEventFunc GetRenderEventFunc()
{
    return &onRenderEvent;
}

void SetLogCallback(DecoderLogCallback callback)
{
    // The sink is set before the message is written, so the new callback receives that line as its
    // first sign of life. A null callback turns logging off.
    HostLog::setSink(callback);
    HostLog::info("SetLogCallback", " ", ": Success!");
}

void ResetLogCallback()
{
    // A thread that has already fetched the old sink may still call it just after this returns, so
    // the host has to keep the function callable for that moment.
    HostLog::setSink(nullptr);
}

void UnityPluginLoad(IUnityInterfaces* interfaces)
{
    try
    {
        DecoderContext& c = decoderContext();
        c.unityInterfaces.store(interfaces);
        IUnityGraphics* graphics = interfaces != nullptr ? interfaces->Get<IUnityGraphics>() : nullptr;
        c.graphics.store(graphics);
        if (graphics != nullptr)
        {
            graphics->RegisterDeviceEventCallback(&onGraphicsDeviceEvent);
            // The renderer is also asked for directly, so the type is known without waiting for a
            // device event.
            c.rendererType.store(graphics->GetRenderer());
        }
        else
            c.rendererType.store(kHostRendererNone);
        checkRendererType(c);
    }
    catch (...)
    {
    }
}

void UnityPluginUnload()
{
    try
    {
        DecoderContext& c = decoderContext();
        // The callback is removed first, so that no device event can set the renderer type again
        // after it is cleared. The objects are released last, once the host's pointers are gone
        // from the context.
        if (IUnityGraphics* graphics = c.graphics.load())
            graphics->UnregisterDeviceEventCallback(&onGraphicsDeviceEvent);
        c.rendererType.store(kHostRendererNone);
        c.unityInterfaces.store(nullptr);
        c.graphics.store(nullptr);
        c.texture.store(nullptr);
        releaseForUnload(c);
    }
    catch (...)
    {
    }
}
