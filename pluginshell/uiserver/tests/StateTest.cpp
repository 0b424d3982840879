/*
 * Exercises State on its own, with no server or socket. Each test builds a fresh State, and its
 * instances are addressed by kind and index, made either by allocateIndex, which picks the number,
 * or by createInstance, which takes one. Connections then attach a pair of callbacks through
 * registerListener, which needs the instance to exist first. Changes made with setProperty and
 * setBlob, and dumps asked for with sendState, come back through those callbacks into a Sent
 * record, where the tests compare them with what State stores.
 */
#include "State.h"

#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace QLN::UI
{
namespace
{

// Listeners identify connections by address only; these stand in for real ones.
Connection* const kConnectionA = reinterpret_cast<Connection*>(0x1000);
Connection* const kConnectionB = reinterpret_cast<Connection*>(0x2000);

// Records what State pushes to one connection. The callbacks capture this object's address, so it
// must stay in place while State may call them. Assigning a fresh Sent empties the record and
// leaves the callbacks working.
struct Sent
{
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, double>> properties;
    std::vector<std::string> blobs;

    State::PropertySender propertySender()
    {
        return [this](std::uint16_t k, std::uint16_t i, std::uint16_t id, double v)
        { properties.emplace_back(k, i, id, v); };
    }
    State::BlobSender blobSender()
    {
        // Copies by count, not up to the first zero byte, so a terminating zero shows up in the
        // comparison.
        return [this](const std::uint8_t* bytes, std::uint64_t count)
        { blobs.emplace_back(reinterpret_cast<const char*>(bytes), count); };
    }
};

TEST(UiState, IndicesAreHandedOutPerKindInIncreasingOrder)
{
    State state;
    EXPECT_EQ(state.allocateIndex(1), 0);
    EXPECT_EQ(state.allocateIndex(1), 1);
    EXPECT_EQ(state.allocateIndex(1), 2);
    EXPECT_EQ(state.allocateIndex(0), 0);
    // Kind 3 is not accepted: 65535 is the failure result, and no instance is made, as the
    // hasInstance check below confirms.
    EXPECT_EQ(state.allocateIndex(3), 65535);
    EXPECT_EQ(state.allocateIndex(3), 65535);
    EXPECT_TRUE(state.hasInstance(1, 2));
    EXPECT_FALSE(state.hasInstance(1, 3));
    EXPECT_FALSE(state.hasInstance(3, 0));
    EXPECT_FALSE(state.createInstance(1, 2)) << "exists already";
    EXPECT_FALSE(state.createInstance(3, 0));
}

TEST(UiState, InstanceNumbersFitTheirFourDigitFieldAndFreedOnesAreReused)
{
    State state;
    // Uses up 0 to 9999, the whole range of one kind. ASSERT stops at the first wrong number
    // instead of reporting thousands.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(state.allocateIndex(0), i);
    EXPECT_EQ(state.allocateIndex(0), 65535) << "all numbers in use";
    EXPECT_FALSE(state.hasInstance(0, 10000));
    EXPECT_FALSE(state.createInstance(0, 65535));
    EXPECT_EQ(state.allocateIndex(1), 0) << "each kind counts for itself";

    // Instances left without listeners when a connection closes free their numbers; counting starts again at
    // 0 after the last number and passes over the numbers still in use.
    ASSERT_EQ(state.registerListener(
                  0, 4242, [](std::uint16_t, std::uint16_t, std::uint16_t, double) {},
                  [](const std::uint8_t*, std::uint64_t) {}, kConnectionA),
              Status::Ok);
    // Connection B has no listeners here, yet closing it still sweeps out every instance nobody
    // listens to. Only 4242 survives, held by connection A.
    state.unregisterConnection(kConnectionB);
    EXPECT_TRUE(state.hasInstance(0, 4242));
    EXPECT_FALSE(state.hasInstance(0, 4241));
    for (int i = 0; i < 4242; ++i)
        ASSERT_EQ(state.allocateIndex(0), i);
    // The loop took 0 to 4241; 4242 is still in use, so it is skipped.
    EXPECT_EQ(state.allocateIndex(0), 4243);
}

TEST(UiState, FreshInstancesCarryTheirKindsDefaults)
{
    State state;
    state.createInstance(0, 0);
    state.createInstance(1, 0);
    state.createInstance(2, 0);

    const auto* converter = state.findInstance(0, 0);
    ASSERT_NE(converter, nullptr);
    // The count is one past the highest id, because ids start at 1: 11 means ids 1 to 10, hence
    // ten stored values.
    EXPECT_EQ(converter->propertyCount, 11);
    EXPECT_EQ(converter->properties.size(), 10u);
    for (std::uint16_t id = 1; id <= 10; ++id)
        EXPECT_EQ(converter->properties.at(id), 0.0);

    const auto* controller = state.findInstance(1, 0);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->propertyCount, 26);
    EXPECT_EQ(controller->properties.size(), 25u);
    for (std::uint16_t id = 1; id <= 4; ++id)
        EXPECT_EQ(controller->properties.at(id), -1.0);
    const auto defaults = UiTest::controllerDefaults();
    // The defaults array begins at id 5, so id 5 reads entry 0 and id 25 reads entry 20.
    for (std::uint16_t id = 5; id <= 25; ++id)
        EXPECT_EQ(controller->properties.at(id), defaults[id - 5]) << "id " << id;

    const auto* spatialiser = state.findInstance(2, 0);
    ASSERT_NE(spatialiser, nullptr);
    EXPECT_EQ(spatialiser->propertyCount, 27);
    EXPECT_EQ(spatialiser->properties.size(), 26u);
    for (std::uint16_t id = 1; id <= 26; ++id)
    {
        // Picks ids 7, 10, 13, 16, 19, 22 and 25. The lower bound matters: without it ids 1 and 4
        // would match too, since -6 and -3 also leave remainder 0.
        const bool one = id >= 7 && (id - 7) % 3 == 0 && id <= 25;
        EXPECT_EQ(spatialiser->properties.at(id), one ? 1.0 : 0.0) << "id " << id;
    }
}

TEST(UiState, ListenersRegisterOncePerConnection)
{
    State state;
    Sent a;
    // Registering does not create a missing instance; it fails until createInstance has run.
    EXPECT_EQ(state.registerListener(1, 0, a.propertySender(), a.blobSender(), kConnectionA),
              Status::NotInitialised);
    state.createInstance(1, 0);
    EXPECT_EQ(state.registerListener(1, 0, a.propertySender(), a.blobSender(), kConnectionA), Status::Ok);
    // A second registration by the same connection is refused and the first one stays, so a change
    // is not delivered twice.
    EXPECT_EQ(state.registerListener(1, 0, a.propertySender(), a.blobSender(), kConnectionA),
              Status::NoListener);
    EXPECT_EQ(state.findInstance(1, 0)->listeners.size(), 1u);
}

TEST(UiState, PropertyChangesReachEveryListenerSenderIncluded)
{
    State state;
    state.createInstance(1, 4);
    state.createInstance(2, 0);
    Sent a, b;
    state.registerListener(1, 4, a.propertySender(), a.blobSender(), kConnectionA);
    state.registerListener(1, 4, b.propertySender(), b.blobSender(), kConnectionB);

    // The call names no connection, so State cannot leave out the one a change came from.
    EXPECT_EQ(state.setProperty(1, 4, 9, 0.5), Status::Ok);
    const auto expected = std::make_tuple(std::uint16_t{1}, std::uint16_t{4}, std::uint16_t{9}, 0.5);
    ASSERT_EQ(a.properties.size(), 1u);
    ASSERT_EQ(b.properties.size(), 1u);
    EXPECT_EQ(a.properties[0], expected);
    EXPECT_EQ(b.properties[0], expected);
    EXPECT_EQ(state.findInstance(1, 4)->properties.at(9), 0.5);

    // Ids are checked against the instance's own kind: 26 is just past the end for kind 1 but the
    // last valid id for kind 2.
    EXPECT_EQ(state.setProperty(1, 4, 26, 1.0), Status::NoSuchProperty);
    EXPECT_EQ(state.setProperty(1, 4, 0, 1.0), Status::NoSuchProperty);
    EXPECT_EQ(state.setProperty(2, 0, 26, 1.0), Status::Ok);
    EXPECT_EQ(state.setProperty(1, 5, 9, 1.0), Status::NotInitialised);
    EXPECT_EQ(state.setProperty(3, 0, 9, 1.0), Status::NotInitialised);
    // The rejected changes pushed nothing; the count is still that of the first one.
    EXPECT_EQ(a.properties.size(), 1u);
}

TEST(UiState, SendStateDumpsIdsFromFiveThenTheBlob)
{
    State state;
    state.createInstance(0, 0);
    Sent a, b;
    state.registerListener(0, 0, a.propertySender(), a.blobSender(), kConnectionA);
    // The instance exists but this connection is not registered on it, which is a different error
    // from a missing instance.
    EXPECT_EQ(state.sendState(0, 0, kConnectionB), Status::NoListener);
    EXPECT_EQ(state.sendState(0, 1, kConnectionA), Status::NotInitialised);

    EXPECT_EQ(state.sendState(0, 0, kConnectionA), Status::Ok);
    // Kind 0 has ids 1 to 10 and the dump starts at 5, so six values arrive, in id order.
    ASSERT_EQ(a.properties.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::get<2>(a.properties[i]), 5 + i);
    EXPECT_TRUE(a.blobs.empty());

    // Setting a blob pushes it to the listener at once, without a sendState.
    EXPECT_EQ(state.setBlob(0, 0, "abc"), Status::Ok);
    ASSERT_EQ(a.blobs.size(), 1u);
    EXPECT_EQ(a.blobs[0], std::string("abc", 4)) << "the terminating zero byte goes too";
    a = Sent{};
    state.sendState(0, 0, kConnectionA);
    EXPECT_EQ(a.properties.size(), 6u);
    ASSERT_EQ(a.blobs.size(), 1u);
    EXPECT_EQ(a.blobs[0], std::string("abc", 4));
}

TEST(UiState, BlobLengthLimit)
{
    State state;
    EXPECT_EQ(state.setBlob(1, 0, "x"), Status::NotInitialised);
    state.createInstance(1, 0);
    // With its terminating zero this blob takes 65535 bytes, the largest count 16 bits can hold.
    // One more character is refused, and the stored blob stays as it was.
    EXPECT_EQ(state.setBlob(1, 0, std::string(65534, 'x')), Status::Ok);
    EXPECT_EQ(state.setBlob(1, 0, std::string(65535, 'x')), Status::StringTooLong);
    EXPECT_EQ(state.findInstance(1, 0)->blob.size(), 65534u);
}

TEST(UiState, ClosingConnectionRemovesItsListenersAndEmptyInstances)
{
    State state;
    // Sets up three cases: 1/0 will have only connection A, 1/1 both connections, and 0/0 none.
    ASSERT_EQ(state.allocateIndex(1), 0);
    ASSERT_EQ(state.allocateIndex(1), 1);
    ASSERT_EQ(state.allocateIndex(0), 0); // never gains a listener
    Sent a, b;
    state.registerListener(1, 0, a.propertySender(), a.blobSender(), kConnectionA);
    state.registerListener(1, 1, a.propertySender(), a.blobSender(), kConnectionA);
    state.registerListener(1, 1, b.propertySender(), b.blobSender(), kConnectionB);

    state.unregisterConnection(kConnectionA);
    EXPECT_FALSE(state.hasInstance(1, 0));
    ASSERT_TRUE(state.hasInstance(1, 1));
    EXPECT_FALSE(state.hasInstance(0, 0));
    ASSERT_EQ(state.findInstance(1, 1)->listeners.size(), 1u);
    EXPECT_EQ(state.findInstance(1, 1)->listeners[0].connection, kConnectionB);

    state.setProperty(1, 1, 6, 2.0);
    EXPECT_TRUE(a.properties.empty());
    EXPECT_EQ(b.properties.size(), 1u);
    // Number 0 is free again, but counting goes on from 1, the last one handed out. Freed numbers
    // come round only after 9999.
    EXPECT_EQ(state.allocateIndex(1), 2) << "indices are not reused";
}

TEST(UiState, PlaybackTimeIsStampedWithTheMonotonicClock)
{
    State state;
    EXPECT_EQ(state.getPlaybackTime(), 0.0);
    EXPECT_EQ(state.getPlaybackTimeStamp(), 0);
    state.setPlaybackTime(1.5);
    EXPECT_EQ(state.getPlaybackTime(), 1.5);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying so that the product is computed in 64 bits: 3 s and 500 ns give
    // 3000000500.
    const std::int64_t ns = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    EXPECT_GT(state.getPlaybackTimeStamp(), 0);
    EXPECT_LE(state.getPlaybackTimeStamp(), ns);
    // The stamp was taken before this clock reading, so it cannot be later; one second is the
    // slack allowed for a slow run.
    EXPECT_GT(state.getPlaybackTimeStamp(), ns - 1000000000);
}

} // namespace
} // namespace QLN::UI
