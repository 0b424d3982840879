/*
 * Serves TCP clients from one libuv loop on a thread of its own, with connections drawn from a
 * fixed pool. start() opens the listening socket, launches the thread and writes the server's
 * address to a file; the destructor removes that file, wakes the loop so that it closes its
 * handles, and joins the thread. Bytes read go to the connection's current handler, and replies
 * come back through send(), which only queues them in chunks. The queued chunks reach the socket
 * around the loop's poll or at a shutdown. A connection is closed in two stages: closeConnection()
 * marks it unusable, and onClosed() returns it to the pool later.
 */
#include "ServerCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/ConsoleOutput.h"

#ifndef OMBRA_UI_SHARE_DIR
#define OMBRA_UI_SHARE_DIR "/usr/local/share"
#endif

namespace QLN::UI
{

namespace
{

// Valid only for accepted sockets, whose data acceptOne() sets. The listening handle keeps the
// server in the same field, so it must not be passed here.
Connection* connectionOf(uv_handle_t* handle)
{
    return static_cast<Connection*>(handle->data);
}

// Works for any handle on the loop, because startOn() stores the server in loop.data before it
// creates the first handle.
ServerCore* serverOf(uv_handle_t* handle)
{
    return static_cast<ServerCore*>(handle->loop->data);
}

} // namespace

// COMMONPROGRAMFILES wins outright, without a check that the folder exists. Otherwise the per-user
// and shared folders are compared on disk.
std::string defaultUiRoot()
{
    static const std::string folder = "/Ombra Sonodesk/UI";
    const char* common = std::getenv("COMMONPROGRAMFILES");
    if (common != nullptr && *common != 0)
        return common + folder;
    // The per-user data folder, where the plug-ins' install step puts the pages; else the installation's
    // share folder; with neither there, the per-user one (the missing page names it).
    const char* data = std::getenv("XDG_DATA_HOME");
    // Stays empty when XDG_DATA_HOME is not an absolute path and HOME is unset or empty; a
    // relative XDG_DATA_HOME is passed over in favour of HOME.
    std::string user;
    if (data != nullptr && *data == '/')
        user = data + folder;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        user = std::string(home) + "/.local/share" + folder;
    struct stat info
    {
    };
    auto isFolder = [&info](const std::string& path)
    { return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode); };
    const std::string shared = OMBRA_UI_SHARE_DIR + folder;
    // With HOME=/home/a and neither folder present, the result is /home/a/.local/share/Ombra
    // Sonodesk/UI. The shared folder is returned when it alone exists, or when there is no
    // per-user path to name.
    if (isFolder(user) || !isFolder(shared))
        return user.empty() ? shared : user;
    return shared;
}

// Builds one folder per effective user: TMPDIR="/var/tmp//" and user id 1000 give
// "/var/tmp/ombra-1000". The loop stops at one character, so a bare "/" is not emptied.
std::string defaultAddressFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/ombra-" + std::to_string(::geteuid());
}

std::string defaultAddressFilePath()
{
    return defaultAddressFolder() + "/ombra_serveraddress";
}

// Returns a descriptor that the caller must close, or -1. The checks run on the opened descriptor,
// so the folder examined is the one used afterwards even if the path is changed meanwhile. Mode
// 0755 passes, 0775 does not, and a link as the last path component is refused by O_NOFOLLOW.
int openPrivateFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info
    {
    };
    // Another user could read a file we put in a folder of theirs, or replace it at any time.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes the text to a temporary file in the same folder and renames it into place, so a reader
