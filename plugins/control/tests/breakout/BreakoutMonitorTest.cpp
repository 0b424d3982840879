// The breakout player's 360 view heard through the control plug-in's binaural monitor, all in this process as
// in a host: a spatialiser source on the listener's left, its third-order mix monitored by the control
// plug-in, and the view dragged with the mouse (XTest). The drag writes the listener orientation into the
// shell, the monitor follows it, and the level difference between the ears changes side.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "MonitorChain.h"
#include "SyntheticInput.h"
#include "editor/BreakoutPlayer.h"
#include "pluginshell/PluginShell.h"

namespace
{
using guitest::pumpUntil;
using QLN::BreakoutPlayer;
using QLN::Audio::ControlPlugin;
using SyntheticInput::pump;

TEST(BreakoutMonitorTest, DraggingThe360ViewTurnsTheListenerTheMonitorHears)
{
    if (!SyntheticInput::available())
        GTEST_SKIP() << "no XTest on this display";
    MonitorChain chain;
    BreakoutPlayer player;
    player.setBounds(100, 100, 1000, 400);
    player.addToDesktop(0);
    player.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return player.getRenderedFrames() > 0; }));
    player.setMouseControl(true);
    player.resetOrientation();
    ASSERT_EQ(player.getShellClient().getOrientationSourceType(), QLN::PluginShell::VideoView);

    // The references: the head straight ahead with the source in front and on the right (azimuths are
    // positive to the right), then the source on the left for the rest of the test.
    chain.spatialiser.setValue(0, SourceParameters::azimuth, 0.0f);
    const double front = chain.interauralLevelDifference();
    chain.spatialiser.setValue(0, SourceParameters::azimuth, 90.0f);
    const double onTheRight = chain.interauralLevelDifference();
    chain.spatialiser.setValue(0, SourceParameters::azimuth, -90.0f);
    const double onTheLeft = chain.interauralLevelDifference();
    EXPECT_GT(onTheLeft, 6.0) << "a source on the left is louder in the left ear";
    EXPECT_LT(onTheRight, -6.0);
    EXPECT_NEAR(front, 0.0, 1.5);
    EXPECT_NEAR(onTheLeft, -onTheRight, 1.5) << "the ears mirror each other";

    // Dragging 900 pixels to the left turns the view and the listener 90 degrees to the left (10 pixels a
    // degree): the source on the left comes to the front.
    SyntheticInput::drag({1050, 300}, {150, 300}, 20);
    pump(100);
    const auto listener = player.getShellClient().getListenerQuat();
    EXPECT_NEAR(std::abs(listener.y), std::sin(M_PI / 4.0), 1e-3) << "a quarter turn about the vertical";
    EXPECT_NEAR(std::abs(listener.w), std::cos(M_PI / 4.0), 1e-3);
    const double turnedToIt = chain.interauralLevelDifference();
    EXPECT_NEAR(turnedToIt, front, 1.5) << "the source on the left is heard in front";
    EXPECT_NEAR(chain.control.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue(),
                player.getShellClient().getListenerYaw(), 1e-3);

    // Another quarter turn the same way: the source is at the right ear.
    SyntheticInput::drag({1050, 300}, {150, 300}, 20);
    pump(100);
    const double turnedPast = chain.interauralLevelDifference();
    EXPECT_LT(turnedPast, -6.0) << "the source on the left is heard on the right";
    EXPECT_NEAR(turnedPast, onTheRight, 1.5);

    // Back the other way: the head straight ahead again, the source on the left.
    SyntheticInput::drag({150, 300}, {1050, 300}, 20);
    SyntheticInput::drag({150, 300}, {1050, 300}, 20);
    pump(100);
    EXPECT_NEAR(chain.interauralLevelDifference(), onTheLeft, 1.5);

    // With mouse control off (a head tracker chosen) a drag writes nothing: the monitor stays as it is.
    player.setMouseControl(false);
    SyntheticInput::drag({150, 300}, {1050, 300}, 20);
    pump(100);
    EXPECT_NEAR(std::abs(player.getShellClient().getListenerQuat().w), 1.0f, 1e-4f) << "still straight ahead";
    EXPECT_NEAR(chain.interauralLevelDifference(), onTheLeft, 1.5);
}
} // namespace
