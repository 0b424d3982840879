#pragma once

// A graphics device for hosts without one (tests, benchmarks): its texture is a CPU buffer of B, G, R, A
// texels that counts its uploads, and its context counts its references. It also serves as the host's
// interface registry and graphics interface.

#include "native_decoder/HostInterfaces.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace HostStandIn
{

class CpuTexture final : public ID3D11Texture2D
{
  public:
    CpuTexture(std::uint32_t width_, std::uint32_t height_)
        : width(width_), height(height_), texels(std::size_t(width_) * height_ * 4, 0)
    {
    }

    void GetDesc(HostTextureDesc* desc) override { *desc = HostTextureDesc{width, height}; }

    const std::uint32_t width;
    const std::uint32_t height;
    std::vector<std::uint8_t> texels; ///< rows of width x 4 bytes
    std::atomic<int> uploads{0};
};

class CpuDeviceContext final : public ID3D11DeviceContext
{
  public:
    std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++references); }
    std::uint32_t Release() override { return static_cast<std::uint32_t>(--references); }

    /** Copies every row of the texture from source: width x 4 bytes of each row, rows rowPitch apart. */
    void UpdateSubresource(ID3D11Resource* destination, std::uint32_t subresource, const HostBox* box,
                           const void* source, std::uint32_t rowPitch, std::uint32_t) override
    {
        auto* texture = static_cast<CpuTexture*>(destination);
        if (texture == nullptr || subresource != 0 || box != nullptr || source == nullptr)
        {
            ++refusedUpdates;
            return;
        }
        lastSource.store(source);
        const std::size_t rowBytes = std::size_t(texture->width) * 4;
        const auto* from = static_cast<const std::uint8_t*>(source);
        std::uint8_t* to = texture->texels.data();
        if (rowPitch == rowBytes)
            std::memcpy(to, from, rowBytes * texture->height);
        else
            for (std::uint32_t row = 0; row < texture->height; ++row)
                std::memcpy(to + row * rowBytes, from + std::size_t(row) * rowPitch, rowBytes);
        texture->uploads.fetch_add(1);
    }

    std::atomic<int> references{1}; ///< the device's own reference
    std::atomic<int> refusedUpdates{0};
    std::atomic<const void*> lastSource{nullptr}; ///< where the last update read from
};

class CpuDevice final : public ID3D11Device
{
  public:
    void GetImmediateContext(ID3D11DeviceContext** out) override
    {
        context.AddRef();
        *out = &context;
    }

    CpuDeviceContext context;
};

/** The registry with the graphics interface and the device; the renderer it reports can be changed, and
    device events can be sent to the callback the library registered. */
class CpuHost final : public IUnityInterfaces, public IUnityGraphics, public IUnityGraphicsD3D11
{
  public:
    IUnityInterface* GetInterface(HostInterfaceId id) override
    {
        if (id == IUnityGraphics::kId)
            return static_cast<IUnityGraphics*>(this);
        if (id == IUnityGraphicsD3D11::kId && offerDevice)
            return static_cast<IUnityGraphicsD3D11*>(this);
        return nullptr;
    }

    int GetRenderer() override { return renderer.load(); }
    void RegisterDeviceEventCallback(HostDeviceEventCallback callback) override
    {
        deviceCallback.store(callback);
    }
    void UnregisterDeviceEventCallback(HostDeviceEventCallback callback) override
    {
        deviceCallback.compare_exchange_strong(callback, nullptr);
    }
    ID3D11Device* GetDevice() override { return &device; }

    /** Sends a device event to the registered callback, as the host's render thread does. */
    void sendDeviceEvent(int event)
    {
        if (auto callback = deviceCallback.load())
            callback(event);
    }

    std::atomic<int> renderer{kHostRendererDirect3D11};
    std::atomic<HostDeviceEventCallback> deviceCallback{nullptr};
    bool offerDevice = true;
    CpuDevice device;
};

} // namespace HostStandIn
