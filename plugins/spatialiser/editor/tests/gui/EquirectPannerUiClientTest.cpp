// The equirectangular panner's UI client against the real UI server of a live spatialiser instance in this
// process, over its socket: what the instance sends moves and names the pucks, and the pucks' moves and
// gestures reach the instance as the records a raw listener of the same instance sees.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "LiveSpatialiser.h"
#include "SyntheticInput.h"
#include "editor/EquirectPannerUiClient.h"
#include "editor/SpatialiserViewModel.h"
#include "pluginshell/PluginShell.h"
#include "spatialiser/SourceParameters.h"
#include "testsupport/UiServerTestSupport.h"

namespace
{
using QLN::EquirectPannerUiClient;

using RawClient = QLN::UI::UiTest::Client;
using SyntheticInput::pump;

// Runs the message loop in slices of 10 ms until the condition holds or the slices add up to ms.
// The condition is tested before each slice, so one that already holds costs no wait.
template <typename Condition> bool pumpClientUntil(Condition condition, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        if (condition())
            return true;
        pump(10);
    }
    // A change that arrives during the last slice still counts.
    return condition();
}

std::uint16_t serverPort()
{
    return QLN::PluginShell::get()->getUIServerPort();
}

class EquirectPannerUiClientTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The instance must exist first: a client needs its index to ask for a link. The tests
        // cast the index to 16 bits, where -1 would become 65535, the value a client without a
        // link reports, so a negative index ends the test here.
        live = std::make_unique<LiveSpatialiser>();
        index = live->processor.getUiIndex();
        ASSERT_GE(index, 0);
    }
    void TearDown() override
    {
        // The clients are locals of the test bodies and are gone by now; the loop gets 50 ms to
        // handle what they left queued while the processor still exists.
        pump(50);
        live.reset();
    }

    // A raw link listening to the instance, with the values and the name that registering sends read.
    std::unique_ptr<RawClient> listen()
    {
        auto raw = std::make_unique<RawClient>(serverPort());
        // The link has to be requested and accepted before the register message, because the
        // replies are read strictly in the order they are expected.
        EXPECT_TRUE(raw->send(QLN::UI::UiTest::rawRequest(2, index)));
        EXPECT_EQ(raw->receiveHeader(), QLN::UI::UiTest::rawAccepted(index));
        EXPECT_TRUE(raw->sendMessage(2, (std::uint16_t)index, QLN::UI::kRegister, 0.0));
        // Registering is answered with 22 values: ids 5 to 25 are three for each of seven sources,
        // and 26 is the input type. The loop only counts them and does not compare the ids.
        for (int id = 5; id <= 26; ++id)
            EXPECT_TRUE(raw->receiveMessage()) << id;
        const auto name = raw->receiveMessage();
        // The header's value is the length of the name in bytes. Those bytes follow without a
        // header of their own and must be read too, or the next receiveMessage would start in the
        // middle of the name.
        EXPECT_TRUE(name && name->propertyId == QLN::UI::kBlobHeader);
        if (name)
        {
            EXPECT_TRUE(raw->receive((std::size_t)name->value));
        }
        return raw;
    }

    // The next records the raw link receives, as (property, value) pairs.
    static std::vector<std::pair<int, double>> next(RawClient& raw, int count)
    {
        std::vector<std::pair<int, double>> records;
        for (int i = 0; i < count; ++i)
        {
            // Ends at the first record that fails to arrive, so a missing record shows as a
            // shorter list in the caller's comparison.
            const auto m = raw.receiveMessage();
            if (!m)
                break;
            EXPECT_EQ(m->uiKind, 2);
            records.emplace_back(m->propertyId, m->value);
        }
        return records;
    }

    std::unique_ptr<LiveSpatialiser> live;
    int index = -1;
};

