#include "plugincommon/Client.h"

#include "ClientLoop.h"
#include "SendQueue.h"
#include "pluginshell/UIStatus.h"

#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace QLN::UI
{

namespace
{

constexpr int status(Status s)
{
    return static_cast<int>(s);
}

constexpr std::size_t kReplyBytes = 1024;
// A text is at most 65,534 characters and its zero byte.
constexpr double kMaxTextBytes = 65535.0;

// How long the constructor waits, in all, for the connection and the server's answer. The server runs in the
// same process and answers within a millisecond; one that does not answer in this time is busy or hung, and
// the host's thread (a plug-in is built on the host's message thread) must not wait for it. An answer that
// comes later still registers the client.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);

// What the client sends when it has sent nothing else for a keep-alive period, so that the server, which
// closes links that stay silent, keeps this one: a record of kind 3, which is no UI kind; the server ignores
// it.
const Message kKeepAlive{3, 0xFFFF, 0, 0.0};

const char* findText(const char* data, std::size_t length, const char* needle)
{
    const std::size_t n = std::strlen(needle);
    for (std::size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(data + i, needle, n) == 0)
            return data + i;
    return nullptr;
}

} // namespace

class Client::Impl
{
  public:
    Impl(const char* host, std::uint16_t port, const Callbacks& callbacks_, std::uint16_t uiKind_, int index_)
        : callbacks(callbacks_), uiKind(uiKind_), index(index_)
    {
        loop = ClientLoop::get();
        if (loop == nullptr)
        {
            state = status(Status::ClientTcpInitFailed);
            return;
        }
        if (host == nullptr || uv_ip4_addr(host, port, &address) != 0)
        {
            state = status(Status::AddressParseFailed);
            return;
        }
        // Handles are set up on the loop thread, which owns them from then on.
        if (loop->post(this, [](void* self) { static_cast<Impl*>(self)->connect(); }) != 0)
        {
            state = status(Status::ClientTcpInitFailed);
            return;
        }
        connectPosted = true;

        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        waitUntil(deadline, [this] { return state.load() != status(Status::ClientInitial); });
        if (state.load() != status(Status::Connecting))
            return; // the connection failed (or never came): nothing to register

        const std::string request = "GET /register/cpp?ui=" + std::to_string(uiKind) +
                                    "&idx=" + std::to_string(index.load()) + " HTTP/1.1\r\n" +
                                    "ConnectionType: CPP Protocol\r\n\r\n";
        enqueue(
            [&request](SendSlot& slot)
            {
                slot.count = std::min(request.size(), SendSlot::kInlineBytes);
                std::memcpy(slot.buffer, request.data(), slot.count);
            });
        waitUntil(deadline, [this] { return state.load() != status(Status::Connecting) || refused.load(); });
    }

    ~Impl()
    {
        if (connectPosted)
        {
            bool posted = false;
            while (!posted)
            {
                posted = loop->post(this,
                                    [](void* self)
                                    {
                                        auto* impl = static_cast<Impl*>(self);
                                        impl->close(false);
                                        impl->closeTaskDone = true;
                                    }) == 0;
                if (!posted && !loop->isRunning())
                    break; // the library is being unloaded: its loop is gone, and the handles with it
                if (!posted)
                    std::this_thread::yield();
            }
            // The task must have run (the server may have closed the link before it) and the handles closed.
            if (posted)
                while (!closeTaskDone.load() || !closed.load())
                    std::this_thread::yield();
        }
        state = status(Status::ClientInitial);
        if (!closedByServer.load())
            callbacks.onClosed();
        // Messages never written give back their buffers.
        while (SendSlot* slot = queue.takeNext())
            queue.markTaken(slot);
    }

    int getStatus() const { return state.load(); }

    int sendProperty(std::uint16_t propertyId, double value)
    {
        if (state.load() != status(Status::Connected))
            return status(Status::NotInitialised);
        const Message message{uiKind, static_cast<std::uint16_t>(index.load() & 0xFFFF), propertyId, value};
        return enqueue(
            [&message](SendSlot& slot)
            {
                message.toBytes(reinterpret_cast<std::uint8_t*>(slot.buffer));
                slot.count = Message::kSize;
            });
    }

    int sendString(const char* text)
    {
        const std::size_t length = text == nullptr ? 0 : std::strlen(text);
        if (length > 65534)
            return status(Status::StringTooLong);
        if (state.load() != status(Status::Connected))
            return status(Status::Disconnected);

        // The header record and the text go as one message, so that no record of another thread can come
        // between them on the stream.
        const std::size_t n = length + 1;
        const std::size_t total = Message::kSize + n;
        const Message header{uiKind, static_cast<std::uint16_t>(index.load() & 0xFFFF), kBlobHeader,
                             static_cast<double>(n)};
        for (int round = 0; round < 1000; ++round)
        {
            char* outside = total > SendSlot::kInlineBytes ? new char[total] : nullptr;
            char* target = nullptr;
            const int result = enqueue(
                [&](SendSlot& slot)
                {
                    slot.outside = outside;
                    target = outside != nullptr ? outside : slot.buffer;
                    header.toBytes(reinterpret_cast<std::uint8_t*>(target));
                    if (length > 0)
                        std::memcpy(target + Message::kSize, text, length);
                    target[Message::kSize + length] = 0;
                    slot.count = total;
                });
            if (result == 0)
                return status(Status::Ok);
            delete[] outside;
            if (state.load() != status(Status::Connected))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status(Status::Disconnected);
    }

    std::uint16_t getIndex() const { return static_cast<std::uint16_t>(index.load() & 0xFFFF); }

  private:
    // Waits until ready() holds or the deadline has passed; the loop thread tells every change of the state.
    template <class Ready> void waitUntil(std::chrono::steady_clock::time_point deadline, Ready ready)
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        stateChanged.wait_until(lock, deadline, ready);
    }

    // Loop thread: wakes a constructor that waits for the state.
    void tellStateChanged()
    {
        {
            std::lock_guard<std::mutex> lock(waitMutex);
        }
        stateChanged.notify_all();
    }

    template <class Fill> int enqueue(Fill&& fill)
    {
        // Room is reserved before the push, so that producers together never hold more than kMaxPending.
        if (pending.fetch_add(1) >= kMaxPending)
        {
            pending.fetch_sub(1);
            return status(Status::QueueFull);
        }
        if (!queue.push(std::forward<Fill>(fill)))
        {
            pending.fetch_sub(1);
            return status(Status::QueueFull);
        }
        if (asyncReady.load())
            uv_async_send(&async);
        return status(Status::Ok);
    }

    // Loop thread from here on.

    void connect()
    {
        if (uv_tcp_init(loop->uvLoop(), &tcp) != 0)
        {
            state = status(Status::ClientTcpInitFailed);
            tellStateChanged();
            return;
        }
        tcpOpen = true;
        tcp.data = this;
        connectRequest.data = this;
        if (uv_tcp_connect(&connectRequest, &tcp, reinterpret_cast<const sockaddr*>(&address),
                           &Impl::onConnect) != 0)
        {
            state = status(Status::ConnectFailed);
            tellStateChanged();
            return;
        }
        uv_async_init(loop->uvLoop(), &async, &Impl::onDrain);
        async.data = this;
        asyncOpen = true;
        asyncReady = true;
        if (uv_timer_init(loop->uvLoop(), &keepAliveTimer) == 0)
        {
            keepAliveTimer.data = this;
            timerOpen = true;
        }
        uv_async_send(&async);
    }

    // Loop thread, once registered: a keep-alive record whenever a period went by without a write.
    void startKeepAlive()
    {
        const auto period = static_cast<std::uint64_t>(std::max(1, ClientLoop::keepAlivePeriodMs().load()));
        if (timerOpen)
            uv_timer_start(&keepAliveTimer, &Impl::onKeepAlive, period, period);
    }

    static void onKeepAlive(uv_timer_t* handle)
    {
        auto* self = static_cast<Impl*>(handle->data);
        if (self->closing || self->state.load() != status(Status::Connected))
            return;
        if (!self->wroteSinceTick)
            self->enqueue(
                [](SendSlot& slot)
                {
                    kKeepAlive.toBytes(reinterpret_cast<std::uint8_t*>(slot.buffer));
                    slot.count = Message::kSize;
                });
        self->wroteSinceTick = false;
    }

    static void onConnect(uv_connect_t* request, int result)
    {
        auto* self = static_cast<Impl*>(request->data);
        if (self->closing)
            return;
        if (result < 0)
        {
            std::printf("CLIENT: Connected failed with status: %d\n", result);
            std::fflush(stdout);
            self->state = status(Status::ConnectFailed);
            self->tellStateChanged();
            return;
        }
        self->state = status(Status::Connecting);
        uv_read_start(reinterpret_cast<uv_stream_t*>(&self->tcp), &Impl::onAlloc, &Impl::onRead);
        self->tellStateChanged();
    }

    static void onAlloc(uv_handle_t* handle, std::size_t, uv_buf_t* buffer)
    {
        auto* self = static_cast<Impl*>(handle->data);
        *buffer = uv_buf_init(self->readBuffer, sizeof(self->readBuffer));
    }

    static void onRead(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer)
    {
        auto* self = static_cast<Impl*>(stream->data);
        if (count > 0)
            self->consume(buffer->base, static_cast<std::size_t>(count));
        else if (count < 0)
            self->close(true); // end of stream, or the link broke
    }

    // Takes the bytes of one read, however they split or join the units of the stream.
    void consume(const char* data, std::size_t count)
    {
        std::size_t offset = 0;
        while (offset < count && !closing)
        {
            const std::size_t available = count - offset;
            if (!readingRecords)
            {
                const std::size_t before = replyLength;
                const std::size_t take = std::min(available, kReplyBytes - replyLength);
                std::memcpy(reply + replyLength, data + offset, take);
                replyLength += take;
                offset += take;
                if (replyLength < 4)
                    continue;
                if (std::memcmp(reply, "HTTP", 4) != 0)
                {
                    replyLength = 0; // not a reply: dropped
                    continue;
                }
                callbacks.onHandshake(reply + before, kReplyBytes - before);
                const char* end = findText(reply, replyLength, "\r\n\r\n");
                if (end == nullptr)
                {
                    if (replyLength == kReplyBytes)
                        close(true); // a reply this long is not the server's
                    continue;
                }
                const std::size_t headerLength = static_cast<std::size_t>(end - reply) + 4;
                // Bytes behind the reply belong to the stream that follows it.
                offset -= replyLength - headerLength;
                replyLength = 0;
                handleReply(headerLength);
            }
            else if (text)
            {
                const std::size_t take = std::min(available, textExpected - textReceived);
                std::memcpy(text.get() + textReceived, data + offset, take);
                textReceived += take;
                offset += take;
                if (textReceived == textExpected)
                {
                    std::unique_ptr<char[]> done = std::move(text);
                    callbacks.onString(done.get());
                }
            }
            else
            {
                const std::size_t take = std::min(available, Message::kSize - recordLength);
                std::memcpy(record + recordLength, data + offset, take);
                recordLength += take;
                offset += take;
                if (recordLength < Message::kSize)
                    continue;
                recordLength = 0;
                Message message = Message::fromBytes(record);
                if (message.propertyId != kBlobHeader)
                {
                    callbacks.onMessage(&message);
                    continue;
                }
                // The byte count comes from the network: only what a text can be (NaN fails the test).
                if (!(message.value >= 1.0 && message.value <= kMaxTextBytes))
                {
                    std::printf("CLIENT: invalid text length %g, closing\n", message.value);
                    std::fflush(stdout);
                    close(true);
                    return;
                }
                textExpected = static_cast<std::size_t>(message.value);
                textReceived = 0;
                text.reset(new char[textExpected + 1]);
                text[textExpected] = 0; // zero-terminated whatever the peer sent
            }
        }
    }

    void handleReply(std::size_t length)
    {
        if (findText(reply, length, "ErrorNoState") != nullptr)
        {
            index = 0xFFFF;
            callbacks.onIndex(0xFFFF);
            refused = true;
            tellStateChanged();
            return;
        }
        if (findText(reply, length, "CPP Accept Protocol") == nullptr)
            return;
        const char* instance = findText(reply, length, "Instance: ");
        if (instance != nullptr)
        {
            const std::string value(instance + 10, static_cast<const char*>(reply + length));
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (end != value.c_str())
            {
                index = static_cast<int>(number);
                readingRecords = true;
                // The index is told before the status changes, so a constructor that sees the client
                // registered knows that onIndex has run.
                callbacks.onIndex(static_cast<std::uint16_t>(number & 0xFFFF));
                state = status(Status::Connected);
                startKeepAlive();
                tellStateChanged();
                callbacks.onRegistered();
                return;
            }
        }
        std::printf("Invalid argument to init instance in Client\n");
        std::fflush(stdout);
    }

    static void onDrain(uv_async_t* handle)
    {
        auto* self = static_cast<Impl*>(handle->data);
        if (self->closing || self->state.load() == status(Status::ConnectFailed))
            return;
        while (SendSlot* slot = self->queue.takeNext())
        {
            self->wroteSinceTick = true;
            slot->request.data = self;
            uv_buf_t buffer =
                uv_buf_init(const_cast<char*>(slot->data()), static_cast<unsigned>(slot->count));
            if (uv_write(&slot->request, reinterpret_cast<uv_stream_t*>(&self->tcp), &buffer, 1,
                         &Impl::onWrite) != 0)
            {
                self->queue.markTaken(slot);
                self->pending.fetch_sub(1);
            }
        }
    }

    static void onWrite(uv_write_t* request, int result)
    {
        auto* self = static_cast<Impl*>(request->data);
        // The request is the first member of its slot.
        auto* slot = reinterpret_cast<SendSlot*>(request);
        if (result != UV_ECANCELED)
        {
            if (result < 0)
            {
                std::printf("%s, Write failed\n", uv_strerror(result));
                std::fflush(stdout);
            }
            self->queue.markTaken(slot);
            self->callbacks.onWritten();
        }
        else
        {
            self->queue.markTaken(slot);
        }
        self->pending.fetch_sub(1);
    }

    // Closes both handles; byServer when the server ended the link (onClosed is then called here).
    void close(bool byServer)
    {
        if (closing)
            return;
        closing = true;
        closedByServer = byServer;
        state = status(Status::Stopping);
        tellStateChanged();
        asyncReady = false;
        if (tcpOpen)
        {
            uv_read_stop(reinterpret_cast<uv_stream_t*>(&tcp));
            ++openHandles;
            uv_close(reinterpret_cast<uv_handle_t*>(&tcp), &Impl::onHandleClosed);
        }
        if (asyncOpen)
        {
            ++openHandles;
            uv_close(reinterpret_cast<uv_handle_t*>(&async), &Impl::onHandleClosed);
        }
        if (timerOpen)
        {
            ++openHandles;
            uv_close(reinterpret_cast<uv_handle_t*>(&keepAliveTimer), &Impl::onHandleClosed);
        }
        if (openHandles == 0)
            finishClose();
    }

    static void onHandleClosed(uv_handle_t* handle)
    {
        auto* self = static_cast<Impl*>(handle->data);
        if (--self->openHandles == 0)
            self->finishClose();
    }

    void finishClose()
    {
        state = status(Status::ClientInitial);
        if (closedByServer.load())
            callbacks.onClosed();
        closed = true;
    }

    Callbacks callbacks;
    ClientLoop* loop = nullptr;
    sockaddr_in address{};
    const std::uint16_t uiKind;
    std::atomic<int> index;
    std::atomic<int> state{status(Status::ClientInitial)};
    std::atomic<bool> refused{false}; // the server answered that the index names no instance
    bool connectPosted = false;
    std::mutex waitMutex;
    std::condition_variable stateChanged;

    // Owned by the loop thread once the connect task has run.
    uv_connect_t connectRequest{};
    uv_tcp_t tcp{};
    uv_async_t async{};
    uv_timer_t keepAliveTimer{};
    bool tcpOpen = false;
    bool asyncOpen = false;
    bool timerOpen = false;
    bool wroteSinceTick = false;
    bool closing = false;
    int openHandles = 0;
    bool readingRecords = false;
    char readBuffer[4096];
    char reply[kReplyBytes];
    std::size_t replyLength = 0;
    std::uint8_t record[Message::kSize];
    std::size_t recordLength = 0;
    std::unique_ptr<char[]> text;
    std::size_t textExpected = 0;
    std::size_t textReceived = 0;

    std::atomic<bool> asyncReady{false}; // the async handle may be signalled
    std::atomic<bool> closed{false};
    std::atomic<bool> closeTaskDone{false};
    std::atomic<bool> closedByServer{false};
    std::atomic<int> pending{0};
    SendQueue queue;
};

Client::Client(const char* host, std::uint16_t port, const Callbacks& callbacks, std::uint16_t uiKind,
               int index)
    : impl(std::make_unique<Impl>(host, port, callbacks, uiKind, index))
{
}

Client::~Client() = default;

int Client::getStatus()
{
    return impl->getStatus();
}

int Client::registerInstance()
{
    if (impl->getStatus() != status(Status::Connected))
        return status(Status::NotInitialised);
    // The send's own result: a refused request is not reported as done.
    return impl->sendProperty(kRegister, 0.0);
}

int Client::sendProperty(std::uint16_t propertyId, double value)
{
    return impl->sendProperty(propertyId, value);
}

int Client::sendString(const char* text)
{
    return impl->sendString(text);
}

std::uint16_t Client::getIndex()
{
    return impl->getIndex();
}

} // namespace QLN::UI
