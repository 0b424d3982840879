// The batched search must list, for every source, exactly what the one-source search lists: the same
// records in the same order, bit for bit. Rooms, sources and per-source settings are drawn so that every
// way a path ends is reached: paths pruned by length and by gain, lists cut by their count, searches
// that never start, sources outside the room and on a wall plane, and walls too narrow to reflect.

#include "rooms/ImageSourceBatch.h"
#include "dsp/DspOps.h"
#include "rooms/ImageSourceModel.h"
#include "rooms/Room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace QLN;

namespace
{

struct RoomCase
{
    const char* name;
    Vector3 position;
    float yawDegrees;
    float tilt; // x component of the up axis before normalising
    Vector3 dimensions;
    RoomProperties properties;
};

RoomProperties properties(float brightness, float scale, float a, float b, float c, float d, float e, float f)
{
    RoomProperties p;
    p.brightness = brightness;
    p.reflectionScale = scale;
    p.gainNegativeX = a;
    p.gainPositiveX = b;
    p.gainPositiveZ = c;
    p.gainNegativeZ = d;
    p.gainPositiveY = e;
    p.gainNegativeY = f;
    p.fadeDistance = 1.0f;
    return p;
}

Room build(const RoomCase& c)
{
    Room room(1);
    const float a = c.yawDegrees * 0.017453292f;
    const Vector3 front{-std::sin(a), 0.0f, -std::cos(a)};
    const float upLength = std::sqrt(1.0f + c.tilt * c.tilt);
    const Vector3 up{c.tilt / upLength, 1.0f / upLength, 0.0f};
    room.setGeometry(c.position, front, up, c.dimensions, 1.0f);
    room.applyProperties(c.properties, 1.0f);
    return room;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

bool sameBits(const Vector3& a, const Vector3& b)
{
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

/** Compares one batch run with one scalar search per source. Returns how many records were compared. */
int compareBatch(ImageSourceBatch& batch, const Room& room,
                 const std::vector<ImageSourceBatch::Search>& searches, const Vector3& listener,
                 const std::string& what)
{
    const Wall* walls[Room::kNumWalls];
    room.getWalls(walls);
    batch.compute(searches.data(), static_cast<int>(searches.size()), listener, walls, Room::kNumWalls);
    ImageSourceModel single;
    int compared = 0;
    for (std::size_t i = 0; i < searches.size(); ++i)
    {
        const ImageSourceBatch::Search& s = searches[i];
        single.compute(s.source, s.order, s.count, s.level1, s.level2, listener, walls, Room::kNumWalls);
        int expectedCount = -1, count = -1;
        const Reflection* expected = single.getReflections(expectedCount);
        const Reflection* got = batch.getReflections(static_cast<int>(i), count);
        EXPECT_EQ(count, expectedCount) << what << ", source " << i;
        if (count != expectedCount)
            continue;
        for (int k = 0; k < count; ++k)
        {
            const Reflection& e = expected[k];
            const Reflection& g = got[k];
            const bool same = sameBits(g.position, e.position) && sameBits(g.departure, e.departure) &&
                              sameBits(g.gain, e.gain) && sameBits(g.brightness, e.brightness) &&
                              g.order == e.order;
            EXPECT_TRUE(same) << what << ", source " << i << ", record " << k << ": image (" << g.position.x
                              << ", " << g.position.y << ", " << g.position.z << ") order " << g.order
                              << " instead of (" << e.position.x << ", " << e.position.y << ", "
                              << e.position.z << ") order " << e.order;
            if (!same)
                return compared;
            ++compared;
        }
    }
    return compared;
}

class ImageSourceBatchTest : public ::testing::TestWithParam<bool>
{
  protected:
    /** The batch under test: the 128-bit path, or the 256-bit one where the processor has it. */
    ImageSourceBatch makeBatch()
    {
        ImageSourceBatch batch;
        if (GetParam())
            batch.forceNarrow();
        return batch;
    }
};

TEST_P(ImageSourceBatchTest, EverySourceGetsTheListOfItsOwnSearch)
{
    if (!GetParam() && DspOps::hasAvx2() == 0)
        GTEST_SKIP() << "no AVX2 on this processor";
    ImageSourceBatch batch = makeBatch();
    ASSERT_EQ(batch.getWidth(), GetParam() ? 4 : 8);

    const RoomCase rooms[] = {
        {"shoebox", {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, {4.0f, 3.0f, 5.0f}, properties(1, 1, 1, 1, 1, 1, 1, 1)},
        {"rotated and tilted",
         {0.3f, 0.1f, -0.2f},
         30.0f,
         0.05f,
         {7.0f, 3.5f, 9.0f},
         properties(0.7f, 1.0f, 0.9f, 0.6f, 1.0f, 0.8f, 0.95f, 0.7f)},
        // Images of third order lie beyond the 170 units of the delay line.
        {"hall", {5.0f, 2.0f, -3.0f}, 63.0f, 0.0f, {60.0f, 25.0f, 80.0f}, properties(1, 1, 1, 1, 1, 1, 1, 1)},
        // Wall gains whose products fall below the cut-off within three reflections.
        {"absorbing",
         {0.0f, 0.0f, 0.0f},
         170.0f,
         0.02f,
         {6.0f, 3.0f, 4.0f},
         properties(0.04f, 0.5f, 0.02f, 0.9f, 0.03f, 1.0f, 0.05f, 0.6f)},
        // Walls along the thin dimension are 0.05 wide: they reflect nothing.
        {"slit", {0.0f, 0.0f, 0.0f}, 10.0f, 0.0f, {0.05f, 3.0f, 4.0f}, properties(1, 1, 1, 1, 1, 1, 1, 1)},
    };

    std::mt19937 random(20261217);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int compared = 0;
    for (const RoomCase& c : rooms)
    {
        const Room room = build(c);
        const Vector3 half = c.dimensions * 0.5f;
        for (int trial = 0; trial < 20; ++trial)
        {
            // Mostly inside, some up to half a room outside.
            const auto point = [&](float reach)
            {
                return c.position + Vector3{unit(random) * half.x * reach, unit(random) * half.y * reach,
                                            unit(random) * half.z * reach};
            };
            const Vector3 listener = point(0.8f);
            std::vector<ImageSourceBatch::Search> searches;
            const int n = 1 + trial % batch.getWidth();
            for (int i = 0; i < n; ++i)
            {
                ImageSourceBatch::Search s;
                s.source = point(trial % 4 == 3 ? 1.5f : 0.9f);
                s.order = (i + trial) % 5 - 1; // -1 to 3: orders below 1 still give first-order paths
                s.count = (i == 2) ? 7 : ((i == 3) ? 0 : 70);
                s.level1 = (i == 4) ? 0.001f : 1.0f;
                s.level2 = (i == 5) ? 0.3f : 1.0f;
                searches.push_back(s);
            }
            // A search that never starts, and a source exactly on a wall plane.
            if (n > 6)
            {
                searches[6].level1 = nan;
                searches[6].order = 3;
            }
            if (n > 1 && trial % 3 == 0)
                searches[1].source = room.getWall(3).getCentre();
            compared += compareBatch(batch, room, searches, listener,
                                     std::string(c.name) + ", trial " + std::to_string(trial));
        }
    }
    // The draws must reach long lists, not only empty ones.
    EXPECT_GT(compared, 1500);
}

TEST_P(ImageSourceBatchTest, NoSearchesAndNoWallsGiveEmptyLists)
{
    if (!GetParam() && DspOps::hasAvx2() == 0)
        GTEST_SKIP() << "no AVX2 on this processor";
    ImageSourceBatch batch = makeBatch();
    const Room room =
        build({"shoebox", {}, 0.0f, 0.0f, {4.0f, 3.0f, 5.0f}, properties(1, 1, 1, 1, 1, 1, 1, 1)});
    const Wall* walls[Room::kNumWalls];
    room.getWalls(walls);
    ImageSourceBatch::Search s;
    s.order = 3;
    batch.compute(&s, 1, {0.5f, 0.2f, 0.1f}, walls, Room::kNumWalls);
    int count = 0;
    batch.getReflections(0, count);
    ASSERT_EQ(count, 62); // a shoebox at order 3: 6 + 18 + 38 images

    batch.compute(&s, 0, {0.5f, 0.2f, 0.1f}, walls, Room::kNumWalls);
    batch.getReflections(0, count);
    EXPECT_EQ(count, 0);
    batch.compute(&s, 1, {0.5f, 0.2f, 0.1f}, nullptr, Room::kNumWalls);
    batch.getReflections(0, count);
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, ImageSourceBatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Sse") : std::string("Avx"); });

} // namespace
