#pragma once

#include "Connection.h"
#include "Router.h"
#include "pluginshell/ChangeRecorder.h"
#include "pluginshell/ServerOptions.h"
#include "pluginshell/UIStatus.h"

#include <sys/types.h>
#include <uv.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QLN::UI
{

/**
 * The socket side of the UI server: the libuv loop on its own thread, the listening socket, the pool of
 * connections, reads and writes. The protocol lives in Router.
 */
class ServerCore final : public Transport
{
  public:
    static constexpr std::size_t kConnections = 256;
    static constexpr int kBacklog = 256;
    /** A connection with more than this many bytes waiting in its socket queue is cut off. */
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

    /** host is always "127.0.0.1" in the product; tests pass other texts to make a start fail. */
    explicit ServerCore(ServerOptions options, std::string host = "127.0.0.1");
    ~ServerCore() override;

    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    /** Starts on the preferred port, else on a port the system chooses. */
    void start();

    Status getStatus() const noexcept { return status.load(); }
    std::uint16_t getPort() const noexcept { return port; }

    void send(Connection* connection, const std::uint8_t* bytes, std::size_t count) override;
    void shutdownConnection(Connection* connection) override;

  private:
    void startOn(std::uint16_t port);
    void closeLoopAfterFailure();
    void writeAddressFile();
    void removeAddressFile();
    void print(const std::string& text) const;
    void closeIdleConnections();

    void acceptOne();
    void closeConnection(Connection* connection);
    void flushAll();
    void flush(Connection* connection);
    void recycle(WriteBuffer* buffer);

    static void onConnection(uv_stream_t* server, int status);
    static void onAlloc(uv_handle_t* handle, std::size_t suggested, uv_buf_t* buffer);
    static void onRead(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer);
    static void onWrite(uv_write_t* request, int status);
    static void onShutdown(uv_shutdown_t* request, int status);
    static void onClosed(uv_handle_t* handle);
    static void onWake(uv_async_t* handle);
    static void onFlush(uv_check_t* handle);
    static void onFlushBeforePoll(uv_prepare_t* handle);
    static void onRequestTimer(uv_timer_t* handle);

    ServerOptions options;
    std::string host;
    std::uint16_t port = 0;
    std::atomic<Status> status{Status::ServerInitial};
    uv_loop_t loop{};
    uv_tcp_t listenHandle{};
    uv_async_t wakeHandle{};
    uv_check_t flushCheck{};
    uv_prepare_t flushPrepare{};
    uv_timer_t requestTimer{};
    bool loopInitialised = false;
    bool acceptPending = false;
    std::unique_ptr<FreeListPool<Connection, kConnections>> connections;
    std::vector<Connection*> dirtyConnections;
    std::thread loopThread;
    // The address file as this server wrote it, to remove it only while it is still that file.
    bool addressFileWritten = false;
    dev_t addressFileDevice = 0;
    ino_t addressFileInode = 0;
    Router router;
    /// Kept for the interfaces' change history; nothing in the server records into it yet.
    ChangeRecorder recorder;
};

/** The interface folder "Ombra Sonodesk/UI" in "$COMMONPROGRAMFILES" when the variable is set; else in the
   per-user data folder ("$XDG_DATA_HOME", default "~/.local/share") when it is there, else in the
   installation's share folder when that one is there, else the per-user one. */
std::string defaultUiRoot();
/** "$TMPDIR/ombra_serveraddress", or "/tmp/ombra_serveraddress" when TMPDIR is not set. */
std::string defaultAddressFilePath();
/** Replaces the file at path with text without following a link planted there; false when that fails. */
bool replaceFileContents(const std::string& path, const std::string& text);
/** Writes text to standard output without ever blocking or raising SIGPIPE: what cannot be written at once is
 *  dropped. Any thread may call it. */
void printWithoutBlocking(const std::string& text);

} // namespace QLN::UI