TEST_F(EquirectPannerUiClientTest, FollowsTheInstancesPositionsInputTypeAndName)
{
    EquirectPannerUiClient client((std::uint16_t)index);
    ASSERT_TRUE(client.isConnected());
    EXPECT_EQ(client.getIndex(), index);
    // 720 x 360 gives two pixels per degree on both axes, which keeps the expected positions whole
    // numbers.
    client.setSize(720, 360);

    // The instance's display name, which registering asks for, names every puck.
    const auto name = live->processor.getInstanceName();
    ASSERT_TRUE(pumpClientUntil([&] { return client.getTrackName() == name; })) << client.getTrackName();
    for (auto* puck : client.getPucks())
        EXPECT_EQ(puck->getName(), name);

    live->setValue(0, SourceParameters::azimuth, 90.0f);
    live->setValue(0, SourceParameters::elevation, 45.0f);
    // x = (90 + 180) * 2 = 540 and y = (90 - 45) * 2 = 90. The two values travel as separate
    // records, so the puck may pass through a position in between before it gets here.
    ASSERT_TRUE(
        pumpClientUntil([&] { return client.getPucks()[0]->getCentre() == juce::Point<float>(540, 90); }))
        << client.getPucks()[0]->getCentre().toString();
    EXPECT_FLOAT_EQ(client.getSourcePosition(0).azimuth, 90.0f);
    EXPECT_FLOAT_EQ(client.getSourcePosition(0).elevation, 45.0f);

    // A distance is stored and moves nothing.
    const auto before = client.getPucks()[6]->getCentre();
    live->setValue(6, SourceParameters::distance, 20.0f);
    ASSERT_TRUE(pumpClientUntil([&] { return client.getSourcePosition(6).distance == 20.0f; }));
    // The distance has arrived by now; the extra time would let a wrong move of the puck show.
    pump(50);
    EXPECT_EQ(client.getPucks()[6]->getCentre(), before);

    // The input type decides the visible pucks; an ambisonic input shows none, hidden pucks stay hidden.
    struct Case
    {
        int inputType;
        bool shown;
        int visible;
    };
    // The last two cases share input type 0 and differ only in the flag, so they tell the view's
    // own switch from the count that the input type gives. Type 11 shows no puck although the flag
    // is on.
    for (const auto c : {Case{4, true, QLN::visibleSourceCount(4)}, Case{11, true, 0}, Case{0, false, 0},
                         Case{0, true, QLN::visibleSourceCount(0)}})
    {
        SCOPED_TRACE(c.inputType);
        client.setPucksVisible(c.shown);
        live->processor.setInputType(c.inputType);
        ASSERT_TRUE(pumpClientUntil([&] { return client.getInputType() == c.inputType; }));
        // In the last case the type is already 0 and the wait above returns at once, so this pause
        // is what gives the pucks time to follow.
        pump(50);
        int visible = 0;
        for (auto* puck : client.getPucks())
            visible += puck->isVisible() ? 1 : 0;
        EXPECT_EQ(visible, c.visible);
    }
}

TEST_F(EquirectPannerUiClientTest, MovesAndGesturesGoAsPropertyRecordsToTheInstance)
{
    EquirectPannerUiClient client((std::uint16_t)index);
    ASSERT_TRUE(client.isConnected());
    client.setSize(720, 360);
    auto raw = listen();
    // The link must be quiet before the first gesture, or a late record would shift the six that
    // each case reads.
    ASSERT_TRUE(raw->silentFor(200));

    struct Case
    {
        int source;
        juce::Point<int> centre;
        float azimuth, elevation;
    };
    // Two opposite corners, the centre, and a point outside the view: (-40, 500) is held to the
    // bottom left corner and sent as -180 and -90, not as the angles beyond it.
    for (const auto c : {Case{0, {0, 0}, -180.0f, 90.0f}, Case{2, {720, 360}, 180.0f, -90.0f},
                         Case{6, {360, 180}, 0.0f, 0.0f}, Case{3, {-40, 500}, -180.0f, -90.0f}})
    {
        SCOPED_TRACE(c.source);
        auto& puck = *client.getPucks()[c.source];
        // Each source has three consecutive ids from 5 on, azimuth first and elevation next:
        // source 2 has 11 and 12, source 6 has 23 and 24.
        const double az = 5 + 3 * c.source, el = az + 1;
        client.beginPuckGesture(puck);
        puck.setCentre(c.centre.x, c.centre.y);
        client.puckMoved(puck);
        client.endPuckGesture(puck);
        // Property 1 opens a gesture and property 2 closes it, each carrying the id of the value
        // concerned. Both gestures open before the first value and close after the last, and the
        // comparison checks that order.
        const std::vector<std::pair<int, double>> expected{
            {1, az}, {1, el}, {(int)az, c.azimuth}, {(int)el, c.elevation}, {2, az}, {2, el}};
        EXPECT_EQ(next(*raw, 6), expected);
        // The listener seeing the records does not mean the parameters have been read back yet, so
        // the instance is polled as well.
        ASSERT_TRUE(pumpClientUntil(
            [&]
            {
                return std::abs(live->value(c.source, SourceParameters::azimuth) - c.azimuth) < 1e-3f &&
                       std::abs(live->value(c.source, SourceParameters::elevation) - c.elevation) < 1e-3f;
            }));
    }
    // Grabbing made this client the active one and its puck the selected one.
    EXPECT_EQ(EquirectPannerUiClient::getActiveClient(), &client);
    EXPECT_EQ(EquirectPannerUiClient::getSelectedPuck(), client.getPucks()[3]);
    // Puck 0 is not the selected one, yet it is opaque: full alpha marks the whole active client.
    EXPECT_EQ(client.getPucks()[0]->getAlpha(), 1.0f);
}

