// The shell in one process. Each test runs in its own process under CTest (one test per case), so a test
// sees a fresh shell: the shell lives until the process ends.

#include "pluginshell/PluginShell.h"
#include "ShellTesting.h"
#include "TestTempDir.h"
#include "pluginshell/HeadlockData.h"
#include "pluginshell/PluginShellClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using QLN::Aed;
using QLN::CoreError;
using QLN::Duration;
using QLN::PluginShell;
using QLN::PluginShellClient;
using QLN::QLQuat;

// Keeps what a client's callback saw.
struct Seen
{
    int calls = 0;
    std::shared_ptr<QLN::SharedData> sharedData;
    std::shared_ptr<QLN::Physics> physics;
    std::shared_ptr<QLN::HeadlockData> headlockData;
    float sampleRate = 0.0f;
    int maxBufferSize = 0;

    // The lambda keeps a pointer to this Seen, so the Seen must stay in place and outlive the
    // clients that use the callback; the tests declare it before the client. The shared pointers
    // are copied out of the record, so a Seen also keeps those objects alive.
    PluginShellClient::Callback callback()
    {
        return [this](PluginShellClient::Data&& data)
        {
            ++calls;
            sharedData = data.sharedData;
            physics = data.physics;
            headlockData = data.headlockData;
            sampleRate = data.sampleRate;
            maxBufferSize = data.maxBufferSize;
        };
    }
};

// The shell lives as long as the process: cases about the first use need a process of their own, which is
// how CTest runs every case.
#define NEEDS_A_FRESH_PROCESS()                                                                              \
    if (QLN::detail::shellConstructionCount() != 0)                                                          \
    GTEST_SKIP() << "needs a process of its own (CTest runs each case alone)"

TEST(ShellConcurrent, ManyFirstCallsBuildExactlyOneShell)
{
    NEEDS_A_FRESH_PROCESS();
    constexpr int kThreads = 32;
    std::vector<PluginShell*> seen(kThreads, nullptr);
    // Holds the started threads back until the last one exists, so that their first calls to get()
    // overlap. Without it an early thread could finish building the shell before the others had
    // started.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                while (!go.load())
                    std::this_thread::yield();
                // Every thread writes its own element, so the vector needs no lock, and the joins
                // below make the writes visible to the checks. The index t is captured by value
                // because the loop goes on changing its own copy.
                seen[static_cast<std::size_t>(t)] = PluginShell::get();
            });
    go = true;
    for (auto& thread : threads)
        thread.join();
    // Checked after the joins: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    ASSERT_NE(seen[0], nullptr);
    for (PluginShell* shell : seen)
        EXPECT_EQ(shell, seen[0]);
    // Equal pointers would not reveal a second shell that was built and then thrown away; the
    // construction count does.
    EXPECT_EQ(QLN::detail::shellConstructionCount(), 1);
    EXPECT_EQ(PluginShell::get(), seen[0]);
}

TEST(Shell, StartsUnconfigured)
{
    NEEDS_A_FRESH_PROCESS();
    PluginShell* shell = PluginShell::get();
    EXPECT_EQ(shell->getSampleRate(), 0.0f);
    EXPECT_EQ(shell->getMaxBufferSize(), 0);
    // The unset time is position 0 at rate 1, so dividing position by rate gives 0 / 1 = 0 and not
    // a division by zero. The fields are atomics, hence the load() calls.
    const Duration time = shell->getPlaybackTime();
    EXPECT_EQ(time.position.load(), 0);
    EXPECT_EQ(time.sampleRate.load(), 1);
    EXPECT_EQ(shell->getFrameOffset(), 0.0f);

    Seen seen;
    PluginShellClient client(shell, seen.callback());
    EXPECT_EQ(seen.calls, 0) << "nothing to hand over before the first configuration";
    const QLQuat q = client.getListenerQuat();
    EXPECT_TRUE(q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f) << "all zeros, not the identity";
    // These angles are read from the all-zero quaternion. A conversion that divided by its length
    // would give NaN, which compares unequal to 0 and fails here.
    EXPECT_EQ(client.getListenerYaw(), 0.0f);
    EXPECT_EQ(client.getListenerPitch(), 0.0f);
    EXPECT_EQ(client.getListenerRoll(), 0.0f);
    EXPECT_EQ(client.getOrientationSourceType(), PluginShell::VideoView);
}

