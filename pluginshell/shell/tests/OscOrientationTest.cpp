// The shell's OSC orientation input: messages handed to the shell directly, and a real UDP peer on
// 127.0.0.1 playing the orientation source.

#include "TestTempDir.h"
#include "pluginshell/PluginShell.h"
#include "pluginshell/PluginShellClient.h"
#include "testsupport/UdpPeer.h"

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using QLN::PluginShell;
using QLN::PluginShellClient;
using QLN::QLQuat;

// Compares the components exactly. A quaternion and its negation describe the same rotation but
// count as different here, and a NaN component never matches.
bool same(const QLQuat& a, const QLQuat& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Hands one message to the shell as its receive thread would.
void deliver(PluginShell& shell, const osc::OutboundPacketStream& packet)
{
    // The received packet and message refer to the stream's bytes without copying them, so the
    // stream must outlive this call. Handling is synchronous: its effect and its output can be
    // checked as soon as deliver returns.
    osc::ReceivedPacket received(packet.Data(), static_cast<osc::osc_bundle_element_size_t>(packet.Size()));
    shell.processOscOrientation(osc::ReceivedMessage(received));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs a table of messages through the shell's parser and checks, for each, the exact text printed
// and that the listener's quaternion has not moved.
TEST(ShellOsc, MalformedAndNonFiniteMessagesChangeNothing)
{
    PluginShell* shell = PluginShell::get();
    PluginShellClient client(shell, nullptr);
    // Selecting Osc subscribes to nothing, so there is no network input here and deliver is the
    // test's own route for messages.
    client.setOrientationSourceType(PluginShell::Osc);
    // Not of unit length (the squares add up to 0.30), so even a mere renormalising of the stored
    // value would be noticed.
    const QLQuat start{0.1f, 0.2f, 0.3f, 0.4f};

    const std::string error = "error while parsing message: ";
    // An empty printed text means that the message must be dropped silently. A quaternion with the
    // wrong number of arguments is silent while a wrong type in it prints a line; for the single
    // angles a missing, surplus or wrongly typed argument prints one. Non-finite values and
    // unknown addresses are silent.
    const struct
    {
        const char* what;
        std::function<void(OscMessage&)> build;
        const char* address;
        std::string printed;
    } cases[] = {
        {"three floats", [](OscMessage& m) { m << 1.0f << 2.0f << 3.0f; }, "/qln/listener/unityquat", ""},
        {"five floats", [](OscMessage& m) { m << 1.0f << 2.0f << 3.0f << 4.0f << 5.0f; },
         "/qln/listener/unityquat", ""},
        {"an integer among four", [](OscMessage& m) { m << 1.0f << 2.0f << osc::int32(3) << 4.0f; },
         "/qln/listener/unityquat", error + "/qln/listener/unityquat: wrong argument type\n"},
        {"no argument", [](OscMessage&) {}, "/qln/listener/y", error + "/qln/listener/y: missing argument\n"},
        {"two floats", [](OscMessage& m) { m << 1.0f << 2.0f; }, "/qln/listener/y",
         error + "/qln/listener/y: too many arguments\n"},
        {"an integer", [](OscMessage& m) { m << osc::int32(10); }, "/qln/listener/p",
         error + "/qln/listener/p: wrong argument type\n"},
        {"a string", [](OscMessage& m) { m << "10"; }, "/qln/listener/r",
         error + "/qln/listener/r: wrong argument type\n"},
        {"a double", [](OscMessage& m) { m << 10.0; }, "/qln/listener/r",
         error + "/qln/listener/r: wrong argument type\n"},
        {"NaN in a quaternion", [](OscMessage& m) { m << 0.0f << kNaN << 0.0f << 1.0f; },
         "/qln/listener/unityquat", ""},
        {"infinity in a quaternion", [](OscMessage& m) { m << kInf << 0.0f << 0.0f << 1.0f; },
         "/qln/listener/unityquat", ""},
        {"an all-zero quaternion", [](OscMessage& m) { m << 0.0f << 0.0f << 0.0f << 0.0f; },
         "/qln/listener/unityquat", ""},
        {"NaN yaw", [](OscMessage& m) { m << kNaN; }, "/qln/listener/y", ""},
        {"infinite pitch", [](OscMessage& m) { m << -kInf; }, "/qln/listener/p", ""},
        {"another address", [](OscMessage& m) { m << 45.0f; }, "/qln/listener/x", ""},
        {"another case", [](OscMessage& m) { m << 45.0f; }, "/qln/listener/Y", ""},
        {"a longer address", [](OscMessage& m) { m << 45.0f; }, "/qln/listener/yaw", ""},
    };
    for (const auto& c : cases)
    {
        // Each case starts from the same quaternion, so one that did change it cannot spoil the
        // cases after it.
        client.setListenerQuat(start);
        OscMessage message(c.address);
        c.build(message);
        testing::internal::CaptureStdout();
        deliver(*shell, message.done());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
        EXPECT_TRUE(same(client.getListenerQuat(), start)) << c.what;
    }
}

// The blocks build on one another: the angles are set one at a time on top of what the earlier
// messages left, then whole quaternions replace them.
TEST(ShellOsc, OrientationMessages)
{
    PluginShell* shell = PluginShell::get();
    PluginShellClient client(shell, nullptr);
    client.setOrientationSourceType(PluginShell::Osc);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});

    {
        OscMessage yaw("/qln/listener/y");
        yaw << 45.0f;
        deliver(*shell, yaw.done()); // on the all-zero quaternion
        EXPECT_NEAR(client.getListenerYaw(), 45.0f, 1e-3f);
        EXPECT_NEAR(client.getListenerPitch(), 0.0f, 1e-4f);
        EXPECT_NEAR(client.getListenerRoll(), 0.0f, 1e-4f);
    }
    {
        OscMessage pitch("/qln/listener/p");
        pitch << -20.0f;
        deliver(*shell, pitch.done());
        OscMessage roll("/qln/listener/r");
        roll << 10.0f;
        deliver(*shell, roll.done());
        // Each angle message replaces its own angle and keeps the other two, so the 45 degrees of
        // yaw must survive the pitch and roll messages. The tolerance covers the rounding of the
        // way through the quaternion and back.
        EXPECT_NEAR(client.getListenerYaw(), 45.0f, 1e-3f);
        EXPECT_NEAR(client.getListenerPitch(), -20.0f, 1e-3f);
        EXPECT_NEAR(client.getListenerRoll(), 10.0f, 1e-3f);
    }
    {
        OscMessage quat("/qln/listener/unityquat");
        quat << 0.0f << 0.0f << 0.0f << 2.0f;
        deliver(*shell, quat.done());
        EXPECT_TRUE(same(client.getListenerQuat(), {0.0f, 0.0f, 0.0f, 1.0f})) << "stored at unit length";
    }
    {
        OscMessage quat("/qln/listener/unityquat");
        // The length is sqrt(9 + 16) = 5, so y is stored as 3 / 5 = 0.6 and w as 4 / 5 = 0.8,
        // while the zeros stay exactly zero.
        quat << 0.0f << 3.0f << 0.0f << 4.0f;
        deliver(*shell, quat.done());
        const QLQuat q = client.getListenerQuat();
        EXPECT_NEAR(q.y, 0.6f, 1e-7f);
        EXPECT_NEAR(q.w, 0.8f, 1e-7f);
        EXPECT_EQ(q.x, 0.0f);
        EXPECT_EQ(q.z, 0.0f);
    }
}

