/*
 * Feeds the video of a media server into one OpenGL texture that several clients' contexts share.
 * A timer asks for repaints; each pass on the GL thread seeks the server to the playback time,
 * asks the media client which frame is due, reads slots until that frame turns up, uploads it and
 * notifies the clients. Loading, closing and attaching contexts happen outside that thread, so
 * `serverMutex` guards the server, `heldMutex` the last frame and its receiver, and `clientMutex`
 * the client list. The media client has no lock: it is touched by the GL thread, and by the
 * constructor and destructor while no context is attached.
 */
#include "video/SharedGlRenderer.h"

#include "MediaServerLibrary.h"
#include "VideoTextureUpload.h"
#include "mediaserver/IClient.h"
#include "mediaserver/IServer.h"
#include "mediaserver/MediaBlock.h"
#include "video/DisplayRateRepainter.h"
#include "video/GlObjectCount.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace juce::gl;

namespace QLN
{

namespace
{
std::mutex rendererMutex;
// Weak, so the renderer lives just as long as somebody holds it; the first request after the last
// holder has let go builds a new one.
std::weak_ptr<SharedGlRenderer> liveRenderer;

std::mutex clockMutex;
SharedGlRenderer::PlaybackClock& playbackClock()
{
    static SharedGlRenderer::PlaybackClock clock;
    return clock;
}

// The largest number of slots read in one frame while looking for the target: the ring's size, and some.
constexpr int kMaxReadsPerFrame = 4 * kNumFrameSlots;

// Window style of the host window: ignores mouse clicks and key presses.
constexpr int kHostWindowFlags =
    juce::ComponentPeer::windowIgnoresMouseClicks | juce::ComponentPeer::windowIgnoresKeyPresses;
} // namespace

std::shared_ptr<SharedGlRenderer> getSharedGlRenderer()
{
    std::lock_guard<std::mutex> lock(rendererMutex);
    auto renderer = liveRenderer.lock();
    if (!renderer)
    {
        renderer = std::shared_ptr<SharedGlRenderer>(new SharedGlRenderer());
        liveRenderer = renderer;
    }
    return renderer;
}

std::shared_ptr<SharedGlRenderer> findSharedGlRenderer()
{
    std::lock_guard<std::mutex> lock(rendererMutex);
    return liveRenderer.lock();
}

void SharedGlRenderer::setPlaybackClock(PlaybackClock clock)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    playbackClock() = std::move(clock);
}

double SharedGlRenderer::getPlaybackSeconds()
{
    // The clock is copied under the lock and called outside it, so a slow clock does not block
    // `setPlaybackClock`. Without a clock the time is 0.
    PlaybackClock clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        clock = playbackClock();
    }
    return clock ? clock() : 0.0;
}

SharedGlRenderer::SharedGlRenderer()
{
    held.pixels.assign(kFramePixelBytes, 0);
    setSize(100, 100);
    setTopLeftPosition(-700, -500);

    library = loadMediaServerLibrary();
    if (library != nullptr)
    {
        server.reset(createServerFrom(library.get()));
        createClient();
    }

    context.setRenderer(this);
    context.setComponentPaintingEnabled(false);
    // Not continuous: where the swap does not wait for the display, that would render thousands of frames a
    // second and hold the X display for each. The timer asks for one frame per frame of the display.
    context.setContinuousRepainting(false);
}

SharedGlRenderer::~SharedGlRenderer()
{
    // The timer's thread asks the context for frames: it ends before the context goes.
    stopTimer();
    stopHeadsetView();
    window.reset();
    breakoutView.reset();
    // Detaching ends the GL callbacks, which use the media client without a lock; after this it
    // can be dropped.
    context.detach();
    if (onDesktop)
        removeFromDesktop();
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        dropClient();
        server.reset();
    }
    // Released last, because the client and the server were both created from this library.
    library.reset();
}

// Registers at once but attaches later, on the message thread, so a client may call this from its
// constructor. `videoFrameChanged` can already arrive from the GL thread before that. The weak
// pointer turns the posted call into nothing if the renderer has gone.
void SharedGlRenderer::addClient(Client* newClient)
{
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        clients.push_back(newClient);
    }
    needsUpload = true;
    std::weak_ptr<SharedGlRenderer> weak = weak_from_this();
    juce::MessageManager::callAsync(
        [weak]
        {
            if (auto renderer = weak.lock())
                renderer->reattach();
        });
}

// Notifications run under the same lock, so once this returns no `videoFrameChanged` call on the
// client is still under way. An unknown client is ignored.
void SharedGlRenderer::removeClient(Client* oldClient)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    const auto found = std::find(clients.begin(), clients.end(), oldClient);
    if (found != clients.end())
        clients.erase(found);
}

