#include "RenderEvent.h"

#include "platform/Clock.h"

#include "mediaserver/MediaServerLibrary.h"

#include <cmath>
#include <limits>

namespace
{

// A missing media client is looked for again at most this often (a server that was restarted).
constexpr std::int64_t kClientSearchIntervalNs = 250'000'000;

// Releases the reference GetImmediateContext added, on every path.
struct ContextReference
{
    ID3D11DeviceContext* context = nullptr;
    ~ContextReference()
    {
        if (context != nullptr)
            context->Release();
    }
};

void reconnect(DecoderContext& c) noexcept
{
    c.client.reset();
    c.client = QLN::getClient(mediaBlockName(c.mode.load()).c_str());
    if (c.client && c.mode.load() == 1)
    {
        int width = 0, height = 0;
        if (c.client->getVideoSize(width, height) == 0)
        {
            c.videoWidth.exchange(width);
            c.videoHeight.exchange(height);
        }
    }
}

// A client that went missing (its server's block was gone at the last reconnection) is looked for again,
// so that a restarted server is found.
void searchMissingClient(DecoderContext& c) noexcept
{
    if (c.client || (c.mode.load() != 1 && !c.server))
        return;
    const std::int64_t now = QLN::Platform::monotonicNanoseconds();
    if (c.lastClientSearchNs != 0 && now - c.lastClientSearchNs < kClientSearchIntervalNs)
        return;
    c.lastClientSearchNs = now;
    reconnect(c);
}

// Whether the reader has gone past the target in the ring: the server stands at the target and has written
// nothing more, yet the target was not read. That happens when the target was decoded ahead of an earlier
// target and passed over then, or is wanted again for a texture the host swapped in. A new client reads the
// ring again from its oldest slot, once per frame and texture, so that a frame the ring has lost is not
// sought again on every event.
bool passedInRing(DecoderContext& c, std::int64_t target, void* texture)
{
    std::int64_t serverFrame = -1;
    if (c.client->getCurrentFrame(serverFrame) != 0 || serverFrame != target)
        return false;
    if (c.rereadFrame == target && c.rereadTexture == texture)
        return false;
    c.rereadFrame = target;
    c.rereadTexture = texture;
    return true;
}

bool ready(DecoderContext& c) noexcept
{
    const bool common =
        c.client && c.serviceRef && c.unityInterfaces.load() != nullptr && c.texture.load() != nullptr;
    if (c.mode.load() == 1)
        return common;
    return common && c.server && c.clock && c.oscSend;
}

} // namespace

bool uploadFits(const QLN::VideoFrame& slot, std::int64_t rowPitch, const HostTextureDesc& texture) noexcept
{
    const std::int64_t width = slot.width;
    const std::int64_t height = slot.height;
    if (width <= 0 || height <= 0 || width * height * 4 > static_cast<std::int64_t>(QLN::kFramePixelBytes))
        return false;
    return rowPitch == width * 4 && texture.width > 0 && texture.height > 0 && texture.width <= width &&
           texture.height <= height;
}

int renderFrame(DecoderContext& c) noexcept
{
    try
    {
        searchMissingClient(c);
        if (!ready(c))
            return 2;

        if (c.audioEngine == nullptr && !c.mkvAudioPlayer && c.oscSend)
            c.oscSend->sendListenerOrientation(c.listenerOrientation.load());
        if (c.mkvAudioPlayer)
            c.mkvAudioPlayer->update();

        // The texture of this event, and the frame in it: none when the host swapped the texture since the
        // last upload.
        void* const current = c.texture.load();
        if (current == nullptr) // taken away since the readiness check
            return 2;
        const bool swapped = current != c.lastUploadedTexture;
        const std::int64_t last = swapped ? std::int64_t(-1) : c.lastUploadedFrame.load();
        std::int64_t target = -1;
        if (c.mode.load() == 1)
        {
            const int r = c.client->getRequestedFrame(target);
            if (r == QLN::kMediaServerGone)
            {
                reconnect(c);
                return 2;
            }
            if (r != 0)
                return 1;
        }
        else
        {
            const double t = playbackTimeSeconds(c);
            const double frame = t * c.videoInfo.fps + 0.5;
            // A time that is not a number or far beyond any video has no frame.
            if (!std::isfinite(frame) || std::fabs(frame) > 9.0e18)
                return 1;
            target = static_cast<std::int64_t>(frame);
            if (target == last)
                return 0;
            c.server->seek(static_cast<float>(t));
        }

        if (c.rendererType.load() != kHostRendererDirect3D11)
            return 2;

        auto* interfaces = c.unityInterfaces.load();
        auto* d3d = interfaces != nullptr ? interfaces->Get<IUnityGraphicsD3D11>() : nullptr;
        ID3D11Device* device = d3d != nullptr ? d3d->GetDevice() : nullptr;
        if (device == nullptr)
            return 2;
        ContextReference reference;
        device->GetImmediateContext(&reference.context);
        if (reference.context == nullptr)
            return 2;
        const std::int64_t rowPitch = c.videoWidth.load() * 4;

        if (target == last)
            return 0;

        auto* texture = static_cast<ID3D11Texture2D*>(current);
        HostTextureDesc textureSize{0, 0};
        texture->GetDesc(&textureSize);

        bool refused = false;
        bool uploaded = false;
        const auto upload = [&](QLN::VideoFrame& slot)
        {
            if (slot.frameIndex != target)
                return;
            if (!uploadFits(slot, rowPitch, textureSize))
            {
                refused = true;
                return;
            }
            reference.context->UpdateSubresource(texture, 0, nullptr, slot.pixels,
                                                 static_cast<std::uint32_t>(rowPitch), 0);
            c.lastUploadedFrame.store(target);
            c.lastUploadedTexture = current;
            uploaded = true;
        };
        // Reads the ring in order until the target's slot or the end of what was written.
        const auto readToTarget = [&]
        {
            for (;;)
            {
                const int r = c.client->readNextFrame(upload);
                if (uploaded || refused || r != 0)
                    return r;
            }
        };
        int r = readToTarget();
        if (uploaded)
            return 0;
        if (r == QLN::kMediaNoFrame && !refused && passedInRing(c, target, current))
        {
            reconnect(c);
            if (!c.client)
                return 2;
            r = readToTarget();
            if (uploaded)
                return 0;
        }
        if (r == QLN::kMediaServerGone)
        {
            reconnect(c);
            return 2;
        }
        return 1;
    }
    catch (...)
    {
        return 1;
    }
}