TEST(ShellOsc, MessagesCountOnlyWhileTheSourceIsOsc)
{
    PluginShell* shell = PluginShell::get();
    PluginShellClient client(shell, nullptr);
    // The all-zero quaternion reads as a yaw of 0, so an applied 45 would show.
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    for (auto type : {PluginShell::VideoView, PluginShell::ControlPlugin})
    {
        client.setOrientationSourceType(type);
        OscMessage yaw("/qln/listener/y");
        yaw << 45.0f;
        deliver(*shell, yaw.done());
        EXPECT_EQ(client.getListenerYaw(), 0.0f);
        // Without an argument this message prints an error line while the source is Osc. The
        // silence expected here shows that the type decides before any argument is parsed.
        OscMessage bad("/qln/listener/y");
        testing::internal::CaptureStdout();
        deliver(*shell, bad.done());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// ---- A real source on 127.0.0.1 ----

// Waits for a condition that the receive thread brings about.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 2000ms)
{
    // The steady clock keeps the deadline clear of changes to the system time. The wait ends as
    // soon as the condition holds, so a generous time-out costs time only when a test fails.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return condition();
}

// Reads the port to which the shell wants its orientation messages sent, as a peer would learn it
// from the subscribe request.
std::uint16_t replyPortOf(const UdpPeer::Datagram& request)
{
    // The 36 bytes are 24 of padded address, 4 of type tags and two big-endian 32-bit integers.
    // The port is the second integer, so its two significant bytes are 34 and 35: 0xC3 and 0x50
    // give 195 * 256 + 80 = 50000. On a shorter datagram at() throws, which fails the test.
    const auto& b = request.bytes;
    return static_cast<std::uint16_t>((b.at(34) << 8) | b.at(35));
}

TEST(ShellOscConcurrent, SubscribesAtOnceAndEveryTwoThirdsOfTheTimeOut)
{
    UdpPeer source;
    PluginShellClient client(PluginShell::get(), nullptr);
    const auto start = std::chrono::steady_clock::now();
    // A host name instead of a dotted address, so the name look-up is exercised too.
    client.setListenToOsc("localhost", source.getPort());
    EXPECT_EQ(client.getOrientationSourceType(), PluginShell::Osc);

    const auto first = source.receive(1000ms);
    ASSERT_TRUE(first);
    const auto firstAt = std::chrono::steady_clock::now();
    // At once, not after a first period (2667 ms); the bound leaves room for a loaded, sanitised run.
    EXPECT_LT(firstAt - start, 1000ms) << "the first request goes out at once";
    // "/qln/listener/subscribe", ",ii", 4000, the reply port: 36 bytes.
    const std::vector<unsigned char> expected = {0x2f,
                                                 0x71,
                                                 0x6c,
                                                 0x6e,
                                                 0x2f,
                                                 0x6c,
                                                 0x69,
                                                 0x73,
                                                 0x74,
                                                 0x65,
                                                 0x6e,
                                                 0x65,
                                                 0x72,
                                                 0x2f,
                                                 0x73,
                                                 0x75,
                                                 0x62,
                                                 0x73,
                                                 0x63,
                                                 0x72,
                                                 0x69,
                                                 0x62,
                                                 0x65,
                                                 0x00,
                                                 0x2c,
                                                 0x69,
                                                 0x69,
                                                 0x00,
                                                 0x00,
                                                 0x00,
                                                 0x0f,
                                                 0xa0,
                                                 static_cast<unsigned char>(0),
                                                 static_cast<unsigned char>(0),
                                                 static_cast<unsigned char>(first->fromPort >> 8),
                                                 static_cast<unsigned char>(first->fromPort & 0xff)};
    // The last two bytes are taken from the datagram's sender port: the shell must ask for replies
    // on the very socket from which it sends the request.
    EXPECT_EQ(first->bytes, expected);

    // The renewal is due after 4000 * 2 / 3 = 2667 ms, well inside this wait.
    const auto second = source.receive(3500ms);
    ASSERT_TRUE(second);
    const auto gap = std::chrono::steady_clock::now() - firstAt;
    // Two thirds of the 4000 ms time-out: never early, and told apart from a whole time-out even when late.
    EXPECT_GT(gap, 2500ms);
    EXPECT_LT(gap, 3400ms);
    // Equal bytes also mean an unchanged reply port, so a renewal does not move the input to
    // another socket.
    EXPECT_EQ(second->bytes, first->bytes);
}

TEST(ShellOscConcurrent, ThePeersMessagesTurnTheListener)
{
    UdpPeer source;
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    client.setListenToOsc("127.0.0.1", source.getPort());
    const auto request = source.receive(1000ms);
    ASSERT_TRUE(request);
    const std::uint16_t reply = replyPortOf(*request);

    OscMessage yaw("/qln/listener/y");
    yaw << 45.0f;
    source.sendTo(reply, yaw.done());
    // The shell's receive thread applies the message at some later moment, so the test polls
    // instead of checking straight after sending.
    ASSERT_TRUE(eventually([&] { return std::fabs(client.getListenerYaw() - 45.0f) < 1e-3f; }));
    EXPECT_NEAR(client.getListenerPitch(), 0.0f, 1e-4f);
    EXPECT_NEAR(client.getListenerRoll(), 0.0f, 1e-4f);

    // In a bundle with the immediate time tag, as the native decoder sends it.
    std::vector<char> storage(1024);
    osc::OutboundPacketStream bundle(storage.data(), storage.size());
    // The quaternion has length 2 and is stored as 0, 0, 0, 1. That differs from the 45 degree yaw
    // set before, so the wait below cannot succeed on the old state.
    bundle << osc::BeginBundleImmediate << osc::BeginMessage("/qln/listener/unityquat") << 0.0f << 0.0f
           << 0.0f << 2.0f << osc::EndMessage << osc::EndBundle;
    source.sendTo(reply, bundle);
    ASSERT_TRUE(eventually([&] { return same(client.getListenerQuat(), {0.0f, 0.0f, 0.0f, 1.0f}); }));

    // A malformed message prints its line and changes nothing; the next one is handled.
    testing::internal::CaptureStdout();
    // The malformed message goes first and the valid one after it to the same port. Once the valid
    // orientation shows, the malformed message has had its turn and its line should be in the
    // capture.
    OscMessage bad("/qln/listener/y");
    bad << 1.0f << 2.0f;
    source.sendTo(reply, bad.done());
    OscMessage after("/qln/listener/unityquat");
    after << 0.0f << 1.0f << 0.0f << 0.0f;
    source.sendTo(reply, after.done());
    const bool arrived = eventually([&] { return same(client.getListenerQuat(), {0.0f, 1.0f, 0.0f, 0.0f}); });
    // The capture ends before the assertion, because a failed ASSERT returns at once and would
    // leave standard output captured.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);
    // A search rather than a comparison, since the capture takes in whatever else the process
    // prints meanwhile.
    EXPECT_NE(out.find("error while parsing message: /qln/listener/y: too many arguments\n"),
              std::string::npos)
        << out;

    // Something that is not OSC at all is dropped; the input goes on.
    const char garbage[] = {1, 2, 3, 4, 5};
    source.sendTo(reply, garbage, sizeof garbage);
    OscMessage last("/qln/listener/unityquat");
    // The squares add up to 1, so normalising leaves the four halves exactly as sent and the exact
    // comparison holds.
    last << 0.5f << 0.5f << 0.5f << 0.5f;
    source.sendTo(reply, last.done());
    EXPECT_TRUE(eventually([&] { return same(client.getListenerQuat(), {0.5f, 0.5f, 0.5f, 0.5f}); }));
}

TEST(ShellOscConcurrent, LeavingTheOscTypeDeletesTheInput)
{
    UdpPeer source;
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    client.setListenToOsc("127.0.0.1", source.getPort());
    const auto request = source.receive(1000ms);
    ASSERT_TRUE(request);
    // Leaving Osc ends the subscription. The type is then set back so that the silence below is
    // due to the missing input and not to the check of the source type.
    client.setOrientationSourceType(PluginShell::ControlPlugin);
    client.setOrientationSourceType(PluginShell::Osc); // creates no input

    OscMessage yaw("/qln/listener/y");
    yaw << 45.0f;
    // The finished packet is sent twice, so yaw has to stay alive as the owner of its bytes.
    const osc::OutboundPacketStream& yawPacket = yaw.done();
    source.sendTo(replyPortOf(*request), yawPacket);
    // That nothing arrives cannot be polled for, so the test allows a fixed time, ample for a
    // datagram on the local host.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(client.getListenerYaw(), 0.0f);

    // Until the source is asked for again.
    client.setListenToOsc("127.0.0.1", source.getPort());
    const auto again = source.receive(1000ms);
    ASSERT_TRUE(again);
    // The port comes from the new request, since the new input need not have the old one's port.
    source.sendTo(replyPortOf(*again), yawPacket);
    EXPECT_TRUE(eventually([&] { return std::fabs(client.getListenerYaw() - 45.0f) < 1e-3f; }));
}

TEST(ShellOscConcurrent, ANewSourceReplacesTheOldAndUnsubscribingStopsAll)
{
    UdpPeer oldSource;
    UdpPeer newSource;
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    client.setListenToOsc("127.0.0.1", oldSource.getPort());
    const auto oldRequest = oldSource.receive(1000ms);
    ASSERT_TRUE(oldRequest);
    client.setListenToOsc("127.0.0.1", newSource.getPort());
    const auto newRequest = newSource.receive(1000ms);
    ASSERT_TRUE(newRequest);

    OscMessage fromOld("/qln/listener/y");
    fromOld << 45.0f;
    // The old source speaks first and sends yaw, the new one sends pitch. Seeing the pitch shows
    // that the input works, and a yaw still at 0 shows that the earlier message was not taken.
    oldSource.sendTo(replyPortOf(*oldRequest), fromOld.done());
    OscMessage fromNew("/qln/listener/p");
    fromNew << 30.0f;
    newSource.sendTo(replyPortOf(*newRequest), fromNew.done());
    ASSERT_TRUE(eventually([&] { return std::fabs(client.getListenerPitch() - 30.0f) < 1e-3f; }));
    EXPECT_NEAR(client.getListenerYaw(), 0.0f, 1e-4f) << "the old source is no longer heard";

    client.unsubscribeOrientation();
    // Unsubscribing leaves the type at Osc, so the late message below is stopped by the absence of
    // an input, not by the type.
    EXPECT_EQ(client.getOrientationSourceType(), PluginShell::Osc);
    OscMessage late("/qln/listener/p");
    late << -60.0f;
    newSource.sendTo(replyPortOf(*newRequest), late.done());
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(client.getListenerPitch(), 30.0f, 1e-3f);
}

// Malformed messages by the thousand while the host's standard output is a pipe that nobody reads: the
// input's thread prints a few of them without waiting, goes on applying valid orientations and keeps renewing
// its subscription (it does both on the same thread).
TEST(ShellOscConcurrent, ParseErrorsIntoAPipeNobodyReadsStopNeitherOrientationsNorRenewals)
{
    UdpPeer source;
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    client.setListenToOsc("127.0.0.1", source.getPort());
    const auto request = source.receive(1000ms);
    ASSERT_TRUE(request);
    const std::uint16_t reply = replyPortOf(*request);

    // Standard output becomes a pipe nobody reads (blocking, as a host would leave it); nothing of the test
    // may print until it is back.
    std::fflush(stdout);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Keeps a second descriptor for the real standard output, to be put back later. The assertions
    // on the pipe and on this copy stand before the redirection, so a failure here can still be
    // printed.
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ::dup2(ends[1], STDOUT_FILENO);

    OscMessage bad("/qln/listener/y");
    bad << 1.0f << 2.0f; // too many arguments
    const osc::OutboundPacketStream& badPacket = bad.done();
    // An error line for this message is 65 bytes long, so printing all 3000 would take 195000
    // bytes, about three times the 64 KiB that a pipe holds by default on Linux. A thread that
    // wrote each line and waited would get stuck.
    for (int i = 0; i < 3000; ++i)
    {
        source.sendTo(reply, badPacket);
        if (i % 50 == 49)
            std::this_thread::sleep_for(1ms); // no more than the socket's buffer holds
    }
    OscMessage quat("/qln/listener/unityquat");
    quat << 0.0f << 1.0f << 0.0f << 0.0f;
    const osc::OutboundPacketStream& quatPacket = quat.done();
    bool applied = false;
    // UDP may drop a datagram when the receiver's buffer is full after the flood, so the valid
    // orientation is sent up to 20 times, with 100 ms for each to take effect.
    for (int i = 0; i < 20 && !applied; ++i)
    {
        source.sendTo(reply, quatPacket);
        applied = eventually([&] { return same(client.getListenerQuat(), {0.0f, 1.0f, 0.0f, 0.0f}); }, 100ms);
    }
    // The first request has already been taken from the queue, so a datagram found here is a
    // renewal. The wait is longer than the 2667 ms period.
    const bool renewed = source.receive(3500ms).has_value();

    // Unblock a thread that waits in a write, then give standard output back.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::size_t printed = 0;
    char buffer[65536];
    // The read end no longer blocks, so read returns -1 once the pipe is empty. Output resets the
    // counter, and the loop ends after roughly 100 ms (20 passes of 5 ms) without any.
    for (int quiet = 0; quiet < 20; ++quiet)
    {
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
        {
            printed += static_cast<std::size_t>(n);
            quiet = 0;
        }
        std::this_thread::sleep_for(5ms);
    }
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    // The input is ended before the pipe is closed, because a write to a pipe without a reader
    // raises SIGPIPE.
    client.unsubscribeOrientation();
    ::close(ends[0]);
    ::close(ends[1]);

    // The results were kept until now because a failure message printed earlier would have gone
    // into the pipe.
    EXPECT_TRUE(applied) << "a valid orientation after the malformed ones was not applied";
    EXPECT_TRUE(renewed) << "the subscription was not renewed";
    EXPECT_GT(printed, 0u);
    // At 65 bytes a line this bound allows at most 1008 of the 3000 lines, while the check above
    // it demands that something was printed at all.
    EXPECT_LT(printed, 64u * 1024u) << "as much as a pipe holds: the lines are not limited";
}

} // namespace