TEST(Shell, InitialiseRaisesTheBufferSizeToAtLeast4096)
{
    PluginShell* shell = PluginShell::get();
    Seen seen;
    PluginShellClient client(shell, seen.callback());
    // The expected size is the larger of the request and 4096. Going from 8192 to 1 must bring the
    // size back to 4096, so no earlier maximum is kept, and 4097 stays 4097, so nothing is rounded
    // up to a block multiple.
    const struct
    {
        int bufferSize;
        int expected;
    } cases[] = {{512, 4096}, {4096, 4096}, {8192, 8192}, {1, 4096}, {4097, 4097}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(client.initialise(48000.0f, c.bufferSize), CoreError::NoError);
        EXPECT_EQ(seen.maxBufferSize, c.expected) << c.bufferSize;
        EXPECT_EQ(shell->getMaxBufferSize(), c.expected) << c.bufferSize;
        EXPECT_EQ(seen.sampleRate, 48000.0f);
    }
}

TEST(Shell, TheSameSettingsTwiceBuildOnceAndCallTwice)
{
    PluginShell* shell = PluginShell::get();
    Seen first, second;
    PluginShellClient a(shell, first.callback());
    PluginShellClient b(shell, second.callback());
    ASSERT_EQ(a.initialise(44100.0f, 1024), CoreError::NoError);
    // These copies keep the first set of objects alive to the end of the test. Their addresses
    // therefore cannot be reused, which makes the pointer comparisons below meaningful.
    const auto sharedData = first.sharedData;
    const auto physics = first.physics;
    const auto headlock = first.headlockData;
    ASSERT_TRUE(sharedData && physics && headlock);
    EXPECT_FALSE(sharedData->isHrtfTableGenerated()) << "the shell's shared data builds no HRTF table";

    // The settings are compared after the size is raised: 1024 and 2048 both become 4096, so the
    // objects stay the same. Both clients are still called, whichever of them asked.
    ASSERT_EQ(b.initialise(44100.0f, 2048), CoreError::NoError); // both give 4096
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(first.sharedData, sharedData);
    EXPECT_EQ(second.physics, physics);
    EXPECT_EQ(second.headlockData, headlock);

    // A new rate rebuilds; the objects a client still holds stay alive.
    std::weak_ptr<QLN::SharedData> old = sharedData;
    ASSERT_EQ(a.initialise(48000.0f, 1024), CoreError::NoError);
    EXPECT_NE(first.sharedData, sharedData);
    EXPECT_NE(first.headlockData, headlock);
    EXPECT_FALSE(old.expired()) << "still held by this test";
}

TEST(Shell, RegistrationHandsOverTheCurrentObjectsOnce)
{
    PluginShell* shell = PluginShell::get();
    Seen early;
    PluginShellClient a(shell, early.callback());
    ASSERT_EQ(a.initialise(48000.0f, 512), CoreError::NoError);

    Seen late;
    PluginShellClient b(shell, late.callback());
    // Client b has not called initialise itself; the record comes from the configuration that a
    // made.
    EXPECT_EQ(late.calls, 1) << "called inside its own registration";
    EXPECT_EQ(late.sharedData, early.sharedData);
    EXPECT_EQ(late.maxBufferSize, 4096);

    shell->registerClient(&b); // a second registration is ignored
    EXPECT_EQ(late.calls, 1);
    // The settings are unchanged, but an initialise still calls the registered clients. One entry
    // for b takes its count from 1 to 2; a duplicate entry would have made it 3.
    ASSERT_EQ(a.initialise(48000.0f, 512), CoreError::NoError);
    EXPECT_EQ(late.calls, 2) << "registered twice, called once";
}

