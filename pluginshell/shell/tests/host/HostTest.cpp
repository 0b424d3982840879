// The test host: loads two plug-in libraries with dlopen, as a DAW does; both link the shell library.
// Each test runs in its own process (one CTest test per case), so the first shell call of a test is the
// process's first.

#include "TestPluginApi.h"
#include "TestTempDir.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Owns one loaded plug-in library and the functions found in it. The function pointers, and
// anything they return from the library's memory, must not be used after this object is destroyed.
class Plugin
{
  public:
    explicit Plugin(const char* path)
    {
        // RTLD_NOW resolves the library's functions at load time, so a missing one fails here and
        // not at its first call. RTLD_LOCAL keeps the names of one plug-in out of the other's
        // symbol lookup, as both define the same test functions.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            // A constructor cannot use ASSERT, which returns from the function. The failure is
            // recorded, the function pointers stay null, and loaded() tells the test to stop.
            ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
            return;
        }
        getShell = resolve<TestGetShellFn>("testGetShell");
        createClient = resolve<TestCreateClientFn>("testCreateClient");
        destroyClient = resolve<TestDestroyClientFn>("testDestroyClient");
        initialise = resolve<TestInitialiseFn>("testInitialise");
        record = resolve<TestRecordFn>("testRecord");
        sampleRate = resolve<TestSampleRateFn>("testSampleRate");
        maxBufferSize = resolve<TestMaxBufferSizeFn>("testMaxBufferSize");
        uiServerPort = resolve<TestUIServerPortFn>("testUIServerPort");
        spatialise = resolve<TestSpatialiseFn>("testSpatialise");
    }
    // A DAW unloads plug-ins; the shell library stays as long as one of them holds it.
    ~Plugin()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    // A copy would hold the same handle and close it a second time, giving back a reference it had
    // not taken.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Looks at the handle and at the first and last function resolved. A missing one in between
    // has already been recorded as a failure by resolve().
    bool loaded() const { return handle != nullptr && getShell != nullptr && spatialise != nullptr; }

    TestGetShellFn getShell = nullptr;
    TestCreateClientFn createClient = nullptr;
    TestDestroyClientFn destroyClient = nullptr;
    TestInitialiseFn initialise = nullptr;
    TestRecordFn record = nullptr;
    TestSampleRateFn sampleRate = nullptr;
    TestMaxBufferSizeFn maxBufferSize = nullptr;
    TestUIServerPortFn uiServerPort = nullptr;
    TestSpatialiseFn spatialise = nullptr;

  private:
    // Looks a function up through this plug-in's own handle, so the same name gives a different
    // function for each library. A missing name records a failure and returns null.
    template <typename Fn> Fn resolve(const char* name)
    {
        void* symbol = dlsym(handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        // POSIX allows the conversion from void* to a function pointer. Nothing checks the
        // signature, so Fn must match what the plug-in defines under that name.
        return reinterpret_cast<Fn>(symbol);
    }

    void* handle = nullptr;
};

class TwoPlugins : public testing::Test
{
  protected:
    Plugin a{OMBRA_TEST_PLUGIN_A};
    Plugin b{OMBRA_TEST_PLUGIN_B};

    // The members have loaded both libraries by now. A fatal failure in SetUp keeps the test body
    // from running, so the tests can call the function pointers without checking them.
    void SetUp() override { ASSERT_TRUE(a.loaded() && b.loaded()); }
};

