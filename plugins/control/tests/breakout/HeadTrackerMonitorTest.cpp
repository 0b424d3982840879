// A head tracker on the network heard through the control plug-in's binaural monitor: a tracker process
// announced with avahi-publish (the test starts D-Bus and avahi) appears in the breakout view's head-tracking
// selector; choosing it subscribes the shell, and the tracker's yaw of -90 degrees turns the listener, so
// that a spatialiser source on the left is heard in front. Without the DNS-SD library the selector offers the
// mouse alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "DnsSdBinding.h"
#include "EditorFixture.h"
#include "MonitorChain.h"
#include "editor/BreakoutView.h"
#include "editor/OscServiceBrowser.h"
#include "pluginshell/PluginShell.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DnsSdDaemons.h"

extern char** environ;

namespace
{
using guitest::pumpUntil;

using ChildProcess = testsupport::ChildProcess;

juce::String ownHost()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return juce::String(name).upToFirstOccurrenceOf(".", false, false) + ".local.";
}

TEST(HeadTrackerMonitorTest, ATrackersYawOfMinusNinetyBringsASourceOnTheLeftToTheFront)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(DnsSdDaemons::start());
    ASSERT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
    {
        // The control plug-in withdraws its clock service while the daemons still run: Avahi's DNS-SD
        // library can crash freeing a registration whose daemon has gone.
        MonitorChain chain;
        // The tracker, and its announcement as an orientation source under a name of this test's own.
        const auto portFile = chain.temp.getChildFile("tracker-port");
        ChildProcess tracker(
            {"python3", OMBRA_HEAD_TRACKER, portFile.getFullPathName().toStdString(), "-90"});
        ASSERT_TRUE(tracker.started());
        ASSERT_TRUE(pumpUntil([&] { return portFile.existsAsFile(); }));
        const std::string port = portFile.loadFileAsString().trim().toStdString();
        const std::string name = "Ombra monitor test " + std::to_string(::getpid());
        ChildProcess publisher({"avahi-publish", "-s", "--subtype=_ombrasono-orientation._sub._osc._udp",
                                name, "_osc._udp", port});
        ASSERT_TRUE(publisher.started());

        QLN::BreakoutView view;
        view.setBounds(60, 60, 800, 600);
        view.addToDesktop(0);
        view.setVisible(true);
        auto& player = view.getPlayer();
        auto& selector = view.getHeader().headTrackingCombo;
        player.setMouseControl(true);
        player.resetOrientation();

        // With the head straight ahead the source on the left is louder in the left ear.
        chain.spatialiser.setValue(0, SourceParameters::azimuth, -90.0f);
        const double straightAhead = chain.interauralLevelDifference();
        EXPECT_GT(straightAhead, 6.0);

        // The tracker's host is listed after "Mouse" under this machine's ".local." name; choosing it hands
        // the listener to the tracker, subscribed to at the address DNS-SD gives for that name (the system's
        // resolver knows the name only through an mDNS name service).
        const juce::String host = ownHost();
        const auto listed = [&]
        {
            for (int i = 0; i < selector.getNumItems(); ++i)
                if (selector.getItemText(i) == host && selector.isItemEnabled(i + 1))
                    return i + 1;
            return 0;
        };
        ASSERT_TRUE(pumpUntil([&] { return listed() > 0; }, 15000))
            << "the tracker is not listed as " << host;
        EXPECT_EQ(selector.getItemText(0), "Mouse");
        EXPECT_EQ(view.getServiceBrowser()->lookupPort(host), std::stoi(port));
        const juce::String address = view.getServiceBrowser()->lookup(host).address;
        EXPECT_TRUE(address.isNotEmpty() && address.containsOnly("0123456789.")) << address;
        selector.setSelectedId(listed(), juce::sendNotificationSync);
        EXPECT_FALSE(player.isMouseControl());
        auto& shell = player.getShellClient();
        EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::Osc);
        ASSERT_TRUE(pumpUntil([&] { return std::abs(shell.getListenerYaw() + 90.0f) < 1e-3f; }))
            << "the tracker's yaw did not arrive: " << shell.getListenerYaw();

        // The monitor follows: the source is heard in front, and the control plug-in shows the tracker's yaw.
        const double turned = chain.interauralLevelDifference();
        EXPECT_NEAR(turned, 0.0, 1.5) << "heard " << turned << " dB louder on the left";
        EXPECT_NEAR(
            chain.control.hostParameters[QLN::Audio::ControlPlugin::ListenerYaw]->getDenormalisedValue(),
            -90.0, 1e-3);

        // Back to "Mouse": the view's orientation (straight ahead) is heard again.
        selector.setSelectedId(1, juce::sendNotificationSync);
        player.resetOrientation();
        EXPECT_NEAR(chain.interauralLevelDifference(), straightAhead, 1.5);
    }
    EXPECT_TRUE(DnsSdDaemons::stop());
}
TEST(HeadTrackerMonitorTest, WithoutTheDnsSdLibraryTheSelectorListsOnlyMouseAndTheViewStillTurnsTheMonitor)
{
    // Released before the control plug-in registers its clock service: unloaded under a live registration,
    // the library's own thread would run on in unmapped code.
    DnsSdBinding::release();
    {
        MonitorChain chain;
        QLN::BreakoutView view;
        view.setBounds(60, 60, 800, 600);
        view.addToDesktop(0);
        view.setVisible(true);
        auto& selector = view.getHeader().headTrackingCombo;
        ASSERT_NE(view.getServiceBrowser(), nullptr);
        EXPECT_TRUE(pumpUntil([&] { return !view.getServiceBrowser()->isBrowsing(); }))
            << "nothing to wait for";
        ASSERT_EQ(selector.getNumItems(), 1);
        EXPECT_EQ(selector.getItemText(0), "Mouse");
        EXPECT_EQ(selector.getSelectedId(), 1);

        // The mouse keeps the listener: a quarter turn to the left brings the source on the left to the
        // front.
        auto& player = view.getPlayer();
        EXPECT_TRUE(player.isMouseControl());
        player.resetOrientation();
        chain.spatialiser.setValue(0, SourceParameters::azimuth, -90.0f);
        EXPECT_GT(chain.interauralLevelDifference(), 6.0);
        player.rotateYaw(-90.0f);
        EXPECT_NEAR(chain.interauralLevelDifference(), 0.0, 1.5);
    }
    EXPECT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
}
} // namespace