TEST(Shell, AnEmptyCallbackIgnoresRecords)
{
    PluginShell* shell = PluginShell::get();
    // A null callback becomes an empty std::function, and calling one throws
    // std::bad_function_call. The client therefore has to test it before use, both in a walk by
    // the shell and in the direct call below.
    PluginShellClient client(shell, nullptr);
    EXPECT_EQ(client.initialise(48000.0f, 512), CoreError::NoError);
    client.coreUpdated(PluginShellClient::Data(nullptr, nullptr, nullptr, 1.0f, 1));
}

TEST(Shell, TheLastClientLeavingResetsRateAndSize)
{
    PluginShell* shell = PluginShell::get();
    std::uint16_t port = 0;
    // A weak pointer watches the shared data without owning it, so it can tell whether the shell
    // has released the object.
    std::weak_ptr<QLN::SharedData> released;
    {
        Seen seen;
        PluginShellClient a(shell, seen.callback());
        port = shell->getUIServerPort();
        EXPECT_NE(port, 0) << "the first client starts the server";
        {
            // This client configures the shell and leaves at the inner brace while a is still
            // registered, so its departure must not trigger the reset.
            PluginShellClient b(shell, nullptr);
            ASSERT_EQ(b.initialise(48000.0f, 512), CoreError::NoError);
        }
        EXPECT_EQ(shell->getSampleRate(), 48000.0f) << "one client is left";
        released = seen.sharedData;
        // Drops the test's own strong reference. With it gone, the expiry check below depends on
        // whether the shell has let go.
        seen.sharedData.reset();
    }
    // The destructor of a ran at the closing brace above and removed the last client, which is
    // what reset the rate and the size.
    EXPECT_EQ(shell->getSampleRate(), 0.0f);
    EXPECT_EQ(shell->getMaxBufferSize(), 0);
    EXPECT_TRUE(released.expired()) << "the shell let go of its shared data";
    EXPECT_EQ(shell->getUIServerPort(), port) << "the port is kept until a new server reports";

    // The next configuration starts over.
    Seen again;
    PluginShellClient c(PluginShell::get(), again.callback());
    // After a reset there is nothing to hand over, so registration makes no call; the one call
    // comes from the initialise below.
    EXPECT_EQ(again.calls, 0);
    ASSERT_EQ(c.initialise(48000.0f, 512), CoreError::NoError);
    EXPECT_EQ(again.calls, 1);
}

TEST(Shell, ResetKeepsOrientationTimeOffsetAndLoudnessPositions)
{
    PluginShell* shell = PluginShell::get();
    {
        PluginShellClient client(shell, nullptr);
        client.setListenerQuat({0.1f, 0.2f, 0.3f, 0.9f});
        client.setOrientationSourceType(PluginShell::ControlPlugin);
        client.setRMSPosition(3, Aed{10.0f, 20.0f, 1.5f});
        shell->setFrameOffset(0.25f);
        shell->setPlaybackTime(Duration(96000, 48000));
        // Configuring comes after the setters, so the checks below cover two events: the
        // initialise itself and the reset when this client leaves at the closing brace.
        ASSERT_EQ(client.initialise(48000.0f, 512), CoreError::NoError);
    }
    PluginShellClient client(shell, nullptr);
    const QLQuat q = client.getListenerQuat();
    // Exact comparison works because the quaternion is stored as given. Its squared length is 0.01
    // + 0.04 + 0.09 + 0.81 = 0.95, so normalising it would turn 0.1 into about 0.1026 and fail
    // this check.
    EXPECT_TRUE(q.x == 0.1f && q.y == 0.2f && q.z == 0.3f && q.w == 0.9f);
    EXPECT_EQ(client.getOrientationSourceType(), PluginShell::ControlPlugin);
    EXPECT_EQ(client.getRMSPos(3).elevation, 20.0f);
    EXPECT_EQ(shell->getFrameOffset(), 0.25f);
    EXPECT_EQ(shell->getPlaybackTime().position.load(), 96000);
    EXPECT_EQ(shell->getPlaybackTime().sampleRate.load(), 48000);
}