// sees either the old contents or the complete new ones. On failure the old file is left as it
// was.
bool replaceFileContents(int folder, const std::string& name, const std::string& text)
{
    // A fresh file (created exclusively, so never through a link) renamed over the old name: a link planted
    // at the name is replaced, not followed.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    int fd = -1;
    // Only a name that already exists is worth another try, and each try takes the next serial
    // number. Any other error would just repeat, so it ends the attempt at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = name + "." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t written = 0;
    // write() may take only part of the text, so the loop continues from what was accepted. An
    // interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
    // spinning.
    while (ok && written < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // close() stands first in the expression so that it runs even when writing has failed. Its own
    // error also stops the rename.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(folder, temporary.c_str(), 0);
    return ok;
}

// The router is built from options, not from the moved-from parameter, so options must stay
// declared before router in the class.
ServerCore::ServerCore(ServerOptions options_, std::string host_)
    : options(std::move(options_)), host(std::move(host_)),
      connections(std::make_unique<FreeListPool<Connection, kConnections>>([](Connection&) {})),
      router(*this, options.uiRoot.empty() ? defaultUiRoot() : options.uiRoot,
             options.log ? options.log : Router::Log(Platform::printWithoutBlocking))
{
    if (options.addressFilePath.empty())
    {
        options.addressFilePath = defaultAddressFilePath();
        defaultAddressFolderUsed = true;
    }
    if (!options.log)
        options.log = Platform::printWithoutBlocking;
    // Room for one entry per pool place is set aside here, so pushes up to that number do not
    // allocate on the loop thread.
    dirtyConnections.reserve(kConnections);
    evictionCandidates.reserve(kConnections);
}

// Called both by the thread that runs start() and by the loop thread when a write fails, so the
// log function has to cope with either.
void ServerCore::print(const std::string& text) const
{
    options.log(text);
}

// Port 0 asks the system for a free port, so a taken preferred port does not stop the server. If
// both attempts fail, status holds the reason for the second.
void ServerCore::start()
{
    startOn(options.preferredPort);
    if (status.load() != Status::Running)
        startOn(0);
}

// Every handle opened so far must already have been passed to uv_close, or uv_run could wait on it
// forever. Clearing the flag keeps the destructor from closing the loop a second time.
void ServerCore::closeLoopAfterFailure()
{
    // Let the loop finish closing what was opened, so that the next attempt starts from a clean loop.
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
    loopInitialised = false;
}

// Reports its outcome through status: on success it returns with the loop thread running, on
// failure with the loop closed again so that it can be called once more.
void ServerCore::startOn(std::uint16_t p)
{
    port = p;
    status.exchange(Status::Starting);

    if (uv_loop_init(&loop) != 0)
    {
        status.exchange(Status::TcpInitFailed);
        return;
    }
    loopInitialised = true;
    loop.data = this;

    sockaddr_in address{};
    if (uv_ip4_addr(host.c_str(), p, &address) != 0)
    {
        status.exchange(Status::AddressFailed);
        closeLoopAfterFailure();
        return;
    }
    if (uv_tcp_init(&loop, &listenHandle) != 0)
    {
        status.exchange(Status::TcpInitFailed);
        closeLoopAfterFailure();
        return;
    }
    // onConnection() reads the server from this field.
    listenHandle.data = this;
    if (uv_tcp_bind(&listenHandle, reinterpret_cast<const sockaddr*>(&address), 0) != 0)
    {
        status.exchange(Status::BindFailed);
        uv_close(reinterpret_cast<uv_handle_t*>(&listenHandle), nullptr);
        closeLoopAfterFailure();
        return;
    }
    // On Unix, libuv may hold back an address-in-use error from the bind and report it here, so a
    // taken port can show up as ListenFailed.
    if (uv_listen(reinterpret_cast<uv_stream_t*>(&listenHandle), kBacklog, &ServerCore::onConnection) != 0)
    {
        status.exchange(Status::ListenFailed);
        uv_close(reinterpret_cast<uv_handle_t*>(&listenHandle), nullptr);
        closeLoopAfterFailure();
        return;
    }

    // When p is 0 the real port is known only after binding, and the router needs it for its
    // address. sin_port is in network byte order, hence ntohs.
    sockaddr_storage bound{};
    int length = sizeof(bound);
    if (uv_tcp_getsockname(&listenHandle, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    router.setAddress(port);

    uv_async_init(&loop, &wakeHandle, &ServerCore::onWake);
    uv_check_init(&loop, &flushCheck);
    uv_check_start(&flushCheck, &ServerCore::onFlush);
    uv_prepare_init(&loop, &flushPrepare);
    uv_prepare_start(&flushPrepare, &ServerCore::onFlushBeforePoll);
    uv_timer_init(&loop, &requestTimer);
    // The tick must be fine enough for the shorter deadline, where a third of the idle time is the
    // moment a ping falls due. Time-outs of 100 and 90 ms give min(100, 30) = 30 ms; 5000 and
    // 60000 give 5000, cut to 250. The lower bound of 1 matters because a repeat of 0 would make
    // the timer fire only once.
    const auto tick = static_cast<std::uint64_t>(
        std::clamp(std::min(options.requestTimeoutMs, options.idleTimeoutMs / 3), 1, 250));
    uv_timer_start(&requestTimer, &ServerCore::onRequestTimer, tick, tick);

    try
    {
        // All handles are set up before this point because libuv loops are not thread-safe. From
        // here on the loop belongs to the new thread, and other threads may only use
        // uv_async_send.
        loopThread = std::thread(
            [this]
            {
                // A client that goes away while the server writes to it must not end the host: the writes
                // of this thread report EPIPE instead of raising SIGPIPE (the process's disposition is left
                // as the host set it).
                sigset_t pipeOnly;
                sigemptyset(&pipeOnly);
                sigaddset(&pipeOnly, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
                status.exchange(Status::Running);
                uv_run(&loop, UV_RUN_DEFAULT);
            });
    }
    catch (...)
    {
        // No thread was created, so the calling thread may still touch the loop and close its
        // handles itself.
        status.exchange(Status::TcpInitFailed);
        uv_walk(
            &loop, [](uv_handle_t* handle, void*) { uv_close(handle, nullptr); }, nullptr);
        closeLoopAfterFailure();
        return;
    }
    // start() looks at status as soon as this method returns; without the wait it could still read
    // Starting and try to open a second server.
    while (status.load() != Status::Running)
        std::this_thread::yield();

    writeAddressFile();
    print("UIServer started on " + router.getAddress() + "\n");
}

// A failure here is only logged, and the server keeps running. The path is split at its last
// slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" alone gives "." and "b".
void ServerCore::writeAddressFile()
{
    const std::string& path = options.addressFilePath;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The default folder is ours to make; a folder that another user made or may write is never used.
    if (defaultAddressFolderUsed)
        ::mkdir(folderPath.c_str(), 0700);
    // The result of mkdir is not looked at, since the folder often exists already; this check
    // decides. It applies to a configured path too, so a folder writable by everyone is refused.
    const int folder = openPrivateFolder(folderPath);
    const bool written =
        folder >= 0 && !name.empty() && replaceFileContents(folder, name, router.getAddress());
    struct stat info
    {
    };
    // The device and inode are remembered so that removeAddressFile() can later tell this file
    // from another one under the same name.
    if (written && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    {
        addressFileWritten = true;
        addressFileDevice = info.st_dev;
        addressFileInode = info.st_ino;
    }
    if (folder >= 0)
        ::close(folder);
    if (!written)
        print("Failed to create ui server address tmp file\n");
}

void ServerCore::removeAddressFile()
{
    // Another server may have written its own address since: that file stays.
    struct stat info
    {
    };
    // A server that replaces the file renames a new one into place, which has a different inode,
    // so the comparison fails and nothing is deleted. lstat examines the name itself rather than a
    // link's target.
    if (addressFileWritten && ::lstat(options.addressFilePath.c_str(), &info) == 0 &&
        info.st_dev == addressFileDevice && info.st_ino == addressFileInode)
        ::unlink(options.addressFilePath.c_str());
    addressFileWritten = false;
}

// Must not run on the loop thread, because join() would then wait for itself.
ServerCore::~ServerCore()
{
    // The file goes while the port is still ours, so it never names a port nobody serves.
    removeAddressFile();
    // Set before the wake-up, so that onClosed() does not accept a waiting client while the loop
    // is being emptied.
    status.exchange(Status::Stopping);
    if (loopThread.joinable())
    {
        uv_async_send(&wakeHandle);
        loopThread.join();
    }
    if (loopInitialised)
    {
        // uv_loop_close refuses while handles are still open; another run lets their close
        // callbacks finish first.
        if (uv_loop_close(&loop) != 0)
        {
            uv_run(&loop, UV_RUN_DEFAULT);
            uv_loop_close(&loop);
        }
    }
}

void ServerCore::onWake(uv_async_t* handle)
{
    // Destruction: close every handle, accepted connections included (their clients see the end of the
    // stream); the loop returns once they are all closed.
    uv_walk(
        handle->loop,
        [](uv_handle_t* h, void* context)
        {
            auto* self = static_cast<ServerCore*>(context);
            // Closing a handle twice is an error in libuv, and some connections may already be on
            // their way out.
            if (uv_is_closing(h))
                return;
            // Whatever is not in this list is treated as a connection's socket. A new handle added
            // to the server must be added here as well, or its data would be cast to a Connection.
            const bool own = h == reinterpret_cast<uv_handle_t*>(&self->listenHandle) ||
                             h == reinterpret_cast<uv_handle_t*>(&self->wakeHandle) ||
                             h == reinterpret_cast<uv_handle_t*>(&self->flushCheck) ||
                             h == reinterpret_cast<uv_handle_t*>(&self->flushPrepare) ||
                             h == reinterpret_cast<uv_handle_t*>(&self->requestTimer);
            if (own)
                uv_close(h, nullptr);
            else
                self->closeConnection(connectionOf(h));
        },
        serverOf(reinterpret_cast<uv_handle_t*>(handle)));
}

void ServerCore::onConnection(uv_stream_t* server, int result)
{
    if (result != 0)
        return;
    static_cast<ServerCore*>(server->data)->acceptOne();
}

// Also called from onClosed() for a client that found the pool full, so it must not assume that it
// runs inside the listening callback.
void ServerCore::acceptOne()
{
    Connection* connection = connections->acquire();
    if (connection == nullptr)
    {
        // libuv holds the accepted socket until uv_accept is called; the next released connection takes it.
        acceptPending = true;
        return;
    }
    // Pool objects are reused, so the previous client's state has to go before the handle is
    // initialised and the router installs its first handler.
    connection->reset();
    uv_tcp_init(&loop, &connection->tcp);
    connection->tcp.data = connection;
    connection->shutdownRequest.data = this;
    router.attach(connection);

    auto* stream = reinterpret_cast<uv_stream_t*>(&connection->tcp);
    if (uv_accept(reinterpret_cast<uv_stream_t*>(&listenHandle), stream) != 0)
    {
        // The place goes back to the pool through onClosed(), as libuv still uses the handle until
        // then.
        uv_close(reinterpret_cast<uv_handle_t*>(&connection->tcp), &ServerCore::onClosed);
        return;
    }
    connection->open = true;
    connection->acceptedAtNs = Platform::monotonicNanoseconds();
    connection->lastActiveNs = connection->acceptedAtNs;
    // Turns off the delay that TCP applies to small writes, as flush() already groups what is
    // sent.
    uv_tcp_nodelay(&connection->tcp, 1);
    if (uv_read_start(stream, &ServerCore::onAlloc, &ServerCore::onRead) != 0)
    {
        closeConnection(connection);
        return;
    }
    limitUnregistered(connection->acceptedAtNs);
}

// Counts open connections that are not listening, which is what registered means here, and closes
// the oldest beyond the limit. The count includes those still in their grace period, although they
// cannot be chosen.
void ServerCore::limitUnregistered(std::int64_t now)
{
    // Clients that hold connections without ever registering would otherwise keep pages and plug-ins out
    // until the request time-out, and could start over at once; beyond the limit the oldest of them go. A
    // connection gets a moment to send its request first: a burst of clients is accepted before any of them
    // has been read.
    const std::int64_t graceLimit = now - kUnregisteredGraceNs;
    std::size_t count = 0;
    std::vector<Connection*>& candidates = evictionCandidates;
    candidates.clear();
    for (std::size_t i = 0; i < kConnections; ++i)
    {
        Connection& c = (*connections)[i];
        if (!c.open || c.listening)
            continue;
        ++count;
        if (c.acceptedAtNs < graceLimit)
            candidates.push_back(&c);
    }
    if (count <= kMaxUnregistered)
        return;
    // With 5 over the limit but only 3 past the grace period, 3 are closed; with 2 over and 10
    // candidates, only the 2 oldest. The partial sort orders just that many at the front.
    const std::size_t excess = std::min(count - kMaxUnregistered, candidates.size());
    std::partial_sort(
        candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(excess), candidates.end(),
        [](const Connection* a, const Connection* b) { return a->acceptedAtNs < b->acceptedAtNs; });
    for (std::size_t i = 0; i < excess; ++i)
        closeConnection(candidates[i]);
}

void ServerCore::onRequestTimer(uv_timer_t* handle)
{
    serverOf(reinterpret_cast<uv_handle_t*>(handle))->closeIdleConnections();
}

void ServerCore::closeIdleConnections()
{
    // Connections that never register, and registered links that have gone silent, would otherwise hold
    // their pool places for good.
    const std::int64_t now = Platform::monotonicNanoseconds();
    // The lower bounds keep both limits positive, and 3 ms for idling keeps a third of it at 1 ms
    // or more.
    const std::int64_t requestLimit =
        now - static_cast<std::int64_t>(std::max(options.requestTimeoutMs, 1)) * 1'000'000;
    const std::int64_t idleLimitNs =
        static_cast<std::int64_t>(std::max(options.idleTimeoutMs, 3)) * 1'000'000;
    limitUnregistered(now);
    for (std::size_t i = 0; i < kConnections; ++i)
    {
        Connection& connection = (*connections)[i];
        if (!connection.open)
            continue;
        // onRead() only sets a flag, and the time is noted here, so activity is dated to the tick
        // that notices it. Clearing pinged allows a new ping in the next silent period.
        if (connection.active)
        {
            connection.active = false;
            connection.pinged = false;
            connection.lastActiveNs = now;
        }
        if (!connection.listening)
        {
            // Measured from acceptance, not from the last activity, so a client cannot stay
            // unregistered by sending a little data now and then.
            if (connection.acceptedAtNs < requestLimit)
                closeConnection(&connection);
            continue;
        }
        // With an idle limit of 30 s, a silent WebSocket is pinged once after 10 s and closed
        // after 30 s unless something arrives. A raw link gets no ping and has to send data of its
        // own.
        const std::int64_t idle = now - connection.lastActiveNs;
        if (idle > idleLimitNs)
        {
            closeConnection(&connection);
        }
        else if (connection.webSocket && !connection.pinged && idle > idleLimitNs / 3)
        {
            // A browser answers a ping by itself: a page that is still there stays connected.
            static const std::uint8_t ping[2] = {0x89, 0x00};
            connection.pinged = true;
            send(&connection, ping, sizeof(ping));
        }
    }
}

// Data is read straight into the connection's own storage. An empty target makes libuv report an
// error to onRead(), which then closes the connection.
void ServerCore::onAlloc(uv_handle_t* handle, std::size_t, uv_buf_t* buffer)
{
    const auto [base, length] = connectionOf(handle)->readTarget();
    buffer->base = reinterpret_cast<char*>(base);
    buffer->len = length;
}

void ServerCore::onRead(uv_stream_t* stream, ssize_t count, const uv_buf_t*)
{
    auto* handle = reinterpret_cast<uv_handle_t*>(stream);
    Connection* connection = connectionOf(handle);
    ServerCore* self = serverOf(handle);
    if (count < 0)
    {
        // End of stream: a graceful shutdown; any other read error closes the connection at once.
        if (count == UV_EOF)
            self->shutdownConnection(connection);
        else
            self->closeConnection(connection);
        return;
    }
    connection->active = true;
    // A count of zero means that nothing was available, not the end of the stream. The handler
    // runs only once completeRead() returns true.
    if (count == 0 || !connection->completeRead(static_cast<std::uint64_t>(count)))
        return;
    // The handler may replace itself; call a copy.
    const Connection::Handler handler = connection->onData;
    if (handler)
        handler(connection, static_cast<std::uint64_t>(count));
}

// Copies the bytes into the connection's chain of chunks, so the caller may reuse its memory at
// once. Nothing is written until flush(), and data for a closed or ending connection is dropped
// silently.
void ServerCore::send(Connection* connection, const std::uint8_t* bytes, std::size_t count)
{
    if (!connection->open || connection->shuttingDown || count == 0)
        return;
    // This counts bytes already handed to libuv, not those still waiting in the chain.
    if (uv_stream_get_write_queue_size(reinterpret_cast<uv_stream_t*>(&connection->tcp)) > kMaxQueuedBytes)
    {
        // The client stopped reading: cut it off instead of buffering without bound.
        closeConnection(connection);
        return;
    }
    while (count > 0)
    {
        // The last chunk is filled before a new one is taken: with 100 bytes free in it, a send of
        // 250 puts 100 there and the rest in further chunks.
        WriteBuffer* buffer = connection->pendingTail;
        if (buffer == nullptr || buffer->length == WriteBuffer::kPayloadSize)
        {
            buffer = connection->writeBuffers.acquire();
            if (buffer == nullptr)
            {
                // With the pool used up, a heap buffer stands in. Its null owner tells recycle()
                // to delete it, and request.data lets onWrite() find it. Buffers from the pool
                // must arrive with both fields already set.
                buffer = new WriteBuffer();
                buffer->owner = nullptr;
                buffer->request.data = buffer;
            }
            buffer->length = 0;
            buffer->next = nullptr;
            if (connection->pendingTail != nullptr)
                connection->pendingTail->next = buffer;
            else
                connection->pendingHead = buffer;
            connection->pendingTail = buffer;
        }
        const std::size_t chunk = std::min<std::size_t>(count, WriteBuffer::kPayloadSize - buffer->length);
        std::memcpy(buffer->payload + buffer->length, bytes, chunk);
        buffer->length += static_cast<std::uint32_t>(chunk);
        bytes += chunk;
        count -= chunk;
    }
    // The flag keeps a connection from being listed again for each send before the next flush.
    if (!connection->dirty)
    {
        connection->dirty = true;
        dirtyConnections.push_back(connection);
    }
}

void ServerCore::flushAll()
{
    // An entry whose connection was closed or shut down since then finds an empty chain, so
    // flushing it does nothing.
    for (std::size_t i = 0; i < dirtyConnections.size(); ++i)
        flush(dirtyConnections[i]);
    dirtyConnections.clear();
}

// Runs right after the poll, so replies queued by read callbacks leave in the same round.
void ServerCore::onFlush(uv_check_t* handle)
{
    serverOf(reinterpret_cast<uv_handle_t*>(handle))->flushAll();
}

// Timers run before the poll, and so may what close callbacks queued in the round before. Without
// this flush, a ping could sit in the chain while the loop sleeps.
void ServerCore::onFlushBeforePoll(uv_prepare_t* handle)
{
    serverOf(reinterpret_cast<uv_handle_t*>(handle))->flushAll();
}

// Takes the whole chain off the connection, then issues one write per chunk; libuv keeps their
// order. An accepted chunk must stay untouched until onWrite() gets it back.
void ServerCore::flush(Connection* connection)
{
    connection->dirty = false;
    WriteBuffer* buffer = connection->pendingHead;
    connection->pendingHead = connection->pendingTail = nullptr;
    auto* stream = reinterpret_cast<uv_stream_t*>(&connection->tcp);
    while (buffer != nullptr)
    {
        WriteBuffer* next = buffer->next;
        buffer->next = nullptr;
        const uv_buf_t chunk = uv_buf_init(reinterpret_cast<char*>(buffer->payload), buffer->length);
        // When uv_write fails at once its callback is not called, so the chunk is recycled here.
        if (!connection->open || uv_write(&buffer->request, stream, &chunk, 1, &ServerCore::onWrite) != 0)
        {
            recycle(buffer);
            if (connection->open)
            {
                // The peer is gone: drop the rest and close.
                print("Error writing \n");
                // The chain is already detached from the connection, so closeConnection() would
                // not find these chunks.
                while (next != nullptr)
                {
                    WriteBuffer* after = next->next;
                    recycle(next);
                    next = after;
                }
                closeConnection(connection);
                return;
            }
        }
        buffer = next;
    }
}

void ServerCore::recycle(WriteBuffer* buffer)
{
    if (buffer->owner != nullptr)
        buffer->owner->writeBuffers.release(buffer);
    else
        delete buffer;
}

void ServerCore::onWrite(uv_write_t* request, int result)
{
    auto* buffer = static_cast<WriteBuffer*>(request->data);
    // Read before recycling, because the request lives inside the buffer and may be freed with it.
    auto* handle = reinterpret_cast<uv_handle_t*>(request->handle);
    ServerCore* self = serverOf(handle);
    self->recycle(buffer);
    // Cancelled writes are the result of our own close and need no further action.
    if (result != 0 && result != UV_ECANCELED)
    {
        // A failed write (the peer closed or reset the connection) ends the connection.
        Connection* connection = connectionOf(handle);
        if (connection->open)
            self->print("Error writing \n");
        self->closeConnection(connection);
    }
}

// Ends a connection after its queued data: reading stops, and the close follows in onShutdown().
// Partly received input is discarded in every case, and a repeated call does no more than that.
void ServerCore::shutdownConnection(Connection* connection)
{
    connection->expectedLength = 0;
    connection->receivedLength = 0;
    connection->blob.reset();
    if (!connection->open || connection->shuttingDown)
        return;
    connection->shuttingDown = true;
    // uv_shutdown waits only for writes already issued, so the chain must be handed over first.
    // send() refuses new data from here on, but flush() does not look at shuttingDown.
    flush(connection);
    auto* stream = reinterpret_cast<uv_stream_t*>(&connection->tcp);
    uv_read_stop(stream);
    if (uv_shutdown(&connection->shutdownRequest, stream, &ServerCore::onShutdown) != 0)
        closeConnection(connection);
}

// The result is ignored, since the connection is closed whether or not the shutdown succeeded.
void ServerCore::onShutdown(uv_shutdown_t* request, int)
{
    auto* handle = reinterpret_cast<uv_handle_t*>(request->handle);
    serverOf(handle)->closeConnection(connectionOf(handle));
}

// May be called repeatedly, as a handle that is already closing is left alone. The object stays in
// use by libuv until onClosed(), so it must not be released here.
void ServerCore::closeConnection(Connection* connection)
{
    auto* handle = reinterpret_cast<uv_handle_t*>(&connection->tcp);
    if (uv_is_closing(handle))
        return;
    connection->open = false;
    // Chunks not yet handed to the socket are dropped; those in flight come back cancelled.
    WriteBuffer* buffer = connection->pendingHead;
    connection->pendingHead = connection->pendingTail = nullptr;
    while (buffer != nullptr)
    {
        WriteBuffer* next = buffer->next;
        recycle(buffer);
        buffer = next;
    }
    uv_close(handle, &ServerCore::onClosed);
}

void ServerCore::onClosed(uv_handle_t* handle)
{
    Connection* connection = connectionOf(handle);
    ServerCore* self = serverOf(handle);
    // The listeners must go before the release; otherwise the next client given this object could
    // receive messages meant for the old one.
    self->router.connectionClosed(connection);
    connection->blob.reset();
    connection->open = false;
    connection->dirty = false;
    self->connections->release(connection);
    // The flag is cleared first because acceptOne() sets it again if no place is free. During a
    // stop, a newly accepted socket would keep the loop from ending.
    if (self->acceptPending && self->status.load() != Status::Stopping)
    {
        self->acceptPending = false;
        self->acceptOne();
    }
}

} // namespace QLN::UI