TEST_F(TwoPlugins, ShareOneShellAndOneUIServer)
{
    // Capturing begins before the first client exists, because the server's start message is
    // printed when that client is created. It ends before the checks, so their messages reach the
    // real output.
    testing::internal::CaptureStdout();
    void* shellA = a.getShell();
    void* shellB = b.getShell();
    const int clientA = a.createClient();
    const int clientB = b.createClient();
    const std::uint64_t portA = a.uiServerPort(clientA);
    const std::uint64_t portB = b.uiServerPort(clientB);
    a.destroyClient(clientA);
    b.destroyClient(clientB);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_NE(shellA, nullptr);
    EXPECT_EQ(shellA, shellB);
    EXPECT_EQ(portA, portB);
    // One server for the process: it announced itself once, on the port both plug-ins see.
    std::size_t starts = 0;
    // Counts the start messages by searching on from one character after the last hit. Two servers
    // would give two hits even if both plug-ins saw the same port.
    for (std::size_t at = out.find("UIServer started on "); at != std::string::npos;
         at = out.find("UIServer started on ", at + 1))
        ++starts;
    ASSERT_NE(portA, 0u) << "the server runs" << out;
    EXPECT_EQ(starts, 1u) << out;
    // The line break closes the port number: without it, port 5000 would also be found in a
    // message about port 50001.
    EXPECT_NE(out.find("UIServer started on 127.0.0.1:" + std::to_string(portA) + "\n"), std::string::npos)
        << out;
}

TEST_F(TwoPlugins, InitialiseHandsEveryClientTheSameObjects)
{
    const int clientA = a.createClient();
    const int clientB = b.createClient();
    EXPECT_EQ(a.record(clientA).calls, 0) << "nothing is configured before the first initialise";

    ASSERT_EQ(a.initialise(clientA, 48000.0f, 512), 0);
    // These are copies taken after the first configuration. Later records are compared with them
    // to tell whether objects were kept or rebuilt.
    const TestRecord ra = a.record(clientA);
    const TestRecord rb = b.record(clientB);
    EXPECT_EQ(ra.calls, 1);
    // Client B made no call of its own; the initialise through plug-in A reached it across the
    // library border.
    EXPECT_EQ(rb.calls, 1);
    ASSERT_NE(ra.sharedData, nullptr);
    EXPECT_NE(ra.physics, nullptr);
    EXPECT_NE(ra.headlockData, nullptr);
    EXPECT_EQ(ra.sharedData, rb.sharedData);
    EXPECT_EQ(ra.physics, rb.physics);
    EXPECT_EQ(ra.headlockData, rb.headlockData);
    EXPECT_EQ(ra.sampleRate, 48000.0f);
    EXPECT_EQ(ra.maxBufferSize, 4096);
    EXPECT_EQ(rb.maxBufferSize, 4096);
    EXPECT_EQ(b.sampleRate(), 48000.0f);
    EXPECT_EQ(b.maxBufferSize(), 4096);

    // The plug-ins build their own engine objects through the factories the shell exports.
    EXPECT_EQ(a.spatialise(clientA), 0);
    EXPECT_EQ(b.spatialise(clientB), 0);

    // The other plug-in prepares with the same settings: nothing is rebuilt, both are called again.
    ASSERT_EQ(b.initialise(clientB, 48000.0f, 4096), 0);
    EXPECT_EQ(a.record(clientA).calls, 2);
    EXPECT_EQ(a.record(clientA).sharedData, ra.sharedData);
    EXPECT_EQ(b.record(clientB).physics, ra.physics);

    // Longer blocks rebuild for the new size.
    ASSERT_EQ(b.initialise(clientB, 48000.0f, 8192), 0);
    EXPECT_EQ(a.record(clientA).maxBufferSize, 8192);
    EXPECT_EQ(b.record(clientB).maxBufferSize, 8192);
    EXPECT_EQ(a.record(clientA).headlockData, b.record(clientB).headlockData);

    // A client that arrives later is handed the current objects inside its registration.
    const int late = a.createClient();
    EXPECT_EQ(a.record(late).calls, 1);
    EXPECT_EQ(a.record(late).sharedData, b.record(clientB).sharedData);
    EXPECT_EQ(a.record(late).maxBufferSize, 8192);

    a.destroyClient(late);
    a.destroyClient(clientA);
    EXPECT_EQ(b.sampleRate(), 48000.0f) << "a client is still there";
    b.destroyClient(clientB);
    // The last client belonged to plug-in B, yet the reset is read through A, because both look at
    // the same shell.
    EXPECT_EQ(a.sampleRate(), 0.0f) << "the last client leaving resets the shell";
    EXPECT_EQ(a.maxBufferSize(), 0);

    // The next preparation starts over.
    const int again = b.createClient();
    EXPECT_EQ(b.record(again).calls, 0);
    ASSERT_EQ(b.initialise(again, 44100.0f, 256), 0);
    EXPECT_EQ(b.record(again).sampleRate, 44100.0f);
    EXPECT_EQ(b.record(again).maxBufferSize, 4096);
    b.destroyClient(again);
}

