// The tracker video reader's pure parts: the view follower, the puck-to-direction mapping and the rings.
#include "video/ViewFollower.h"
#include "video/TrackingRing.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

TEST(ViewFollower, TurnsTheAimByTheOffset)
{
    QLN::ViewFollower f;
    f.aimAt(20.0f, 5.0f);
    // The offset is added to the aim: 20 + 3 = 23 and 5 - 2 = 3.
    const auto r = f.follow(3.0f, -2.0f);
    EXPECT_EQ(r.status, QLN::ViewFollower::kFollowing);
    EXPECT_FLOAT_EQ(r.azimuth, 23.0f);
    EXPECT_FLOAT_EQ(r.elevation, 3.0f);
}

TEST(ViewFollower, MoreThanTenDegreesOnEitherAxisIsLostAndLeavesTheAim)
{
    // One axis at a time goes past the limit, in both directions. After a lost frame the aim must
    // still be the old one, so that a later frame can be measured from it.
    for (const auto& [da, de] :
         {std::pair{11.0f, 0.0f}, std::pair{-10.5f, 0.0f}, std::pair{0.0f, 10.1f}, std::pair{0.0f, -11.0f}})
    {
        QLN::ViewFollower f;
        f.aimAt(30.0f, 10.0f);
        const auto r = f.follow(da, de);
        EXPECT_EQ(r.status, QLN::ViewFollower::kLost) << da << "," << de;
        EXPECT_FLOAT_EQ(f.aim.azimuth, 30.0f);
        EXPECT_FLOAT_EQ(f.aim.elevation, 10.0f);
    }
    // The limit itself still counts as following: exactly 10 degrees on both axes is accepted.
    QLN::ViewFollower edge;
    EXPECT_EQ(edge.follow(10.0f, -10.0f).status, QLN::ViewFollower::kFollowing);
}

TEST(ViewFollower, WrapsAtTheSeamAndFailsOnTheThirdWrapInARow)
{
    QLN::ViewFollower f;
    f.aimAt(178.0f, 0.0f);
    auto r = f.follow(3.0f, 0.0f); // 181 continues at -173
    EXPECT_EQ(r.status, QLN::ViewFollower::kFollowing);
    // Both wrapped results lie 354 degrees from the raw sum, not 360: 181 becomes -173 and -181
    // becomes 173. That lands six degrees further from the seam than the plain equivalent of -179
    // or 179.
    EXPECT_FLOAT_EQ(r.azimuth, -173.0f);
    EXPECT_EQ(f.wrapCount, 1);

    // Setting a new aim does not clear wrapCount; it goes on from 1 to 2 here, and the third wrap
    // is reported as lost.
    f.aimAt(-179.0f, 0.0f);
    r = f.follow(-2.0f, 0.0f); // -181 continues at 173
    EXPECT_FLOAT_EQ(r.azimuth, 173.0f);
    EXPECT_EQ(f.wrapCount, 2);
    f.aimAt(179.0f, 0.0f);
    EXPECT_EQ(f.follow(2.0f, 0.0f).status, QLN::ViewFollower::kLost);

    // A frame without a wrap starts the count again.
    QLN::ViewFollower g;
    g.aimAt(179.0f, 0.0f);
    g.follow(2.0f, 0.0f);
    // This second step does not cross the seam, which is enough to bring wrapCount back to 0.
    g.follow(1.0f, 0.0f);
    EXPECT_EQ(g.wrapCount, 0);
}