TEST(Shell, AFailedFactoryIsReportedAndRetried)
{
    PluginShell* shell = PluginShell::get();
    Seen seen;
    PluginShellClient client(shell, seen.callback());
    // NaN is listed beside zero and the negative rate because it fails every ordered comparison: a
    // check written as rate <= 0 would let it through.
    for (float bad : {0.0f, -44100.0f, std::nanf("")})
    {
        EXPECT_EQ(client.initialise(bad, 512), CoreError::BadSampleRate) << bad;
        EXPECT_EQ(client.initialise(bad, 512), CoreError::BadSampleRate)
            << "retried, never reported as success";
        EXPECT_EQ(seen.calls, 0);
        EXPECT_EQ(shell->getSampleRate(), 0.0f);
    }
    ASSERT_EQ(client.initialise(48000.0f, 512), CoreError::NoError);
    const auto good = seen.sharedData;
    // The settings differ from the current ones, so this is a real attempt to rebuild. It must
    // leave the old objects and the old settings in place, which is why the next valid call finds
    // the same shared data.
    EXPECT_EQ(client.initialise(0.0f, 512), CoreError::BadSampleRate);
    EXPECT_EQ(shell->getSampleRate(), 48000.0f) << "a failure keeps the configuration";
    ASSERT_EQ(client.initialise(48000.0f, 512), CoreError::NoError);
    EXPECT_EQ(seen.sharedData, good);
}

TEST(Shell, CallbacksMayAddAndRemoveClients)
{
    PluginShell* shell = PluginShell::get();
    // The order of construction is the order of registration: keeper, second, then leaving. The
    // test relies on the walk reaching second before leaving.
    Seen stays;
    PluginShellClient keeper(shell, stays.callback());
    std::unique_ptr<PluginShellClient> leaving;
    std::unique_ptr<PluginShellClient> added;
    int addedCalls = 0;
    int leavingCalls = 0;
    // The second client's callback removes the third and adds a fourth while the shell walks its clients.
    PluginShellClient second(shell,
                             [&](PluginShellClient::Data&&)
                             {
                                 // Destroying the client unregisters it from inside the shell's
                                 // walk, and the registration below enters the shell again. A
                                 // plain mutex held over the callbacks would deadlock here.
                                 leaving.reset();
                                 if (!added)
                                     added = std::make_unique<PluginShellClient>(
                                         shell, [&](PluginShellClient::Data&&) { ++addedCalls; });
                             });
    leaving = std::make_unique<PluginShellClient>(shell, [&](PluginShellClient::Data&&) { ++leavingCalls; });
    ASSERT_EQ(keeper.initialise(48000.0f, 512), CoreError::NoError);
    // The client was registered before any configuration, so its registration made no call. It was
    // then destroyed before the walk reached it, and calling it would have used a dead object.
    EXPECT_EQ(leavingCalls, 0);
    EXPECT_EQ(stays.calls, 1);
    // Called inside its registration; a second time only when it took over the address of the client that
    // left, which the walk then finds registered.
    EXPECT_GE(addedCalls, 1);
    EXPECT_LE(addedCalls, 2);
    // The client was declared before the counter its callback writes to, so it would be destroyed
    // after it. Resetting it here unregisters it while the counter still exists.
    added.reset();
}

