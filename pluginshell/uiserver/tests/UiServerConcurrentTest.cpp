// The server from outside: real sockets against a server whose loop runs on its own thread.

#include "ServerCore.h"
#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace QLN::UI
{
namespace
{

using UiTest::Client;
using UiTest::rawAccepted;
using UiTest::rawRequest;
using UiTest::record;
using UiTest::RunningServer;

/** A listening socket on 127.0.0.1 at a port the system chooses: keeps that port taken. */
struct PortBlocker
{
    // Leaves the socket bound and listening. No step is checked for failure, so a test that relies
    // on the blocker relies on these calls succeeding.
    PortBlocker()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port stays 0 and bind picks a free port; which one is known only after
        // getsockname has read it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd, 1);
        // An in-out argument: getsockname takes the size of the buffer from it and writes back the
        // size of the address.
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Closing gives the port up again, so the blocker has to outlive the server that is meant to
    // find the port taken. Declared first in a test, it is destroyed last.
    ~PortBlocker() { ::close(fd); }
    int fd;
    std::uint16_t port;
};

/** Local addresses of the listening TCP sockets on a port, from the kernel's table (hex as there). */
std::vector<std::string> listenersOn(std::uint16_t port)
{
    std::vector<std::string> found;
    // IPv4 and IPv6 sockets are listed in separate tables. Reading both also catches a listener on
    // the IPv6 side.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column headings and would not parse as a socket.
        std::getline(in, line);
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // A 16-bit port gives at most four hex digits, which fit with the terminator. Upper
            // case and zero padding match the table: 22222 becomes 56CE.
            char portHex[8];
            std::snprintf(portHex, sizeof(portHex), "%04X", port);
            // State 0A is a listening socket. The local field reads like 0100007F:56CE: the last
            // four characters are the port, and dropping five, the colon included, leaves the
            // address. The size check keeps both substr calls in range.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex)
                found.push_back(local.substr(0, local.size() - 5));
        }
    }
    return found;
}