TEST_F(TwoPlugins, AFailedFactoryIsReportedAndRetried)
{
    const int clientA = a.createClient();
    const int clientB = b.createClient();
    // A sample rate the shared data refuses: -5, and no client is called.
    EXPECT_EQ(a.initialise(clientA, 0.0f, 512), -5);
    EXPECT_EQ(a.record(clientA).calls, 0);
    // The same call again is tried again, not reported as success over missing objects.
    EXPECT_EQ(b.initialise(clientB, 0.0f, 512), -5);
    EXPECT_EQ(b.record(clientB).calls, 0);
    EXPECT_EQ(a.sampleRate(), 0.0f);

    ASSERT_EQ(a.initialise(clientA, 48000.0f, 512), 0);
    // Taken from client B although A did the configuring. The record then serves to check that a
    // failure does not replace the shared data.
    const TestRecord good = b.record(clientB);
    EXPECT_EQ(good.calls, 1);
    ASSERT_NE(good.sharedData, nullptr);

    // A failure after a good configuration keeps that configuration.
    EXPECT_EQ(b.initialise(clientB, -1.0f, 512), -5);
    EXPECT_EQ(a.sampleRate(), 48000.0f);
    EXPECT_EQ(b.record(clientB).calls, 1);
    ASSERT_EQ(b.initialise(clientB, 48000.0f, 512), 0);
    // The rate and the size match the configuration that was kept, so this call finds it again and
    // builds nothing.
    EXPECT_EQ(b.record(clientB).sharedData, good.sharedData);

    a.destroyClient(clientA);
    b.destroyClient(clientB);
}

TEST_F(TwoPlugins, ConcurrentFirstCallsFromBothPluginsGetOneShell)
{
    constexpr int kThreads = 16;
    std::vector<void*> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                while (!go.load())
                    std::this_thread::yield();
                // Even threads go through plug-in A and odd ones through B, eight each, so the
                // first calls compete across the two libraries and not just within one.
                seen[static_cast<std::size_t>(t)] = (t % 2 == 0 ? a : b).getShell();
            });
    go = true;
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (void* shell : seen)
        EXPECT_EQ(shell, seen[0]);
}

// ---- Unloading ----

