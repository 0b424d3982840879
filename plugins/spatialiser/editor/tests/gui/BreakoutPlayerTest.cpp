// The breakout player on the test display with live spatialiser instances of this process: their sources
// reach it through the UI server, the mouse turns the listener, and its GL thread comes and goes.
#include <cmath>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "LiveSpatialiser.h"
#include "SyntheticInput.h"
#include "editor/BreakoutPlayer.h"
#include "editor/SpatialiserViewModel.h"
#include "plugincommon/InstanceAnnouncements.h"
#include "pluginshell/PluginShell.h"
#include "spatialiser/SourceParameters.h"
#include "testsupport/UiServerTestSupport.h"

namespace
{
using guitest::pumpUntil;
using guitest::threadCount;
using QLN::BreakoutPlayer;
using QLN::SpatialiserState;
using SyntheticInput::pump;

void showPlayer(juce::Component& c, juce::Rectangle<int> area)
{
    c.setBounds(area);
    c.addToDesktop(0);
    c.setVisible(true);
}

const QLN::EquirectPannerUiClient* clientOf(const BreakoutPlayer& player, int index)
{
    for (const auto& c : player.getInstanceClients())
        if (const_cast<QLN::EquirectPannerUiClient&>(*c).getIndex() == index)
            return c.get();
    return nullptr;
}

TEST(BreakoutPlayerTest, TwoInstancesSourcesReachOnePlayer)
{
    auto a = std::make_unique<LiveSpatialiser>();
    auto b = std::make_unique<LiveSpatialiser>();
    const int ia = a->processor.getUiIndex(), ib = b->processor.getUiIndex();
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    ASSERT_NE(ia, ib);
    b->processor.setInputType(4); // stereo: two sources

    // The player comes after the instances: it hears of those already there.
    BreakoutPlayer player;
    showPlayer(player, {40, 40, 800, 400});
    player.setProjection(2);
    ASSERT_TRUE(pumpUntil([&] { return player.getInstanceClients().size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return player.getRenderedFrames() > 0; }));
    EXPECT_EQ(player.getPuckLabels().size(), 14);

    auto* ca = const_cast<QLN::EquirectPannerUiClient*>(clientOf(player, ia));
    auto* cb = const_cast<QLN::EquirectPannerUiClient*>(clientOf(player, ib));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    // Every puck is the player's, with a label that carries its instance's name once it arrived.
    for (auto* c : {ca, cb})
        for (auto* puck : c->getPucks())
            EXPECT_EQ(puck->getParentComponent(), &player);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (auto* label : player.getPuckLabels())
            {
                const auto& owner = label->getInstanceIndex() == ia ? a : b;
                if (label->getText() != owner->processor.getInstanceName())
                    return false;
            }
            return true;
        }));
    // The flat view shows what each input type calls for; the 360 view shows no pucks.
    const auto visible = [](QLN::EquirectPannerUiClient* c)
    {
        int n = 0;
        for (auto* puck : c->getPucks())
            n += puck->isVisible() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return visible(cb) == QLN::visibleSourceCount(4); }));
    EXPECT_EQ(visible(ca), QLN::visibleSourceCount(0));
    player.setProjection(1);
    EXPECT_EQ(visible(ca) + visible(cb), 0);
    EXPECT_FALSE(ca->isVisible());
    player.setProjection(2);
    EXPECT_EQ(visible(cb), QLN::visibleSourceCount(4));
    EXPECT_TRUE(ca->isVisible());

    // Moving a puck of the second instance moves that instance's source only.
    auto& puck = *cb->getPucks()[1];
    cb->beginPuckGesture(puck);
    puck.setCentre(600, 100); // azimuth 90, elevation 45 on 800 x 400
    cb->puckMoved(puck);
    cb->endPuckGesture(puck);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(b->value(1, SourceParameters::azimuth) - 90.0f) < 1e-3f; }));
    EXPECT_NEAR(b->value(1, SourceParameters::elevation), 45.0f, 1e-3f);
    EXPECT_NE(a->value(1, SourceParameters::azimuth), 90.0f);
    // The same with the mouse: a drag of the puck on the screen.
    if (SyntheticInput::available())
    {
        // A raw listener of the instance sees what the drag sends: one gesture, each position once.
        QLN::UI::UiTest::Client raw(QLN::PluginShell::get()->getUIServerPort());
        ASSERT_TRUE(raw.send(QLN::UI::UiTest::rawRequest(2, ib)));
        ASSERT_EQ(raw.receiveHeader(), QLN::UI::UiTest::rawAccepted(ib));
        ASSERT_TRUE(raw.sendMessage(2, (std::uint16_t)ib, QLN::UI::kRegister, 0.0));
        for (int id = 5; id <= 26; ++id)
            ASSERT_TRUE(raw.receiveMessage());
        const auto name = raw.receiveMessage();
        ASSERT_TRUE(name && raw.receive((std::size_t)name->value));

        const auto origin = player.getScreenPosition();
        SyntheticInput::drag(origin + puck.getCentre().toInt(), origin + juce::Point<int>(700, 300), 10);
        pump(200);
        std::vector<std::pair<int, double>> records;
        while (!raw.silentFor(300))
        {
            const auto m = raw.receiveMessage();
            ASSERT_TRUE(m);
            records.emplace_back(m->propertyId, m->value);
        }
        int begins = 0, ends = 0;
        for (size_t i = 0; i < records.size(); ++i)
        {
            begins += records[i].first == QLN::UI::kGestureBegin ? 1 : 0;
            ends += records[i].first == QLN::UI::kGestureEnd ? 1 : 0;
            if (i >= 2 && records[i].first == 8)
            {
                EXPECT_FALSE(records[i - 2] == records[i]) << "position sent twice at record " << i;
            }
        }
        EXPECT_EQ(begins, 2);
        EXPECT_EQ(ends, 2);
        ASSERT_GE(records.size(), 6u);
        EXPECT_EQ(records.back(), std::make_pair((int)QLN::UI::kGestureEnd, 9.0));
        ASSERT_TRUE(
            pumpUntil([&] { return std::abs(b->value(1, SourceParameters::azimuth) - 135.0f) < 0.5f; }))
            << b->value(1, SourceParameters::azimuth);
        EXPECT_NEAR(b->value(1, SourceParameters::elevation), -45.0f, 0.5f);
    }

    // Moves made elsewhere reach the player's pucks.
    a->setValue(0, SourceParameters::azimuth, -90.0f);
    ASSERT_TRUE(pumpUntil([&] { return ca->getPucks()[0]->getCentre().x == 200.0f; }));

    // For looking at: the flat view with both instances' pucks and labels.
    player.setGridVisible(true);
    pump(300);
    juce::ChildProcess screenshot;
    if (screenshot.start(juce::StringArray{
            "/usr/bin/import", "-window", "root",
            juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile("breakout_player.png").getFullPathName()}))
        screenshot.waitForProcessToFinish(10000);

    // A second announcement of a known instance adds nothing; removing an unknown one does nothing.
    ASSERT_TRUE(player.postInstance({SpatialiserState::added, (std::uint16_t)ia}));
    ASSERT_TRUE(player.postInstance({SpatialiserState::removed, 999}));
    pump(200);
    EXPECT_EQ(player.getInstanceClients().size(), 2u);

    // An instance that goes takes its pucks and labels along.
    b.reset();
    ASSERT_TRUE(pumpUntil([&] { return player.getInstanceClients().size() == 1; }));
    EXPECT_EQ(player.getPuckLabels().size(), 7);
    for (auto* label : player.getPuckLabels())
        EXPECT_EQ(label->getInstanceIndex(), ia);
    a.reset();
    ASSERT_TRUE(pumpUntil([&] { return player.getInstanceClients().empty(); }));
}