TEST(ViewFollower, GoesOverAPoleToTheFarSide)
{
    QLN::ViewFollower f;
    f.aimAt(40.0f, 86.0f);
    // Reaching 90 exactly already counts as a crossing. The azimuth turns by half a circle, 40 -
    // 180 = -140, and at the other pole below -30 + 180 = 150.
    auto r = f.follow(0.0f, 4.0f); // 90 becomes 85 on the far side
    EXPECT_EQ(r.status, QLN::ViewFollower::kOverPole);
    EXPECT_FLOAT_EQ(r.elevation, 85.0f);
    EXPECT_FLOAT_EQ(r.azimuth, -140.0f);

    f.aimAt(-30.0f, -87.0f);
    r = f.follow(0.0f, -3.0f); // -90 becomes -85, half a turn round
    EXPECT_EQ(r.status, QLN::ViewFollower::kOverPole);
    EXPECT_FLOAT_EQ(r.elevation, -85.0f);
    EXPECT_FLOAT_EQ(r.azimuth, 150.0f);
    f.aimAt(0.0f, 88.0f);
    // Crossings at either pole add to the same run, and aimAt in between does not end it.
    EXPECT_EQ(f.follow(0.0f, 2.0f).status, QLN::ViewFollower::kLost); // third crossing in a row
}

TEST(EquirectPointToAed, MapsThePannerToTheSphere)
{
    struct Case
    {
        float x, y, azimuth, elevation;
    };
    // Azimuth is x / width * 360 - 180 and elevation is 90 - y / height * 180. For (110, 60) in a
    // 1000 x 500 panner that is 39.6 - 180 = -140.4 and 90 - 21.6 = 68.4. Points outside the
    // panner are held at its edges, as the last two cases show.
    for (const Case& c : {Case{110.0f, 60.0f, -140.4f, 68.4f}, Case{1000.0f, 250.0f, 180.0f, 0.0f},
                          Case{0.0f, 0.0f, -180.0f, 90.0f}, Case{500.0f, 500.0f, 0.0f, -90.0f},
                          Case{-50.0f, 900.0f, -180.0f, -90.0f}, Case{1200.0f, -3.0f, 180.0f, 90.0f}})
    {
        const QLN::Aed a = QLN::equirectPointToAed(c.x, c.y, 1000.0f, 500.0f);
        EXPECT_NEAR(a.azimuth, c.azimuth, 1e-3f) << c.x << "," << c.y;
        EXPECT_NEAR(a.elevation, c.elevation, 1e-3f) << c.x << "," << c.y;
        EXPECT_EQ(a.distance, 0.0f);
    }
}

TEST(TrackingRing, RefusesASixthItemAndDiscardsUnread)
{
    QLN::TrackingRing<int> ring;
    int item = 0;
    // An empty ring reports false from pop instead of waiting.
    EXPECT_FALSE(ring.pop(item));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(ring.push(i));
    // Five unread items fill the ring. The sixth is refused and overwrites nothing, so the next
    // pop still gives 1, and that pop frees the place for the second try.
    EXPECT_FALSE(ring.push(6));
    ASSERT_TRUE(ring.pop(item));
    EXPECT_EQ(item, 1);
    EXPECT_TRUE(ring.push(6));
    // Discarding drops 2 to 6 unread, and the ring must take and return new items afterwards.
    ring.discard();
    EXPECT_FALSE(ring.pop(item));
    EXPECT_TRUE(ring.push(7));
    ASSERT_TRUE(ring.pop(item));
    EXPECT_EQ(item, 7);
}

TEST(TrackingRing, ConcurrentProducerAndConsumerKeepTheOrder)
{
    QLN::TrackingRing<QLN::TrackingResult> ring;
    constexpr int kCount = 20000;
    std::thread producer(
        [&]
        {
            for (int i = 0; i < kCount;)
            {
                QLN::TrackingResult r;
                r.status = 2;
                // The same number goes into the first and the last corner, so an item read while
                // it was only partly written would show two different values. Numbers up to 20000
                // are exact in a float.
                r.corners[0].azimuth = float(i);
                r.corners[3].azimuth = float(i);
                // The counter moves on only after a successful push, so a full ring makes the
                // producer offer the same number again and no number is skipped.
                if (ring.push(r))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    int expected = 0;
    while (expected < kCount)
    {
        QLN::TrackingResult r;
        if (!ring.pop(r))
        {
            std::this_thread::yield();
            continue;
        }
        // Comparing with the running count catches lost, repeated and reordered items alike.
        ASSERT_EQ(r.corners[0].azimuth, float(expected));
        ASSERT_EQ(r.corners[3].azimuth, float(expected));
        ++expected;
    }
    producer.join();
}

} // namespace
