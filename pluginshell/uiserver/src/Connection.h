#pragma once

#include "platform/ConsoleOutput.h"

#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace QLN::UI
{

/**
 * A fixed array of N objects reserved once, plus a lock-free LIFO free list threaded through the objects'
 * `next` members. Releasing an object that does not lie inside the array is ignored.
 *
 * An eager pool builds every object at construction. A lazy pool builds each object (and runs the initialiser
 * on it) the first time it is handed out, so that memory that is never used is never touched: 256 connections
 * with 128 write buffers each reserve some 40 MB, of which a plug-in process normally uses a few pages.
 */
template <typename T, std::size_t N, bool Lazy = false> class FreeListPool
{
  public:
    template <typename Init>
    explicit FreeListPool(Init&& init)
        : storage(static_cast<T*>(::operator new(sizeof(T) * N, std::align_val_t(alignof(T))))),
          initialiser(std::forward<Init>(init))
    {
        if (!Lazy)
        {
            for (std::size_t i = N; i-- > 0;)
                release(build(i));
            built.store(N);
        }
    }

    ~FreeListPool()
    {
        const std::size_t count = Lazy ? built.load() : N;
        for (std::size_t i = 0; i < count; ++i)
            storage[i].~T();
        ::operator delete(storage, std::align_val_t(alignof(T)));
    }

    FreeListPool(const FreeListPool&) = delete;
    FreeListPool& operator=(const FreeListPool&) = delete;

    T* acquire() noexcept
    {
        T* top = head.load(std::memory_order_acquire);
        while (top != nullptr && !head.compare_exchange_weak(top, top->next, std::memory_order_acq_rel,
                                                             std::memory_order_acquire))
        {
        }
        if (top != nullptr || !Lazy)
            return top;
        std::size_t next = built.load(std::memory_order_relaxed);
        while (next < N && !built.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel))
        {
        }
        return next < N ? build(next) : nullptr;
    }

    void release(T* object) noexcept
    {
        if (!owns(object))
            return;
        T* top = head.load(std::memory_order_relaxed);
        do
        {
            object->next = top;
        } while (
            !head.compare_exchange_weak(top, object, std::memory_order_release, std::memory_order_relaxed));
    }

    bool owns(const T* object) const noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t>(object);
        const auto first = reinterpret_cast<std::uintptr_t>(storage);
        return address >= first && address < first + sizeof(T) * N && (address - first) % sizeof(T) == 0;
    }

    T& operator[](std::size_t i) noexcept { return storage[i]; }
    static constexpr std::size_t size() noexcept { return N; }

  private:
    T* build(std::size_t i)
    {
        T* object = new (&storage[i]) T;
        initialiser(*object);
        return object;
    }

    T* storage;
    std::function<void(T&)> initialiser;
    std::atomic<T*> head{nullptr};
    std::atomic<std::size_t> built{0};
};

struct Connection;

/** One outgoing chunk of at most kPayloadSize bytes. */
struct WriteBuffer
{
    static constexpr std::size_t kPayloadSize = 1024;

    uv_write_t request{};               // its data pointer is the buffer itself
    std::uint8_t payload[kPayloadSize]; // the bytes (left uninitialised: only the first length count)
    Connection* owner = nullptr;        // null for a buffer taken from the heap
    WriteBuffer* next = nullptr;        // free-list link, and the link of the connection's unsent chunks
    std::uint32_t length = 0;           // bytes used in payload
};

/** One client connection; all of it is used on the server's loop thread only. */
struct Connection
{
    static constexpr std::size_t kReadBufferSize = 1024;
    static constexpr std::size_t kWriteBuffers = 128;
    static constexpr std::uint16_t kNoKind = 3;
    static constexpr std::uint16_t kNoIndex = 0xFFFF;

    using Handler = std::function<void(Connection*, std::uint64_t)>;

    Connection()
        : writeBuffers(
              [this](WriteBuffer& buffer)
              {
                  buffer.owner = this;
                  buffer.request.data = &buffer;
              })
    {
    }

    uv_tcp_t tcp{};                           // the accepted socket; its data pointer is the connection
    std::uint8_t readBuffer[kReadBufferSize]; // every read that is not part of a blob
    uv_shutdown_t shutdownRequest{};
    Handler onData;                   // the protocol handler: called with the connection and a read's count
    std::uint32_t expectedLength = 0; // 0: deliver every read; else deliver when this many bytes arrived
    std::uint64_t receivedLength = 0; // bytes collected so far toward expectedLength
    FreeListPool<WriteBuffer, kWriteBuffers, true> writeBuffers;
    std::unique_ptr<std::uint8_t[]> blob; // a blob being received on the raw link
    std::uint16_t uiKind = kNoKind;       // registered kind of a raw client
    std::uint16_t index = kNoIndex;       // registered index of a raw client
    Connection* next = nullptr;           // free-list link

    // Bytes of an unfinished request or WebSocket frame kept at the start of readBuffer; whether a fragmented
    // WebSocket message is under way.
    std::uint32_t tailLength = 0;
    bool fragmented = false;

    // The request: when the connection was accepted (monotonic nanoseconds), and whether a complete request
    // has been handled. A connection that stays without one is closed.
    std::int64_t acceptedAtNs = 0;
    bool requestDone = false;

    // An upgraded link that holds a listener registration (only such a link outlives the request time-out),
    // and whether it is a WebSocket.
    bool listening = false;
    bool webSocket = false;
    // Idleness: a read since the last look (set on every read, cheap), when the link was last seen active,
    // and whether a WebSocket ping went out since.
    bool active = false;
    bool pinged = false;
    std::int64_t lastActiveNs = 0;

    // What the connection may still print, so that no client decides how much is logged.
    Platform::LineBudget logBudget;

    // Chunks queued by send and not yet handed to the socket (written out once per loop iteration).
    WriteBuffer* pendingHead = nullptr;
    WriteBuffer* pendingTail = nullptr;
    bool dirty = false;
    bool open = false;
    bool shuttingDown = false;

    /** Back to the state of a fresh connection (the pool's buffers are left as they are). */
    void reset() noexcept
    {
        onData = nullptr;
        expectedLength = 0;
        receivedLength = 0;
        blob.reset();
        uiKind = kNoKind;
        index = kNoIndex;
        tailLength = 0;
        fragmented = false;
        acceptedAtNs = 0;
        requestDone = false;
        listening = false;
        webSocket = false;
        active = false;
        pinged = false;
        lastActiveNs = 0;
        logBudget.reset();
        pendingHead = pendingTail = nullptr;
        dirty = false;
        open = false;
        shuttingDown = false;
    }

    /** Where the next read goes: the rest of a pending blob, or readBuffer up to what the current message
     *  still needs (all of it, after any kept frame tail, when expectedLength is 0). */
    std::pair<std::uint8_t*, std::size_t> readTarget() noexcept
    {
        if (blob)
            return {blob.get() + receivedLength, expectedLength - receivedLength};
        if (expectedLength == 0)
            return {readBuffer + tailLength, kReadBufferSize - tailLength};
        return {readBuffer + receivedLength, expectedLength - receivedLength};
    }

    /** Accounts for a read of n bytes into readTarget(); true when the handler is to be called. */
    bool completeRead(std::uint64_t n) noexcept
    {
        const std::uint64_t total = receivedLength + n;
        if (expectedLength != 0 && total != expectedLength)
        {
            receivedLength = total;
            return false;
        }
        receivedLength = 0;
        return true;
    }
};

} // namespace QLN::UI