// Sharing is settled when a context is created, so a new client means taking down the clients'
// contexts and the shared one, then building the shared one first. The clients follow in
// `attachClients`.
void SharedGlRenderer::reattach()
{
    // Attaching and detaching wait for the GL thread, which may be waiting for the client lock to notify:
    // the clients are called outside it. They are added and removed on this thread only, so the copy holds.
    for (Client* c : clientList())
        c->detachContext();
    // Stopping waits for a request under way: none reaches the context while it is detached.
    stopTimer();
    context.detach();
    if (!onDesktop)
    {
        // The host window only carries the context; it sits off screen.
        addToDesktop(kHostWindowFlags);
        setTopLeftPosition(-700, -500);
        setVisible(true);
        onDesktop = true;
    }
    // The context's native handle exists once its GL thread has created it: the clients are attached to
    // it from newOpenGLContextCreated.
    context.attachTo(*this);
    startTimer(DisplayRateRepainter::framePeriodMs(nullptr));
}

void SharedGlRenderer::hiResTimerCallback()
{
    context.triggerRepaint();
}

void SharedGlRenderer::attachClients()
{
    // Null if the context was detached again before this posted call ran; the next context created
    // posts another.
    void* nativeContext = context.getRawContext();
    if (nativeContext == nullptr)
        return;
    for (Client* c : clientList())
    {
        c->setSharedContext(nativeContext);
        c->attachContext();
    }
    notifyClients();
}

std::vector<SharedGlRenderer::Client*> SharedGlRenderer::clientList()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    return clients;
}

// Runs with `clientMutex` held, so `videoFrameChanged` must neither add or remove a client nor
// wait for a thread that does.
void SharedGlRenderer::notifyClients()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    for (Client* c : clients)
        c->videoFrameChanged();
}

void SharedGlRenderer::newOpenGLContextCreated()
{
    juce::uint32 id = texture.id.exchange(0);
    if (id != 0)
    {
        glDeleteTextures(1, &id);
        --liveGlObjects();
    }
    glGenTextures(1, &id);
    if (id != 0)
        ++liveGlObjects();
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture.width = texture.height = 0;
    // Published after the filters are set. Until then other threads read 0, which stands for no
    // texture.
    texture.id = id;
    ++textureChanges;

    {
        std::lock_guard<std::mutex> lock(heldMutex);
        // The new texture is empty. A held frame with pixels is uploaded again; one kept without
        // them has to be read from the media client once more.
        if (held.frameIndex >= 0 && !held.hasPixels)
            forgetHeldFrame();
        else if (held.frameIndex >= 0 && upload(held.pixels.data(), held.width, held.height))
            notifyClients();
    }

    std::weak_ptr<SharedGlRenderer> weak = weak_from_this();
    juce::MessageManager::callAsync(
        [weak]
        {
            if (auto renderer = weak.lock())
                renderer->attachClients();
        });
}

void SharedGlRenderer::openGLContextClosing()
{
    juce::uint32 id = texture.id.exchange(0);
    if (id != 0)
    {
        glDeleteTextures(1, &id);
        --liveGlObjects();
    }
    texture.width = texture.height = 0;
    ++textureChanges;
}

bool SharedGlRenderer::upload(const std::uint8_t* pixels, int width, int height)
{
    const bool uploaded =
        uploadVideoTexture(texture.id.load(), texture.width, texture.height, pixels, width, height);
    if (uploaded)
        ++textureChanges;
    return uploaded;
}

// Call with `heldMutex` held. With -1 in `heldIndex` a target of 0 or more no longer counts as
// shown, and the flag makes the next pass create a new media client before it reads.
void SharedGlRenderer::forgetHeldFrame()
{
    held.frameIndex = -1;
    heldIndex = -1;
    rereadHeldFrame = true;
}

// Runs with `heldMutex` held, so the receiver must not call `readHeldFrame` from
// `heldFrameChanged`: that would lock the same mutex twice.
void SharedGlRenderer::handOverHeldFrame()
{
    if (frameReceiver != nullptr)
        frameReceiver->heldFrameChanged();
}

void SharedGlRenderer::createClient()
{
    client.reset();
    client.reset(createClientFrom(library.get()));
    mediaClientPresent = client != nullptr;
}

void SharedGlRenderer::dropClient()
{
    client.reset();
    mediaClientPresent = false;
}

