#pragma once

// What the native decoder library asks of the game engine that loads it: a registry that hands out
// interfaces by identifier, the graphics interface (renderer query and device events), and the graphics
// device whose immediate context copies a frame into the host's texture. The host implements these classes;
// the library only calls them. Only what the library uses is declared here.

#include <cstdint>

/** Identifies one interface of the registry. */
struct HostInterfaceId
{
    std::uint64_t high;
    std::uint64_t low;
};

inline constexpr bool operator==(const HostInterfaceId& a, const HostInterfaceId& b) noexcept
{
    return a.high == b.high && a.low == b.low;
}

/** The host's renderers, as GetRenderer reports them. Only Direct3D 11 is supported by the library. */
enum HostRenderer : int
{
    kHostRendererDirect3D11 = 2,
    kHostRendererNone = 4,
};

/** Device events: the device was created, or it is going away. Other values may come and are ignored. */
enum HostDeviceEvent : int
{
    kHostDeviceEventInitialize = 0,
    kHostDeviceEventShutdown = 1,
};

/** Called by the host on its render thread with a device event. */
using HostDeviceEventCallback = void (*)(int eventType);
/** The render event the host issues once per rendered frame, on its render thread; the id is free. */
using HostRenderEventFunc = void (*)(int eventId);

/** Base of every interface the registry hands out. */
class IUnityInterface
{
  protected:
    ~IUnityInterface() = default;
};

/** The host's interface registry. */
class IUnityInterfaces
{
  public:
    /** The interface with that identifier, or null when the host has none. */
    virtual IUnityInterface* GetInterface(HostInterfaceId id) = 0;

    template <typename Interface> Interface* Get()
    {
        return static_cast<Interface*>(GetInterface(Interface::kId));
    }

  protected:
    ~IUnityInterfaces() = default;
};

/** The host's graphics interface. */
class IUnityGraphics : public IUnityInterface
{
  public:
    static constexpr HostInterfaceId kId{0x4f6d6272612d4766ull, 0x782d477261706831ull};

    /** The renderer in use (HostRenderer). */
    virtual int GetRenderer() = 0;
    virtual void RegisterDeviceEventCallback(HostDeviceEventCallback callback) = 0;
    virtual void UnregisterDeviceEventCallback(HostDeviceEventCallback callback) = 0;

  protected:
    ~IUnityGraphics() = default;
};

/** A resource of the device that a context can write into. */
class ID3D11Resource
{
  protected:
    ~ID3D11Resource() = default;
};

/** Size of a two-dimensional texture, in texels. Its texels are 4 bytes in B, G, R, A order. */
struct HostTextureDesc
{
    std::uint32_t width;
    std::uint32_t height;
};

/** The host's texture, handed to the library through Decoder_setTexture as a void pointer. */
class ID3D11Texture2D : public ID3D11Resource
{
  public:
    virtual void GetDesc(HostTextureDesc* desc) = 0;

  protected:
    ~ID3D11Texture2D() = default;
};

/** A rectangle of a subresource (unused by the library: it always updates the whole subresource). */
struct HostBox;

/** The device's immediate context: reference counted. */
class ID3D11DeviceContext
{
  public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    /** Copies into a subresource: without a box, the whole subresource, each of its rows read from
        source + row x rowPitch (as many bytes as the row holds). */
    virtual void UpdateSubresource(ID3D11Resource* destination, std::uint32_t subresource, const HostBox* box,
                                   const void* source, std::uint32_t rowPitch, std::uint32_t depthPitch) = 0;

  protected:
    ~ID3D11DeviceContext() = default;
};

/** The graphics device. */
class ID3D11Device
{
  public:
    /** The immediate context, with a reference added that the caller releases. */
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;

  protected:
    ~ID3D11Device() = default;
};

/** The registry's Direct3D 11 interface: the device the host renders with. */
class IUnityGraphicsD3D11 : public IUnityInterface
{
  public:
    static constexpr HostInterfaceId kId{0x4f6d6272612d4433ull, 0x4431312d44657631ull};

    virtual ID3D11Device* GetDevice() = 0;

  protected:
    ~IUnityGraphicsD3D11() = default;
};
