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
    /** At most this many open connections hold no listener registration (requests under way, pages being
     *  sent, refused upgrades) for longer than a moment; beyond it the oldest of them are closed. */
    static constexpr std::size_t kMaxUnregistered = 32;
    /** How long a fresh connection may hold no registration before that limit applies to it. */
    static constexpr std::int64_t kUnregisteredGraceNs = 500'000'000;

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
    void limitUnregistered(std::int64_t nowNs);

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
    std::vector<Connection*> evictionCandidates;
    std::thread loopThread;
    // The address file as this server wrote it, to remove it only while it is still that file.
    bool addressFileWritten = false;
    bool defaultAddressFolderUsed = false;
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
/** The folder of this user's server-address file: "$TMPDIR/ombra-<uid>" ("/tmp" when TMPDIR is not set), made
 *  with mode 0700 by the server that writes the file. */
std::string defaultAddressFolder();
/** defaultAddressFolder() + "/ombra_serveraddress". */
std::string defaultAddressFilePath();
/** Opens a folder that only this user may change (ours, not writable by group or others), without following
 *  a link at its last component: its descriptor, or -1. */
int openPrivateFolder(const std::string& folder);
/** Replaces the file name in the folder with text (mode 0600) without following a link planted there. */
bool replaceFileContents(int folder, const std::string& name, const std::string& text);

} // namespace QLN::UI