TEST_F(EquirectPannerUiClientTest, OneActiveClientAtATime)
{
    EquirectPannerUiClient a((std::uint16_t)index), b((std::uint16_t)index);
    ASSERT_TRUE(a.isConnected() && b.isConnected());
    // Neither client has been grabbed yet, so both are dimmed. JUCE keeps a component's alpha in
    // eight bits, so 0.5 does not come back exactly, while 1.0 does.
    for (auto* puck : a.getPucks())
        EXPECT_NEAR(puck->getAlpha(), 0.5f, 0.01f);
    // Beginning a gesture is enough to become active; no move is needed, and ending the gesture
    // keeps the client active.
    a.beginPuckGesture(*a.getPucks()[1]);
    a.endPuckGesture(*a.getPucks()[1]);
    EXPECT_TRUE(a.isActive());
    EXPECT_TRUE(a.getPucks()[1]->isSelected());
    // A grab in b takes both roles from a: its pucks dim and its puck 1 is deselected.
    b.beginPuckGesture(*b.getPucks()[4]);
    b.endPuckGesture(*b.getPucks()[4]);
    EXPECT_FALSE(a.isActive());
    EXPECT_TRUE(b.isActive());
    EXPECT_NEAR(a.getPucks()[1]->getAlpha(), 0.5f, 0.01f);
    EXPECT_EQ(b.getPucks()[4]->getAlpha(), 1.0f);
    EXPECT_FALSE(a.getPucks()[1]->isSelected());
    EXPECT_EQ(EquirectPannerUiClient::getSelectedPuck(), b.getPucks()[4]);
}

TEST_F(EquirectPannerUiClientTest, MapsDirectionsToTheViewAndBackWithinItsEdges)
{
    EquirectPannerUiClient client((std::uint16_t)index);
    client.setSize(720, 360);
    struct ToPoint
    {
        float azimuth, elevation, x, y;
    };
    // Angles out of range are clamped, not wrapped: 270 degrees lands on the right edge at 720,
    // where wrapping to -90 would give 180.
    for (const auto c : {ToPoint{0, 0, 360, 180}, ToPoint{-180, 0, 0, 180}, ToPoint{180, 0, 720, 180},
                         ToPoint{0, 90, 360, 0}, ToPoint{0, -90, 360, 360}, ToPoint{270, 120, 720, 0},
                         ToPoint{-500, -100, 0, 360}, ToPoint{90, 45, 540, 90}})
    {
        const auto p = client.aedToPoint({c.azimuth, c.elevation, 1.0f});
        EXPECT_FLOAT_EQ(p.x, c.x) << c.azimuth << " " << c.elevation;
        EXPECT_FLOAT_EQ(p.y, c.y) << c.azimuth << " " << c.elevation;
    }
    struct ToAed
    {
        float x, y, azimuth, elevation;
    };
    // The inverse mapping, clamped in the same way: (180, 270) gives 180 / 2 - 180 = -90 and 90 -
    // 270 / 2 = -45, while (900, -5) gives the top right corner.
    for (const auto c : {ToAed{0, 0, -180, 90}, ToAed{720, 360, 180, -90}, ToAed{360, 180, 0, 0},
                         ToAed{-10, 400, -180, -90}, ToAed{900, -5, 180, 90}, ToAed{180, 270, -90, -45}})
    {
        const auto a = client.pointToAed({c.x, c.y});
        EXPECT_FLOAT_EQ(a.azimuth, c.azimuth) << c.x << " " << c.y;
        EXPECT_FLOAT_EQ(a.elevation, c.elevation) << c.x << " " << c.y;
        // The view has no axis for distance, so a point yields 0 for it.
        EXPECT_EQ(a.distance, 0.0f);
    }
    EXPECT_EQ(client.formatPuckLabel({12.5f, -3.0f, 1.0f}), "12.5, -3");
    // An empty view maps every point to the front.
    client.setSize(0, 0);
    // A division by the zero width would not give a finite angle; the result has to be exactly 0.
    const auto a = client.pointToAed({10, 10});
    EXPECT_EQ(a.azimuth, 0.0f);
    EXPECT_EQ(a.elevation, 0.0f);
}