/** Sets an environment variable for the scope of a test and restores it afterwards. */
struct ScopedEnv
{
    // A null value removes the variable for the scope. Only the pointer to the name is kept, so
    // the name must outlive this object; the tests pass literals.
    ScopedEnv(const char* name_, const char* value) : name(name_)
    {
        // The old value is copied before the change, because the pointer getenv returns may not
        // survive setenv or unsetenv.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Nested scopes unwind in reverse order, so each one puts back what the scope around it had
    // set.
    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char* name;
    // Empty when the variable was not set before, which is different from set to an empty string:
    // the first is undone by unsetenv, the second by setenv.
    std::optional<std::string> previous;
};

// Checks how the defaults follow the environment. The expected paths are built here from the same
// variables, so the test holds for any user id and with or without an installed share folder.
TEST(UiServerDefaults, PortFoldersAndAddressFile)
{
    EXPECT_EQ(ServerOptions{}.preferredPort, 22222);
    EXPECT_EQ(Server::kDefaultPort, 22222);
    {
        ScopedEnv common("COMMONPROGRAMFILES", "/opt/common");
        EXPECT_EQ(defaultUiRoot(), "/opt/common/Ombra Sonodesk/UI");
    }
    {
        // Without the variable: the per-user data folder when the pages are there (the install step puts
        // them there), else the installation's share folder when that is there, else the per-user one.
        const UiTest::TempDir folder;
        // Only a path so far: the data folder is not created yet, so the first lookup below finds
        // no per-user pages.
        const std::filesystem::path data = std::filesystem::path(folder.path) / "data";
        ScopedEnv common("COMMONPROGRAMFILES", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
        const std::string user = data.string() + "/Ombra Sonodesk/UI";
        const std::string shared = std::string(OMBRA_UI_SHARE_DIR) + "/Ombra Sonodesk/UI";
        // Depends on the machine the test runs on, so the expectation is chosen from it instead of
        // assuming one outcome.
        const bool sharedInstalled = std::filesystem::is_directory(shared);
        EXPECT_EQ(defaultUiRoot(), sharedInstalled ? shared : user);
        // Creating the per-user folder is the only change between the two lookups, and it must win
        // even over an installed share folder.
        std::filesystem::create_directories(user);
        EXPECT_EQ(defaultUiRoot(), user);
        {
            // With XDG_DATA_HOME unset, the per-user folder is looked for under .local/share in
            // HOME. The folder made above lies directly under data and must not count here.
            ScopedEnv home("HOME", data.c_str());
            ScopedEnv unset("XDG_DATA_HOME", nullptr);
            EXPECT_EQ(defaultUiRoot(),
                      sharedInstalled ? shared : data.string() + "/.local/share/Ombra Sonodesk/UI");
            std::filesystem::create_directories(data / ".local/share/Ombra Sonodesk/UI");
            EXPECT_EQ(defaultUiRoot(), data.string() + "/.local/share/Ombra Sonodesk/UI");
        }
    }
    // The folder name carries the effective user id, so user 1000 gets /ombra-1000 and users
    // sharing one temporary folder do not collide.
    const std::string user = "/ombra-" + std::to_string(::geteuid());
    {
        // The trailing slash must not be doubled: the expected path has one slash between x and
        // the user's folder.
        ScopedEnv tmp("TMPDIR", "/var/tmp/x/");
        EXPECT_EQ(defaultAddressFilePath(), "/var/tmp/x" + user + "/ombra_serveraddress");
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(defaultAddressFilePath(), "/tmp" + user + "/ombra_serveraddress");
    }
}

// The address file goes into a folder of this user's own, made 0700, and is readable by this user only.
TEST(UiServerConcurrent, TheDefaultAddressFileIsInAPrivateFolderOfTheUser)
{
    UiTest::TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path.c_str());
    // The address file path is left at its default here, unlike in most tests below, because the
    // default is what is being tested.
    ServerOptions options;
    options.preferredPort = 0;
    options.log = [](const std::string&) {};
    std::uint16_t port = 0;
    {
        // The port is read right after construction without any waiting, so the test relies on the
        // callback having run before the constructor returns.
        Server server([&](std::uint16_t p, Status) { port = p; }, options);
        struct stat folder
        {
        }, file{};
        // lstat looks at the entry itself, so a symbolic link at this name would fail the
        // directory check instead of passing through its target.
        ASSERT_EQ(::lstat(defaultAddressFolder().c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(defaultAddressFilePath().c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(UiTest::readFile(defaultAddressFilePath()), "127.0.0.1:" + std::to_string(port));
    }
    // Checked after the block, because the server's destructor at its end is what removes the
    // file.
    EXPECT_FALSE(std::filesystem::exists(defaultAddressFilePath())) << "removed by its server";
}

// A folder that another user owns, or that others may write, is never used for the address file: another
// user could otherwise read it, replace it with an address of their own, or plant a link there.
TEST(UiServerConcurrent, AnAddressFolderOfAnotherUserOrWritableByOthersIsRefused)
{
    // The cases separate the two conditions: the first has an acceptable mode and a wrong owner,
    // the last two the right owner and a mode that is too open. The second has both wrong.
    const struct
    {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"owned by nobody", 65534, 0700},
        {"owned by nobody, open to all", 65534, 0777},
        {"ours, writable by the group", ::geteuid(), 0770},
        {"ours, writable by all", ::geteuid(), 0777},
    };
    for (const auto& c : cases)
    {
        UiTest::TempDir tmp;
        ScopedEnv env("TMPDIR", tmp.path.c_str());
        const std::string folder = defaultAddressFolder();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // Giving a folder to another user needs root rights on Linux, so an unprivileged run stops
        // here at the first case.
        ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
        // The mode is set explicitly because mkdir filters its mode through the umask, which could
        // strip the very group and world bits under test.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0) << c.what;
        // A marker with content no server would write, so that any replacement or truncation shows
        // up below.
        std::ofstream(defaultAddressFilePath()) << "127.0.0.1:1";

        auto log = std::make_shared<UiTest::LogCapture>();
        ServerOptions options;
        options.preferredPort = 0;
        options.log = [log](const std::string& text) { (*log)(text); };
        Status status = Status::ServerInitial;
        Server server([&](std::uint16_t, Status st) { status = st; }, options);
        // Refusing the folder costs only the address file: the server itself still has to run.
        EXPECT_EQ(status, Status::Running) << c.what;
        // rfind with position 0 is a starts-with test; the start message with its varying port
        // follows this line.
        EXPECT_EQ(log->text().rfind("Failed to create ui server address tmp file\n", 0), 0u) << c.what;
        EXPECT_EQ(UiTest::readFile(defaultAddressFilePath()), "127.0.0.1:1") << c.what << ": left as it was";
        // One entry, the marker: no temporary file of an abandoned write is left behind either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << c.what;
    }

    // A link at the folder's name is not followed either.
    UiTest::TempDir tmp, elsewhere;
    ScopedEnv env("TMPDIR", tmp.path.c_str());
    // The link leads to a real directory, so only a check that does not follow links can tell it
    // from a proper folder.
    std::filesystem::create_directory_symlink(elsewhere.path, defaultAddressFolder());
    ServerOptions options;
    options.preferredPort = 0;
    options.log = [](const std::string&) {};
    Server server([](std::uint16_t, Status) {}, options);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));
}

TEST(UiServerConcurrent, StartsOnLoopbackOnlyAndWritesItsAddress)
{
    RunningServer s;
    ASSERT_EQ(s.status, Status::Running);
    // A single report per start: no interim status reaches the callback.
    EXPECT_EQ(s.callbacks, 1);
    EXPECT_EQ(s.server->getStatus(), Status::Running);
    ASSERT_NE(s.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(s.port);
    EXPECT_EQ(UiTest::readFile(s.folder.path + "/ombra_serveraddress"), address) << "no line end";
    EXPECT_EQ(s.log->text(), "UIServer started on " + address + "\n");
    EXPECT_EQ(listenersOn(s.port), std::vector<std::string>{"0100007F"}) << "one listener, on 127.0.0.1";

    // Not reachable over IPv6.
    const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(s.port);
    address6.sin6_addr = in6addr_loopback;
    // Refusal by the loopback address ::1 is the pass. On a host without IPv6 the socket call
    // fails and connect on -1 fails too, so the check still holds.
    EXPECT_NE(::connect(fd6, reinterpret_cast<sockaddr*>(&address6), sizeof(address6)), 0);
    ::close(fd6);
}

TEST(UiServerConcurrent, FallsBackToAPortTheSystemChoosesWhenThePreferredOneIsTaken)
{
    // Declared before the server, so the port stays taken for the server's whole life.
    PortBlocker taken;
    RunningServer s(UiTest::fixtureRoot(), taken.port);
    ASSERT_EQ(s.status, Status::Running);
    EXPECT_NE(s.port, taken.port);
    EXPECT_NE(s.port, 0);
    EXPECT_EQ(s.log->text(), "UIServer started on 127.0.0.1:" + std::to_string(s.port) + "\n");
    EXPECT_EQ(UiTest::readFile(s.folder.path + "/ombra_serveraddress"),
              "127.0.0.1:" + std::to_string(s.port));

    // A second server in the same process, asking for the first one's port, falls back too and says so.
    RunningServer second(UiTest::fixtureRoot(), s.port);
    ASSERT_EQ(second.status, Status::Running);
    EXPECT_NE(second.port, s.port);
    EXPECT_EQ(second.log->text(), "UIServer started on 127.0.0.1:" + std::to_string(second.port) + "\n");
    // Index 65535 asks for a new instance. With shared state the second client would be given
    // number 1; both getting 0 shows separate numbering.
    Client a(s.port), b(second.port);
    ASSERT_TRUE(a.send(rawRequest(1, 65535)) && b.send(rawRequest(1, 65535)));
    EXPECT_EQ(a.receiveHeader(), rawAccepted(0));
    EXPECT_EQ(b.receiveHeader(), rawAccepted(0)) << "each server keeps its own state";
}

// Uses ServerCore directly because its constructor takes the host, which lets the test force each
// failure.
TEST(UiServerConcurrent, FailedStartsReportTheSecondFailureAndLeaveNoTrace)
{
    const struct
    {
        const char* host;
        // The first host cannot be parsed as an address. The second parses, but belongs to a range
        // reserved for documentation, so no local interface is expected to hold it and bind fails.
        Status status;
    } cases[] = {{"not-an-address", Status::AddressFailed}, {"192.0.2.1", Status::BindFailed}};
    for (const auto& c : cases)
    {
        UiTest::TempDir folder;
        auto log = std::make_shared<UiTest::LogCapture>();
        ServerOptions options;
        options.preferredPort = 0;
        options.uiRoot = UiTest::fixtureRoot();
        options.addressFilePath = folder.path + "/ombra_serveraddress";
        options.log = [log](const std::string& text) { (*log)(text); };
        {
            ServerCore core(options, c.host);
            core.start();
            EXPECT_EQ(core.getStatus(), c.status) << c.host;
            EXPECT_EQ(core.getPort(), 0) << c.host;
        }
        // Checked once the core is destroyed, so neither the failed start nor the cleanup may
        // leave a file.
        EXPECT_FALSE(std::filesystem::exists(options.addressFilePath)) << c.host;
        EXPECT_EQ(log->text(), "") << c.host;
    }
}

// Calling an empty std::function throws std::bad_function_call. The exception must get out of the
// constructor, so the caller never holds a Server to destroy.
TEST(UiServerConcurrent, AnEmptyStatusCallbackThrowsAndStopsTheServer)
{
    UiTest::TempDir folder;
    ServerOptions options;
    options.preferredPort = 0;
    options.addressFilePath = folder.path + "/ombra_serveraddress";
    options.log = [](const std::string&) {};
    EXPECT_THROW(Server(Server::StatusCallback(), options), std::bad_function_call);
}

TEST(UiServerConcurrent, AddressFileReplacesAPlantedLinkWithoutFollowingIt)
{
    UiTest::TempDir folder;
    const std::string victim = folder.path + "/victim";
    std::ofstream(victim) << "keep me";
    const std::string path = folder.path + "/ombra_serveraddress";
    // Opening this path for writing in the ordinary way would follow the link and overwrite the
    // victim file.
    std::filesystem::create_symlink(victim, path);

    ServerOptions options;
    options.preferredPort = 0;
    options.addressFilePath = path;
    options.log = [](const std::string&) {};
    std::uint16_t port = 0;
    Server server([&](std::uint16_t p, Status) { port = p; }, options);
    EXPECT_EQ(UiTest::readFile(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(UiTest::readFile(path), "127.0.0.1:" + std::to_string(port));
    // Exactly 0600. status follows links, which is harmless to the check because the line above
    // has ruled a link out.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An existing file is overwritten by the next server.
    Server next([&](std::uint16_t p, Status) { port = p; }, options);
    // The first server is still running, and its callback wrote the same variable; port now holds
    // the value from the second.
    EXPECT_EQ(UiTest::readFile(path), "127.0.0.1:" + std::to_string(port));
}

TEST(UiServerConcurrent, AnUnwritableAddressFileIsReportedAndTheServerRuns)
{
    RunningServer probe; // for a folder that exists
    ServerOptions options;
    options.preferredPort = 0;
    // The parent folder does not exist, so the file cannot be created there.
    options.addressFilePath = probe.folder.path + "/missing-folder/ombra_serveraddress";
    auto log = std::make_shared<UiTest::LogCapture>();
    options.log = [log](const std::string& text) { (*log)(text); };
    Status status = Status::ServerInitial;
    Server server([&](std::uint16_t, Status st) { status = st; }, options);
    EXPECT_EQ(status, Status::Running);
    // Only the beginning is compared, since the port varies. It also fixes the order: the failure
    // is logged before the start message.
    EXPECT_EQ(log->text().rfind("Failed to create ui server address tmp file\nUIServer started on ", 0), 0u)
        << log->text();
}

// A record is 14 bytes, little-endian: kind, instance and property as 16-bit numbers, then the
// value as a 64-bit double. Property 0 asks for the current values of an instance.
TEST(UiServerConcurrent, RawLinkExactBytes)
{
    RunningServer s;
    Client a(s.port), b(s.port), missing(s.port);
    ASSERT_TRUE(a.send(rawRequest(1, 65535)));
    EXPECT_EQ(a.receiveHeader(), rawAccepted(0));
    ASSERT_TRUE(b.send(rawRequest(1, 65535)));
    EXPECT_EQ(b.receiveHeader(), rawAccepted(1));
    ASSERT_TRUE(b.sendMessage(1, 1, 0, 0.0));
    // Read off here so that the silence check on this client further down does not trip over these
    // bytes.
    ASSERT_TRUE(b.receive(21 * 14)); // instance 1's values
    ASSERT_TRUE(missing.send(rawRequest(1, 7)));
    EXPECT_EQ(missing.receiveHeader(), UiTest::kRawNoState);

    // Register: 21 records, ids 5 to 25, bytes as worked out by hand from the default table.
    ASSERT_TRUE(a.send(std::string(14, '\0').replace(0, 1, "\x01")));
    // The request above is a record with kind 1 and zeros elsewhere, so it asks for instance 0.
    // The reply is 21 times 14, or 294 bytes.
    const auto dump = a.receive(21 * 14);
    ASSERT_TRUE(dump);
    const auto hex = [](const std::string& bytes)
    {
        std::string out;
        char two[4];
        // Unsigned, so that a byte such as 9a prints as two digits and is not sign-extended to
        // ffffff9a.
        for (unsigned char c : bytes)
        {
            std::snprintf(two, sizeof(two), "%02x ", c);
            out += two;
        }
        return out;
    };
    // Ids start at 5, so record n holds id n + 5. The last eight bytes, read backwards, are
    // 4028000000000000, which is 12.0.
    EXPECT_EQ(hex(dump->substr(0, 14)), "01 00 00 00 05 00 00 00 00 00 00 00 28 40 ");
    // Record 4 is id 9 with 0.8, the property that is changed to 0.5 below.
    EXPECT_EQ(hex(dump->substr(4 * 14, 14)), "01 00 00 00 09 00 9a 99 99 99 99 99 e9 3f ");
    EXPECT_EQ(hex(dump->substr(9 * 14, 14)), "01 00 00 00 0e 00 00 00 00 00 00 80 56 40 ");
    EXPECT_EQ(hex(dump->substr(10 * 14, 14)), "01 00 00 00 0f 00 00 00 00 00 00 00 f0 bf ");
    // The last record: id 25, hex 19, with the value 25.0.
    EXPECT_EQ(hex(dump->substr(20 * 14, 14)), "01 00 00 00 19 00 00 00 00 00 00 00 39 40 ");

    // B joins instance 0 as a second raw listener; a change from A reaches both, A included.
    Client c(s.port);
    ASSERT_TRUE(c.send(rawRequest(1, 0)));
    // Joining brings only the header. The values are not sent until this client asks for them near
    // the end of the test.
    EXPECT_EQ(c.receiveHeader(), rawAccepted(0));
    const std::string change = record(1, 0, 9, 0.5);
    EXPECT_EQ(hex(change), "01 00 00 00 09 00 00 00 00 00 00 00 e0 3f ");
    ASSERT_TRUE(a.send(change));
    EXPECT_EQ(a.receive(14), change);
    EXPECT_EQ(c.receive(14), change);
    const std::string gesture = record(1, 0, 1, 9.0);
    ASSERT_TRUE(c.send(gesture));
    EXPECT_EQ(a.receive(14), gesture);
    EXPECT_EQ(c.receive(14), gesture);

    // Nothing for a foreign kind, an unknown property or a playback time; the unknown property is printed.
    ASSERT_TRUE(a.send(record(3, 0, 5, 1.0)));
    // Id 30 lies outside the table's 5 to 25. Had any of these three records been relayed, it
    // would arrive before the blob and break the comparisons below.
    ASSERT_TRUE(a.send(record(1, 0, 30, 0.5)));
    ASSERT_TRUE(a.send(record(1, 0, 3, 1.5)));
    EXPECT_TRUE(s.log->waitFor("SERVER: no prop exists for uiid : 1 Property ID 30 Value 0.5\n"));

    // A blob relays to every raw listener as the same 18 bytes; a huge count is refused and the link lives
    // on.
    const std::string blob = record(1, 0, 4, 4.0) + std::string("abc", 4);
    // Sent without a payload: a server that waited for that many bytes would swallow the valid
    // blob that follows.
    ASSERT_TRUE(a.send(record(1, 0, 4, 1e18)));
    ASSERT_TRUE(a.send(blob));
    EXPECT_EQ(a.receive(18), blob);
    EXPECT_EQ(c.receive(18), blob);
    EXPECT_TRUE(missing.silentFor(100)) << "the ErrorNoState link gets nothing";
    EXPECT_TRUE(b.silentFor(0)) << "other instances get nothing";
    ASSERT_TRUE(c.sendMessage(1, 0, 0, 0.0));
    // The stored blob follows the values, 294 + 18 = 312 bytes, and id 9 now holds 0.5: changes
    // are kept for later requests, not just relayed.
    const auto again = c.receive(21 * 14 + 18);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->substr(21 * 14), blob);
    EXPECT_EQ(again->substr(4 * 14, 14), change);
}

TEST(UiServerConcurrent, AClosedClientTakesItsListenerAndItsInstanceWithIt)
{
    RunningServer s;
    {
        Client a(s.port);
        ASSERT_TRUE(a.send(rawRequest(2, 65535)));
        EXPECT_EQ(a.receiveHeader(), rawAccepted(0));
    }
    // The close is seen on the loop thread a little later: look until the instance is gone.
    bool gone = false;
    for (int attempt = 0; attempt < 100 && !gone; ++attempt)
    {
        Client probe(s.port);
        // Asks for the existing instance 0, not a new one. A probe that is still accepted joins
        // that instance itself until it closes at the end of its turn, so several tries may be
        // needed.
        probe.send(rawRequest(2, 0));
        gone = probe.receiveHeader() == UiTest::kRawNoState;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST(UiServerConcurrent, ThreeHundredClientsAreAllServed)
{
    RunningServer s;
    constexpr int kClients = 300;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
    {
        clients.push_back(std::make_unique<Client>(s.port));
        // Connecting succeeds even beyond the pool, because the kernel completes connections in
        // the listen backlog before the server accepts them.
        ASSERT_TRUE(clients.back()->connected) << i;
        ASSERT_TRUE(clients.back()->send(rawRequest(0, 65535))) << i;
    }

    // Collects the replies that have arrived; returns how many clients have been answered.
    std::vector<bool> answered(kClients, false);
    // Each call has its own time limit, but the answers add up across calls: the result is the
    // running total, not the number of new replies.
    const auto collect = [&](int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int count = 0;
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::vector<pollfd> fds;
            std::vector<int> which;
            // Skips clients already answered or closed; which maps a position in the poll list
            // back to the client's number.
            for (int i = 0; i < kClients; ++i)
                if (!answered[i] && clients[i]->fd >= 0)
                {
                    fds.push_back({clients[i]->fd, POLLIN, 0});
                    which.push_back(i);
                }
            if (fds.empty())
                break;
            // The short wait brings the loop back to its deadline check even when nothing arrives.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (std::size_t k = 0; k < fds.size(); ++k)
                if (fds[k].revents & POLLIN)
                {
                    const auto header = clients[which[k]]->receiveHeader();
                    // Only a reply naming an instance counts. A connection that ended or got
                    // another answer stays unanswered and shows in the total.
                    answered[which[k]] =
                        header.has_value() && header->find("Instance: ") != std::string::npos;
                }
        }
        for (bool a : answered)
            count += a ? 1 : 0;
        return count;
    };

    // The 44 clients left over keep the poll list from emptying, so this call uses its full second
    // and would notice a 257th reply.
    EXPECT_EQ(collect(1000), 256) << "the pool holds 256 connections; the rest wait";
    // Releasing served connections lets the waiting ones in.
    for (int i = 0; i < kClients; ++i)
        if (answered[i])
            clients[i]->close();
    int served = 0;
    // Up to 100 rounds of 100 ms, ending early once the total is reached. Clients closed above
    // still count as answered.
    for (int round = 0; round < 100 && served < kClients; ++round)
        served = collect(100);
    EXPECT_EQ(served, kClients);
}

TEST(UiServerConcurrent, AClientThatStopsReadingIsCutOff)
{
    RunningServer s;
    Client sender(s.port);
    ASSERT_TRUE(sender.send(rawRequest(1, 65535)));
    ASSERT_EQ(sender.receiveHeader(), rawAccepted(0));
    Client stalled(s.port, 4096);
    ASSERT_TRUE(stalled.send(rawRequest(1, 0)));
    ASSERT_EQ(stalled.receiveHeader(), rawAccepted(0));

    // Blobs of 64 KiB go to both listeners; the sender reads its own copies, the stalled client reads
    // nothing.
    const std::string blob = record(1, 0, 4, 65535.0) + std::string(65534, 'b') + std::string(1, '\0');
    constexpr int kBlobs = 300;
    for (int i = 0; i < kBlobs; ++i)
    {
        ASSERT_TRUE(sender.send(blob)) << i;
        // Reading each copy before sending the next keeps the sender from falling behind, so only
        // the stalled client builds up unread data.
        ASSERT_EQ(sender.receive(blob.size()), blob) << i;
    }
    // The server ended the stalled connection: what was already in the socket buffers, then the end.
    std::size_t total = 0;
    stalled.setTimeout(10000);
    EXPECT_TRUE(stalled.drainToEnd(&total));
    // In full the blobs would be 19,664,700 bytes. Less than half of that arriving shows the
    // server gave up on the client early.
    EXPECT_LT(total, blob.size() * kBlobs / 2);
    ASSERT_TRUE(sender.sendMessage(1, 0, 6, 2.0));
    EXPECT_EQ(sender.receive(14), record(1, 0, 6, 2.0)) << "the others are still served";
}

TEST(UiServerConcurrent, DestroyingTheServerEndsEveryConnection)
{
    auto s = std::make_unique<RunningServer>();
    // Four states to end: a raw link, a connection that never sent anything, a WebSocket and a
    // link in the middle of a blob.
    Client raw(s->port), idle(s->port), ws(s->port), blobbing(s->port);
    ASSERT_TRUE(raw.send(rawRequest(1, 65535)));
    ASSERT_EQ(raw.receiveHeader(), rawAccepted(0));
    ASSERT_TRUE(ws.send(
        "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    ASSERT_TRUE(ws.receiveHeader());
    // Each 14-byte record comes in a frame of its own with a 2-byte header, hence 16.
    ASSERT_TRUE(ws.receive(21 * 16));
    ASSERT_TRUE(blobbing.send(rawRequest(1, 0)));
    ASSERT_TRUE(blobbing.receiveHeader());
    // Announces 100 payload bytes and sends 4, so the server is still waiting for 96 when it is
    // destroyed.
    ASSERT_TRUE(blobbing.send(record(1, 0, 4, 100.0) + "part"));
    ASSERT_TRUE(idle.connected);
    // Gives the loop thread time to read the partial blob before the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    s.reset();
    for (Client* c : {&raw, &idle, &ws, &blobbing})
        EXPECT_TRUE(c->drainToEnd());
    // Nothing listens any more.
    Client late(0);
    EXPECT_FALSE(late.connected);
}

} // namespace
} // namespace QLN::UI