TEST(ShellClient, CopiesAreNotRegistered)
{
    PluginShell* shell = PluginShell::get();
    Seen seen;
    auto original = std::make_unique<PluginShellClient>(shell, seen.callback());
    {
        // The copy takes over the callback but is not entered in the shell's list. It can still
        // configure the shell.
        PluginShellClient copy(*original);
        PluginShellClient assigned(shell, nullptr);
        // The assigned client was registered by its own constructor and stays so; assignment just
        // replaces its callback. The initialise below gives two calls, and a registered copy would
        // have made it three.
        assigned = *original;
        ASSERT_EQ(copy.initialise(48000.0f, 512), CoreError::NoError);
        EXPECT_EQ(seen.calls, 2) << "the original and the assigned client share the callback";
    }
    EXPECT_EQ(shell->getSampleRate(), 48000.0f) << "destroying the copy left the original registered";
    ASSERT_EQ(original->initialise(48000.0f, 512), CoreError::NoError);
    EXPECT_EQ(seen.calls, 3);
    // The copy and the assigned client are already gone, so this removes the last registered
    // client and resets the shell.
    original.reset();
    EXPECT_EQ(shell->getSampleRate(), 0.0f);
}

TEST(ShellClient, AnglesInDegrees)
{
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    // Pitch and roll are read first and compared with afterwards, because the point is that
    // setting the yaw leaves the other two angles as they were.
    const float pitchBefore = client.getListenerPitch();
    const float rollBefore = client.getListenerRoll();
    client.setListenerYaw(90.0f);
    EXPECT_NEAR(client.getListenerYaw(), 90.0f, 1e-3f);
    EXPECT_NEAR(client.getListenerPitch(), pitchBefore, 1e-4f);
    EXPECT_NEAR(client.getListenerRoll(), rollBefore, 1e-4f);

    client.setListenerPitch(-30.0f);
    EXPECT_NEAR(client.getListenerPitch(), -30.0f, 1e-3f);
    EXPECT_NEAR(client.getListenerYaw(), 90.0f, 1e-3f);

    // The quaternion of yaw 90 and pitch -30, written out: q = qy * qx.
    const double h = std::acos(-1.0) / 180.0 / 2.0;
    const double cy = std::cos(90 * h), sy = std::sin(90 * h), cp = std::cos(-30 * h), sp = std::sin(-30 * h);
    const QLQuat q = client.getListenerQuat();
    EXPECT_NEAR(q.w, cy * cp, 1e-5);
    EXPECT_NEAR(q.x, cy * sp, 1e-5);
    EXPECT_NEAR(q.y, sy * cp, 1e-5);
    // The minus sign comes from the order of the product, as j * i = -k. With sy about 0.7071 and
    // sp about -0.2588, z is about 0.183; the order qx * qy would give -0.183.
    EXPECT_NEAR(q.z, -sy * sp, 1e-5);
}

TEST(ShellClient, LoudnessPositionsAndLevels)
{
    PluginShellClient client(PluginShell::get(), nullptr);
    EXPECT_EQ(client.getSpatRMSArraySize(), 42);
    EXPECT_EQ(PluginShell::kNumRmsPositions, 42);
    client.setRMS(5, 3.0f);
    // Valid indices run from 0 to 41, so the list takes both ends, one index beyond each end, and
    // index 5, which was just set and still reads as 0.
    for (int i : {-1, 0, 5, 41, 42})
        EXPECT_EQ(client.getRMS(i), 0.0f);

    client.setRMSPosition(0, Aed{1.0f, 2.0f, 3.0f});
    client.setRMSPosition(41, Aed{-4.0f, 5.0f, 6.0f});
    client.setRMSPosition(42, Aed{7.0f, 7.0f, 7.0f}); // outside: ignored
    client.setRMSPosition(-1, Aed{7.0f, 7.0f, 7.0f});
    EXPECT_EQ(client.getRMSPos(0).distance, 3.0f);
    EXPECT_EQ(client.getRMSPos(41).azimuth, -4.0f);
    // The neighbour of the last slot stays at zero, which shows that neither the write to 41 nor
    // the ignored write to 42 landed one place too low.
    EXPECT_EQ(client.getRMSPos(40).azimuth, 0.0f);
    const Aed outside = client.getRMSPos(42);
    EXPECT_TRUE(outside.azimuth == 0.0f && outside.elevation == 0.0f && outside.distance == 0.0f);
    EXPECT_EQ(client.getRMSPos(-7).distance, 0.0f);
}