void SharedGlRenderer::renderOpenGL()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    {
        // `loadVideo` and `closeVideo` replace the server from another thread, so the seek holds
        // the lock. A clock value that is not finite is not passed on.
        std::lock_guard<std::mutex> lock(serverMutex);
        if (server != nullptr)
        {
            const double seconds = getPlaybackSeconds();
            if (std::isfinite(seconds))
                server->seek(float(seconds));
        }
    }

    if (rereadHeldFrame.exchange(false) && client != nullptr)
        createClient();
    if (client == nullptr)
    {
        // Tried again on every pass while there is no media client. The pass ends here even on
        // success; reading starts with the next one.
        createClient();
        notifyClients();
        return;
    }

    // While the server opens a file its header holds no video (size 0, parameter 0): the layout stays the one
    // asked for until the file is open.
    int layout = 0, width = 0, height = 0;
    if (client->getVideoSize(width, height) == kMediaOk && width > 0 &&
        client->getOpenParameter(layout) == kMediaOk)
        stereoLayout = layout;

    std::int64_t target = -1;
    if (client->getCurrentFrame(target) == kMediaServerGone)
    {
        dropClient();
        notifyClients();
        return;
    }
    // The due frame is already in the texture, so a paused video costs no upload. This also ends
    // the pass when there is no target (-1) and nothing is held.
    if (target == heldIndex.load())
        return;

    std::int64_t count = 0;
    client->getFrameCount(count);
    // With 100 frames, targets 0 to 99 are pictures, and 100 turns the picture black. A count of 0
    // skips this test.
    if (count > 0 && (target < 0 || target > count - 1))
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        if (validFrameSize(held.width, held.height))
            std::memset(held.pixels.data(), 0, std::size_t(held.width) * std::size_t(held.height) * 4);
        held.hasPixels = true;
        upload(held.pixels.data(), held.width, held.height);
        held.frameIndex = -1;
        heldIndex = -1;
        handOverHeldFrame();
        notifyClients();
        return;
    }

    if (needsUpload.exchange(false))
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        if (held.width != 0 && held.hasPixels && upload(held.pixels.data(), held.width, held.height))
            notifyClients();
    }

    bool found = false;
    // Slots with another frame index are passed over. The matching one is uploaded straight from
    // the slot, then recorded, and `heldIndex` changes under the same lock as `held`.
    const auto consumer = [&](VideoFrame& frame)
    {
        if (frame.frameIndex != target || !validFrameSize(frame.width, frame.height))
            return;
        upload(frame.pixels, frame.width, frame.height);
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            // The pixels are copied only for a view that uploads them itself.
            copyToHeldFrame(held, frame, frameReceiver != nullptr);
            heldIndex = target;
            handOverHeldFrame();
        }
        notifyClients();
        found = true;
    };
    // Ends when the target is found, when a read gives no frame, or at the limit, so one pass
    // cannot loop for ever. If the target was not found, `heldIndex` is unchanged and the next
    // pass looks again.
    for (int reads = 0; !found && reads < kMaxReadsPerFrame; ++reads)
    {
        const int result = client->readNextFrame(consumer);
        if (result == kMediaServerGone)
        {
            createClient();
            notifyClients();
            return;
        }
        if (result != kMediaOk)
            break;
    }
}

std::string SharedGlRenderer::getCodecDescription()
{
    std::lock_guard<std::mutex> lock(serverMutex);
    if (server == nullptr)
        return {};
    VideoInfo info{};
    server->getVideoInfo(info);
    // Copied while the lock is held, so the text stays valid if the server is closed right
    // afterwards.
    return info.codecDescription != nullptr ? std::string(info.codecDescription) : std::string();
}

bool SharedGlRenderer::isVideoLoaded()
{
    std::lock_guard<std::mutex> lock(serverMutex);
    return server != nullptr && server->getState() != kMediaNoVideo;
}

// Also brings back a server that `closeVideo` destroyed. A path that is no existing file leaves
// the server's video alone, yet the held picture is still blanked and the contexts are rebuilt.
void SharedGlRenderer::loadVideo(const juce::File& file, int layout)
{
    stereoLayout = layout;
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (server == nullptr)
        {
            if (library == nullptr)
                return;
            server.reset(createServerFrom(library.get()));
            if (server == nullptr)
                return;
        }
        if (file.existsAsFile())
        {
            const std::string path = file.getFullPathName().toStdString();
            {
                // This lock ends before `open`, so `getLoadedVideoPath` does not wait while a file
                // is being opened.
                std::lock_guard<std::mutex> stateLock(stateMutex);
                loadedPath = path;
            }
            server->open(path.c_str(), layout);
        }
    }
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        std::fill(held.pixels.begin(), held.pixels.end(), 0);
        held.hasPixels = true;
        // Without the reset, frame 0 of the new video would pass for the frame 0 still held from
        // the old one and would not be read.
        held.frameIndex = -1;
        heldIndex = -1;
    }
    reattach();
    sendChangeMessage();
}

// Destroys the server itself. The media client stays until the GL thread finds that its server has
// gone.
void SharedGlRenderer::closeVideo()
{
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        server.reset();
    }
    {
        std::lock_guard<std::mutex> stateLock(stateMutex);
        loadedPath.clear();
    }
    sendChangeMessage();
}

std::string SharedGlRenderer::getLoadedVideoPath()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return loadedPath;
}

// The reader runs under `heldMutex` and holds up the GL thread's next frame, so it should be brief
// and keep no reference to the frame.
void SharedGlRenderer::readHeldFrame(const std::function<void(const HeldFrame&)>& reader)
{
    std::lock_guard<std::mutex> lock(heldMutex);
    reader(held);
}

// Frames read while there was no receiver carry no pixel copy, so a new receiver makes the
// renderer read the current one again. Receivers are called under this lock: after passing null,
// the old one gets no more calls.
void SharedGlRenderer::setFrameReceiver(FrameReceiver* receiver)
{
    std::lock_guard<std::mutex> lock(heldMutex);
    frameReceiver = receiver;
    if (receiver != nullptr && held.frameIndex >= 0 && !held.hasPixels)
        forgetHeldFrame();
}

} // namespace QLN