/** The entries of a folder of /proc (threads, descriptors). */
std::vector<std::string> entriesOf(const char* folder)
{
    // When the folder is /proc/self/fd, the list includes the descriptor that opendir itself
    // holds. Each count taken this way is one too high, which cancels out when two counts are
    // compared.
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list and so counts as zero entries.
    if (DIR* dir = opendir(folder))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

/** TCP sockets of this process that listen. */
int listeningSockets()
{
    // The kernel's TCP tables also list sockets of other processes. The inode numbers of this
    // process's own sockets are therefore collected first and used to filter the rows.
    std::set<std::string> ours;
    for (const std::string& fd : entriesOf("/proc/self/fd"))
    {
        char target[256] = {};
        // readlink does not end the text with a zero, so the string is built from the returned
        // length. The descriptor of the folder listing is closed by now; it gives -1 and an empty
        // string, which is skipped.
        const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1);
        const std::string link(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (link.rfind("socket:[", 0) == 0)
            ours.insert(link.substr(8, link.size() - 9));
    }
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream lines(table);
        std::string line;
        // Skips the heading row. If a table cannot be opened, for example without IPv6, this and
        // the loop read nothing and add nothing.
        std::getline(lines, line);
        while (std::getline(lines, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // State 0A is LISTEN in the kernel's hexadecimal numbering, so connected and closing
            // sockets do not count.
            if (state == "0A" && ours.count(inode) != 0)
                ++count;
        }
    }
    return count;
}

// A snapshot of what a leftover server would hold on to. Equality is what EXPECT_EQ compares, and
// the stream operator lets a failed check print the counts.
struct Resources
{
    std::size_t threads;
    std::size_t descriptors;
    int listeners;
    bool operator==(const Resources& o) const
    {
        return threads == o.threads && descriptors == o.descriptors && listeners == o.listeners;
    }
};

std::ostream& operator<<(std::ostream& out, const Resources& r)
{
    return out << r.threads << " threads, " << r.descriptors << " descriptors, " << r.listeners
               << " listeners";
}

Resources resources()
{
    return {entriesOf("/proc/self/task").size(), entriesOf("/proc/self/fd").size(), listeningSockets()};
}

bool shellLibraryMapped()
{
    // The kernel lists the files mapped into this process here. The library appears as long as
    // something keeps it loaded, so this tells a real unload from a dlclose that merely dropped a
    // reference.
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libOmbra-PluginShell-ambiX") != std::string::npos;
}

// Knocks once on the loopback port. The result of connect is ignored on purpose, because a refused
// connection is the normal case once the server has gone.
void connectAndClose(std::uint64_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
}

// Loading the shell takes long under the address sanitizer: fewer cycles there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLoadCycles = 8;
#else
constexpr int kLoadCycles = 50;
#endif

TEST(ShellLibrary, LoadUnloadCyclesLeaveNoThreadDescriptorOrListenerBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer runs a thread of its own and keeps unloaded libraries mapped";
#endif
    // Taken before the library is first loaded and used as the baseline for all cycles, so a leak
    // of one thread or descriptor per cycle shows in the cycle that causes it.
    const Resources before = resources();
    // If the shell library were already mapped before the first load, closing the plug-in could
    // not unload it and the cycles would prove nothing.
    ASSERT_FALSE(shellLibraryMapped());
    for (int cycle = 0; cycle < kLoadCycles; ++cycle)
    {
        // Declared outside the inner block because the port is tried again after the plug-in has
        // been unloaded at that block's end.
        std::uint64_t port = 0;
        {
            Plugin plugin(OMBRA_TEST_PLUGIN_A);
            ASSERT_TRUE(plugin.loaded());
            ASSERT_NE(plugin.getShell(), nullptr);
            // Building the shell alone must cost no thread, descriptor or listener; the server
            // comes with the first client.
            EXPECT_EQ(resources(), before) << "no server without a client, cycle " << cycle;

            const int client = plugin.createClient();
            port = plugin.uiServerPort(client);
            ASSERT_NE(port, 0u);
            EXPECT_EQ(listeningSockets(), before.listeners + 1) << "the client's server, cycle " << cycle;
            plugin.destroyClient(client);

            // libuv keeps two descriptors of its own until it is unloaded with the shell.
            ASSERT_NE(plugin.getShell(), nullptr);
            // Threads and listeners are compared one by one here, since the full comparison would
            // trip over the two extra descriptors. It follows after the unload.
            EXPECT_EQ(entriesOf("/proc/self/task").size(), before.threads) << "cycle " << cycle;
            EXPECT_EQ(listeningSockets(), before.listeners)
                << "none after the last client left, cycle " << cycle;
        }
        // Fatal, because a library that stays mapped would make the next cycle reuse the old copy
        // and no longer test a fresh load.
        ASSERT_FALSE(shellLibraryMapped()) << "the library was not unloaded, cycle " << cycle;
        EXPECT_EQ(resources(), before) << "cycle " << cycle;
        // A server thread left behind would run the unloaded code here.
        connectAndClose(port);
    }
}

// ---- The library file itself ----

std::string run(const std::string& command)
{
    // Collects the standard output of a shell command. The exit status is not looked at: a command
    // that fails shows up as empty or missing text, which the callers check for.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    std::size_t n = 0;
    // The chunk has no closing zero, so it is appended by length. The loop ends when fread returns
    // 0, at the end of the output or on an error.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

// Names of the defined symbols that `nm <options>` lists for a file, demangled.
std::set<std::string> definedSymbols(const std::string& options, const std::string& file)
{
    std::set<std::string> names;
    // --defined-only leaves out what the file imports, and -C turns mangled names into C++
    // signatures. The quotes keep a path with spaces together.
    std::istringstream lines(run("nm " + options + " --defined-only -C '" + file + "'"));
    std::string line;
    // An address, one type letter, then the rest of the line as the name, since demangled names
    // contain spaces. Blank lines and the member headings of an archive do not match and are
    // dropped.
    const std::regex entry(R"(^[0-9a-f]+ [A-Za-z] (.+)$)");
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_match(line, match, entry))
            names.insert(match[1]);
    return names;
}

// Serves two purposes: the names form the pattern of permitted factories, and they are the list of
// factories to look for in the engine archive.
const char* const kEngineClasses[] = {
    "SharedData",         "AudioListener",        "SpeakerArray", "AmbiDecoder", "AmbiRotator",  "AmbiFocus",
    "AmbiTransformation", "AmbiBinauralRenderer", "Spatialiser",  "AmbiMeter",   "AmbiAnalysis", "Physics",
    "AmbiConverter"};

TEST(ShellLibrary, HasAFixedSoname)
{
    const std::string dynamic = run(std::string("objdump -p '") + OMBRA_SHELL_LIBRARY + "'");
    // The run of spaces is objdump's column padding and has to match exactly. The line break at
    // the end keeps a name such as .so.30 from passing as .so.3.
    EXPECT_NE(dynamic.find("SONAME               libOmbra-PluginShell-ambiX.so.3\n"), std::string::npos)
        << dynamic;
}

TEST(ShellLibrary, ExportsTheShellTheClientAndTheEngineFactoriesOnly)
{
    const std::set<std::string> exported = definedSymbols("-D", OMBRA_SHELL_LIBRARY);
    // With an empty list, the loop over the exported names would pass without checking anything.
    ASSERT_FALSE(exported.empty());

    std::string factories;
    // Joins the names into one alternation, "SharedData|AudioListener|...", with no bar before the
    // first. A leading bar would add an empty alternative and permit a bare QLN_Create.
    for (const char* name : kEngineClasses)
        factories += std::string(factories.empty() ? "" : "|") + name;
    // This list sets the upper limit of the interface and the required list below sets the lower
    // one. A new export outside these patterns fails the first check, and a lost one fails the
    // second.
    const std::vector<std::regex> allowed = {
        std::regex(R"(^QLN::PluginShell::.+)"),
        std::regex(R"(^QLN::PluginShellClient::.+)"),
        std::regex(R"(^(vtable|typeinfo|typeinfo name) for QLN::PluginShellClient$)"),
        std::regex("^QLN_Create(" + factories + ")$"),
        std::regex("^QLN::Create(" + factories + R"()UPtr\(.*\)$)"),
        std::regex(R"(^QLN::CreateAmbiBinauralRendererUptr\(.*\)$)"),
    };
    for (const std::string& name : exported)
    {
        const bool ok = std::any_of(allowed.begin(), allowed.end(),
                                    [&](const std::regex& r) { return std::regex_match(name, r); });
        EXPECT_TRUE(ok) << "exported but not part of the interface: " << name;
    }

    // Compared as whole strings in nm's demangled spelling, including parameter types and const. A
    // changed signature therefore fails here even if the function keeps its name, and the entry
    // has to be changed with it.
    const char* const required[] = {
        "QLN::PluginShell::get()",
        "QLN::PluginShell::registerClient(QLN::PluginShellClient*)",
        "QLN::PluginShell::unregisterClient(QLN::PluginShellClient*)",
        "QLN::PluginShell::reset()",
        "QLN::PluginShell::setFrameOffset(float)",
        "QLN::PluginShell::getFrameOffset()",
        "QLN::PluginShell::setPlaybackTime(QLN::Duration)",
        "QLN::PluginShell::getPlaybackTime() const",
        "QLN::PluginShell::startUIServer()",
        "QLN::PluginShell::processOscOrientation(osc::ReceivedMessage const&)",
        "QLN::PluginShell::initialise(float, int)",
        "QLN::PluginShell::setListenerYaw(float)",
        "QLN::PluginShell::setListenerPitch(float)",
        "QLN::PluginShell::setListenerRoll(float)",
        "QLN::PluginShell::getListenerYaw()",
        "QLN::PluginShell::getListenerPitch()",
        "QLN::PluginShell::getListenerRoll()",
        "QLN::PluginShell::setListenerQuat(QLN::QLQuat)",
        "QLN::PluginShell::subscribeOrientation(IpEndpointName)",
        "QLN::PluginShell::unsubscribeOrientation()",
        "QLN::PluginShellClient::PluginShellClient(QLN::PluginShell*, std::function<void "
        "(QLN::PluginShellClient::Data&&)>)",
        "QLN::PluginShellClient::~PluginShellClient()",
        "QLN::PluginShellClient::initialise(float, int)",
        "QLN::PluginShellClient::coreUpdated(QLN::PluginShellClient::Data&&)",
        "QLN::PluginShellClient::getListenerYaw()",
        "QLN::PluginShellClient::getListenerPitch()",
        "QLN::PluginShellClient::getListenerRoll()",
        "QLN::PluginShellClient::setListenerYaw(float)",
        "QLN::PluginShellClient::setListenerPitch(float)",
        "QLN::PluginShellClient::getListenerQuat()",
        "QLN::PluginShellClient::setListenerQuat(QLN::QLQuat)",
        "QLN::PluginShellClient::setListenToOsc(char const*, unsigned short)",
        "QLN::PluginShellClient::setOrientationSourceType(QLN::PluginShell::OrientationSourceType)",
        "QLN::PluginShellClient::getOrientationSourceType()",
        "QLN::PluginShellClient::subscribeOrientation(IpEndpointName)",
        "QLN::PluginShellClient::unsubscribeOrientation()",
        "QLN::PluginShellClient::getSpatRMSArraySize()",
        "QLN::PluginShellClient::getRMS(int)",
        "QLN::PluginShellClient::setRMS(int, float)",
        "QLN::PluginShellClient::getRMSPos(int)",
        "QLN::PluginShellClient::setRMSPosition(int, QLN::Aed)",
        "vtable for QLN::PluginShellClient",
    };
    for (const char* name : required)
        EXPECT_EQ(exported.count(name), 1u) << "not exported: " << name;

    // Every factory the engine has is exported, in both forms.
    const std::set<std::string> engine = definedSymbols("", OMBRA_RENDERER_ARCHIVE);
    int factoriesFound = 0;
    for (const char* name : kEngineClasses)
    {
        const std::string plain = std::string("QLN_Create") + name;
        // A listed class without a plain factory in the archive is passed over; the requirement
        // covers factories the engine really defines.
        if (engine.count(plain) == 0)
            continue;
        ++factoriesFound;
        EXPECT_EQ(exported.count(plain), 1u) << "not exported: " << plain;
        // The opening bracket ends the name but leaves the parameters free, so a prefix such as
        // "QLN::CreatePhysicsUPtr(" is enough. The binaural renderer's function is spelled with a
        // small p and needs its own case.
        const std::string owning = std::string("QLN::Create") + name +
                                   (std::string(name) == "AmbiBinauralRenderer" ? "Uptr(" : "UPtr(");
        const bool found = std::any_of(exported.begin(), exported.end(),
                                       [&](const std::string& s) { return s.rfind(owning, 0) == 0; });
        EXPECT_TRUE(found) << "not exported: " << owning;
    }
    // Guards the loop above: if nm found no symbols in the archive, each class would be skipped
    // and nothing would have been checked.
    EXPECT_GE(factoriesFound, 4) << "the engine archive's factories were not found";
}

} // namespace