TEST(ShellClient, ServerPortIsTheShells)
{
    PluginShell* shell = PluginShell::get();
    PluginShellClient client(shell, nullptr);
    EXPECT_EQ(client.getUIServerPort(), static_cast<std::uint64_t>(shell->getUIServerPort()));
}

// ---- Threads that reach the shell ----

// The render thread calls get() every frame, and asks for a server, while plug-ins come and go on the message
// thread (the first one starts the server, the last one leaving deletes it).
TEST(ShellConcurrent, UIServerStartAndResetRace)
{
    PluginShell* shell = PluginShell::get();
    std::atomic<bool> done{false};
    std::thread render(
        [&]
        {
            while (!done.load())
            {
                PluginShell* s = PluginShell::get();
                (void)s->startUIServer();
                (void)s->getPlaybackTime();
                (void)s->getUIServerPort();
                std::this_thread::yield();
            }
        });
    // Each round creates the first client and destroys the last one, so the server is started and
    // the shell is reset six times while the other thread keeps calling in.
    for (int i = 0; i < 6; ++i)
    {
        PluginShellClient client(shell, nullptr);
        ASSERT_EQ(client.initialise(48000.0f, 512), CoreError::NoError);
    }
    // The flag has to be set before the join, because the render loop ends on nothing else.
    done = true;
    render.join();
    EXPECT_EQ(shell->startUIServer(), 0);
}

TEST(ShellConcurrent, OrientationIsNeverSeenHalfWritten)
{
    PluginShellClient client(PluginShell::get(), nullptr);
    client.setListenerQuat({0.0f, 0.0f, 0.0f, 0.0f});
    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= 20000; ++i)
            {
                const float v = static_cast<float>(i);
                // Four equal components make a mixed read visible: {7, 7, -1, -1} could only come
                // from two writes. Floats hold whole numbers up to 20000 exactly, so no two of
                // these writes look alike.
                client.setListenerQuat({v, v, v, v});
            }
            done = true;
        });
    std::thread otherWriter(
        [&]
        {
            while (!done.load())
                client.setListenerQuat({-1.0f, -1.0f, -1.0f, -1.0f});
        });
    // The first writer's flag ends this loop and the other writer's loop as well, so reading and
    // competing writes last as long as there are new values.
    while (!done.load())
    {
        const QLQuat q = client.getListenerQuat();
        if (!(q.x == q.y && q.y == q.z && q.z == q.w))
            torn = true;
    }
    writer.join();
    otherWriter.join();
    EXPECT_FALSE(torn.load());
}

TEST(ShellConcurrent, TimeAndOffsetPublishedWhileRead)
{
    PluginShell* shell = PluginShell::get();
    std::atomic<bool> done{false};
    std::thread control(
        [&]
        {
            for (int i = 0; i < 5000; ++i)
            {
                // The position grows by 480 with each step, up to 4999 * 480 = 2399520, so a
                // reader that sees a smaller value than before has seen time run backwards.
                shell->setPlaybackTime(Duration(i * 480, 48000));
                shell->setFrameOffset(static_cast<float>(i));
            }
            done = true;
        });
    std::int64_t last = 0;
    bool backwards = false;
    while (!done.load())
    {
        // One copy serves both the comparison and the new value of last. Asking the shell twice
        // could return two different positions.
        const Duration time = shell->getPlaybackTime();
        if (time.position.load() < last)
            backwards = true;
        last = time.position.load();
        (void)shell->getFrameOffset();
    }
    control.join();
    EXPECT_FALSE(backwards);
    EXPECT_EQ(shell->getPlaybackTime().position.load(), 4999 * 480);
}

} // namespace
