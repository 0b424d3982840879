#pragma once

// Helpers of the UI server's tests and of the plug-ins' tests that talk to a UI server: temporary folders, a
// running server on a free port, blocking client sockets with time-outs, and child processes (curl, python3,
// chromium).

#include "pluginshell/UIMessage.h"
#include "pluginshell/UIServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace QLN::UI::UiTest
{

inline std::string fixtureRoot()
{
    return OMBRA_UISERVER_FIXTURES "/UI";
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/** A fresh folder under $TMPDIR (or /tmp), removed with everything in it. */
struct TempDir
{
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ombra-uiserver-XXXXXX";
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

/** Collects what the server prints, from any thread. */
struct LogCapture
{
    void operator()(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        captured += text;
        changed.notify_all();
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return captured;
    }
    /** Waits until the printed text contains needle. */
    bool waitFor(const std::string& needle, int milliseconds = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return captured.find(needle) != std::string::npos; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string captured;
};

/** A server on a port the system chooses, writing its address file into a private folder. */
struct RunningServer
{
    explicit RunningServer(std::string uiRoot = fixtureRoot(), std::uint16_t preferredPort = 0,
                           int requestTimeoutMs = ServerOptions{}.requestTimeoutMs,
                           int idleTimeoutMs = ServerOptions{}.idleTimeoutMs)
    {
        ServerOptions options;
        options.requestTimeoutMs = requestTimeoutMs;
        options.idleTimeoutMs = idleTimeoutMs;
        options.preferredPort = preferredPort;
        options.uiRoot = std::move(uiRoot);
        options.addressFilePath = folder.path + "/ombra_serveraddress";
        options.log = [this](const std::string& text) { (*log)(text); };
        server = std::make_unique<Server>(
            [this](std::uint16_t p, Status s)
            {
                port = p;
                status = s;
                ++callbacks;
            },
            options);
    }
    TempDir folder;
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
    Status status = Status::ServerInitial;
    int callbacks = 0;
};

/** A blocking IPv4 client socket with receive and send time-outs. */
class Client
{
  public:
    explicit Client(std::uint16_t port, int receiveBuffer = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        setTimeout(5000);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void setTimeout(int milliseconds)
    {
        timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }

    bool send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }
    bool send(const void* data, std::size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendMessage(std::uint16_t kind, std::uint16_t index, std::uint16_t id, double value)
    {
        std::uint8_t record[Message::kSize];
        Message{kind, index, id, value}.toBytes(record);
        return send(record, sizeof(record));
    }

    /** Exactly count bytes, or nothing when the time-out or the end of the stream comes first. */
    std::optional<std::string> receive(std::size_t count)
    {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        while (got < count)
        {
            const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
            if (n <= 0)
                return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        return bytes;
    }

    std::optional<Message> receiveMessage()
    {
        auto bytes = receive(Message::kSize);
        if (!bytes)
            return std::nullopt;
        return Message::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes->data()));
    }

    /** Bytes up to and including the first empty line. */
    std::optional<std::string> receiveHeader()
    {
        std::string text;
        char c;
        while (text.size() < 4096)
        {
            if (::recv(fd, &c, 1, 0) != 1)
                return std::nullopt;
            text.push_back(c);
            if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0)
                return text;
        }
        return std::nullopt;
    }

    /** True when nothing arrives within the time (the connection may stay open). */
    bool silentFor(int milliseconds)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) == 0;
    }

    /** Reads and drops everything until the peer ends the stream; true when it did within the time-out. */
    bool drainToEnd(std::size_t* total = nullptr)
    {
        char buffer[65536];
        std::size_t sum = 0;
        for (;;)
        {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
            {
                if (total)
                    *total = sum;
                return true;
            }
            if (n < 0)
                return false;
            sum += static_cast<std::size_t>(n);
        }
    }

    int fd = -1;
    bool connected = false;
};

inline std::string rawRequest(int kind, int index)
{
    return "GET /register/cpp?ui=" + std::to_string(kind) + "&idx=" + std::to_string(index) +
           " HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n";
}

inline std::string rawAccepted(int index)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: CPP Accept Protocol\r\nInstance: " +
           std::to_string(index) + "\r\n\r\n";
}

inline const std::string kRawNoState = "HTTP/1.1 101\r\nInstance: ErrorNoState\r\n\r\n";

inline std::string record(std::uint16_t kind, std::uint16_t index, std::uint16_t id, double value)
{
    std::string bytes(Message::kSize, '\0');
    Message{kind, index, id, value}.toBytes(reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

/** Default values of a fresh controller instance, ids 5 to 25, as the protocol documents them. */
inline std::vector<double> controllerDefaults()
{
    return {12, 20, 18, 0, 0.8, 0, 0, 0, 0, 90, -1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 25};
}

struct ProcessResult
{
    int exitCode = -1;
    std::string output;
};

/** Runs argv with its standard output captured (standard error goes to ours); killed after the time-out. */
inline ProcessResult runProcess(const std::vector<std::string>& argv, int timeoutMs = 30000)
{
    ProcessResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0)
    {
        ::close(pipeFds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;)
    {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0)
        {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool programExists(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

/** Whether Debian's python3 can import websockets. */
inline bool pythonWebsocketsInstalled()
{
    return programExists("/usr/bin/python3") &&
           runProcess({"/usr/bin/python3", "-c", "import websockets"}).exitCode == 0;
}

/** Runs one of the Python WebSocket checks (scripts/ of the test support) against a server's port. */
inline ProcessResult runWebsocketsCheck(const std::string& script, std::uint16_t port)
{
    return runProcess(
        {"/usr/bin/python3", std::string(OMBRA_TEST_SUPPORT_SCRIPTS "/") + script, std::to_string(port)},
        30000);
}

} // namespace QLN::UI::UiTest