TEST_F(EquirectPannerUiClientTest, ValuesThatAreNotNumbersMoveNothing)
{
    EquirectPannerUiClient client((std::uint16_t)index);
    ASSERT_TRUE(client.isConnected());
    client.setSize(720, 360);
    auto raw = listen();
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        ASSERT_TRUE(raw->sendMessage(2, (std::uint16_t)index, 5, bad));
        ASSERT_TRUE(raw->sendMessage(2, (std::uint16_t)index, 26, bad));
    }
    // The good value follows the bad ones on the same link, so its arrival at the client shows
    // that they have been dealt with and the checks below are not too early.
    ASSERT_TRUE(raw->sendMessage(2, (std::uint16_t)index, 5, 30.0));
    ASSERT_TRUE(pumpClientUntil([&] { return client.getSourcePosition(0).azimuth == 30.0f; }));
    EXPECT_EQ(client.getInputType(), live->processor.getInputType());
    // The puck follows the stored position on the client's next update.
    EXPECT_TRUE(
        pumpClientUntil([&] { return client.getPucks()[0]->getCentre() == juce::Point<float>(420, 180); }))
        << client.getPucks()[0]->getCentre().toString();
}

TEST_F(EquirectPannerUiClientTest, ALinkIsMadeAgainForTheSameInstanceAndRefusedForAnUnknownOne)
{
    live->setValue(1, SourceParameters::azimuth, -90.0f);
    // The azimuth is set once, before the first round, so each new client can only learn it from
    // what registering sends. The distance differs in each round, so there is a fresh change under
    // way when the client is destroyed.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto client = std::make_unique<EquirectPannerUiClient>((std::uint16_t)index);
        ASSERT_TRUE(client->isConnected());
        client->setSize(720, 360);
        ASSERT_TRUE(pumpClientUntil(
            [&] { return client->getPucks()[1]->getCentre() == juce::Point<float>(180, 180); }));
        // Values still on their way when the client goes are dropped with it.
        live->setValue(1, SourceParameters::distance, (float)round + 2.0f);
        // No pumping between the change and this line: the client must go while the value may
        // still be on its way.
        client.reset();
        pump(50);
    }

    // No instance of that index: the server refuses the link, and moves are dropped.
    EquirectPannerUiClient unknown((std::uint16_t)(index + 100));
    EXPECT_FALSE(unknown.isConnected());
    EXPECT_EQ(unknown.getIndex(), 0xFFFF);
    unknown.setSize(720, 360);
    // Without a link the whole gesture must still run through without a crash.
    unknown.beginPuckGesture(*unknown.getPucks()[0]);
    unknown.puckMoved(*unknown.getPucks()[0]);
    unknown.endPuckGesture(*unknown.getPucks()[0]);

    // No server at all.
    EquirectPannerUiClient nowhere((std::uint16_t)index, 1);
    EXPECT_FALSE(nowhere.isConnected());
}
} // namespace