TEST(BreakoutPlayerTest, MouseTurnsTheListenerOnlyInMouseMode)
{
    if (!SyntheticInput::available())
        GTEST_SKIP() << "no XTest on this display";
    BreakoutPlayer player;
    showPlayer(player, {100, 100, 600, 400});
    ASSERT_TRUE(pumpUntil([&] { return player.getRenderedFrames() > 0; }));
    player.resetOrientation();
    auto& shell = player.getShellClient();
    EXPECT_EQ((int)shell.getOrientationSourceType(), 0);

    // 100 pixels to the right: 10 degrees about the vertical axis, written to the shell.
    SyntheticInput::drag({300, 300}, {400, 300}, 10);
    pump(100);
    const auto q = player.getCameraOrientation();
    const float half = 5.0f * 3.14159265f / 180.0f;
    EXPECT_NEAR(std::abs(q.y), std::sin(half), 1e-4f);
    EXPECT_NEAR(std::abs(q.w), std::cos(half), 1e-4f);
    EXPECT_NEAR(q.x, 0.0f, 1e-5f);
    EXPECT_NEAR(q.z, 0.0f, 1e-5f);
    const auto listener = shell.getListenerQuat();
    const auto expected = BreakoutPlayer::cameraToListener(q);
    EXPECT_FLOAT_EQ(listener.y, expected.y);
    EXPECT_FLOAT_EQ(listener.w, expected.w);

    // Another source of orientation: dragging does nothing and the camera follows the shell.
    player.setMouseControl(false);
    shell.setListenerQuat({0.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(pumpUntil([&] { return player.getCameraOrientation().w == -1.0f; }));
    SyntheticInput::drag({300, 300}, {450, 250}, 10);
    const int frames = player.getRenderedFrames();
    ASSERT_TRUE(pumpUntil([&] { return player.getRenderedFrames() > frames + 2; }));
    const auto still = player.getCameraOrientation();
    EXPECT_EQ(still.x, 0.0f);
    EXPECT_EQ(still.y, 0.0f);
    EXPECT_EQ(still.z, -0.0f);
    EXPECT_EQ(still.w, -1.0f);
    EXPECT_EQ(shell.getListenerQuat().w, 1.0f);
    player.setMouseControl(true);
    EXPECT_EQ((int)shell.getOrientationSourceType(), 0);
}

TEST(BreakoutPlayerTest, ItsRenderingStartsAndStopsAHundredTimesAndLeavesNoThread)
{
    const auto cycle = []
    {
        auto player = std::make_unique<BreakoutPlayer>();
        showPlayer(*player, {60, 60, 400, 200});
        const bool rendered = pumpUntil([&] { return player->getRenderedFrames() > 0; });
        player.reset();
        pump(5);
        return rendered;
    };
    // The first one brings up what lives for the whole process (the display connection and such).
    ASSERT_TRUE(cycle());
    pump(200);
    const int threads = threadCount();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(cycle()) << i;
    ASSERT_TRUE(pumpUntil([&] { return threadCount() <= threads; }, 2000))
        << threadCount() << " threads, " << threads << " before";
}
} // namespace
