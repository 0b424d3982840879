/*
 * Checks the shared-memory ring of video frames inside one process, with the test code as the
 * writer and readers or a client on the other end. A write takes the slot that the write counter
 * points at, fills it, raises the counter and then releases the slot; a reader follows with a
 * position of its own. The slot's lock ties both sides together: 0 is free, -1 is held by the
 * writer, and a positive value counts readers. Reads answer 0 for a frame, 1 when the position is
 * above the counter, 2 for busy or a failed consumer and 3 for nothing new.
 */
#include "MediaBlockAccess.h"
#include "MediaClient.h"
#include "SharedAtomics.h"
#include "SharedMemory.h"
#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <platform/Clock.h>
#include <thread>

using namespace QLN;

namespace
{

/** A block made directly (no server): a test plays the writer itself. */
struct MediaBlock : ::testing::Test
{
    // The order of these members matters: each is built from the ones above it, and destruction
    // runs in reverse, so the mapping goes before the guard and the name.
    std::string name = mediatest::uniqueName("block");
    mediatest::BlockNameGuard guard{name};
    SharedMemory memory{name.c_str(), kMediaBlockBytes, 0};
    MediaBlockAccess block{memory.data()};

    void SetUp() override { block.initialise(1); }

    /** Writes one synthetic frame by the writer protocol: its first pixel bytes carry the index. */
    void writeFrame(std::int64_t index)
    {
        // The counter runs on without wrapping while slots repeat every 64 frames, so frame number
        // 64 lands in slot 0 again.
        VideoFrame& slot = block.slot(shared::load(block.writeCounter()));
        ASSERT_TRUE(MediaBlockAccess::acquireForWriting(slot, 1'000'000'000, nullptr));
        std::memcpy(slot.pixels, &index, sizeof(index));
        slot.frameIndex = index;
        slot.width = 2;
        slot.height = 1;
        // Raised while the slot is still held: a reader that already sees the new count finds the
        // lock at -1, gets 2 and keeps its position.
        shared::fetchAdd(block.writeCounter(), std::uint64_t(1));
        MediaBlockAccess::releaseFromWriting(slot);
    }
};

} // namespace

TEST_F(MediaBlock, InitialisedBlockHasTheDocumentedValues)
{
    const MediaHeader& h = block.header();
    EXPECT_EQ(h.currentFrame, -1);
    EXPECT_EQ(h.heartbeatNs, 1u);
    EXPECT_EQ(h.state, 4);
    EXPECT_EQ(h.requestedTime, 0.0f);
    EXPECT_EQ(h.videoInfo.totalBytes, 0);
    for (int k = 0; k < kNumFrameSlots; ++k)
    {
        EXPECT_EQ(block.slot(k).frameIndex, -1);
        EXPECT_EQ(block.slot(k).lock, 0);
        EXPECT_EQ(block.slot(k).width, 0);
    }
    EXPECT_EQ(block.writeCounter(), 0u);
    // Slot k sits at 104 + k * 33,177,632 and the counter at the end of the 2,123,368,560 bytes.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&block.slot(63)) - memory.data(), 2090190920);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&block.slot(63).lock) - memory.data(), 2123368544);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&block.writeCounter()) - memory.data(), 2123368552);
}

TEST_F(MediaBlock, FreshBlockGivesNothingNew)
{
    MediaBlockReader reader(block);
    EXPECT_EQ(reader.getPosition(), 0u);
    EXPECT_EQ(reader.read([](VideoFrame&) { FAIL(); }), 3);
}

// A new reader starts at the oldest frame the ring can still hold, and at 0 until the ring has
// filled: with the counter at 100 the slots hold writes 36 to 99.
TEST_F(MediaBlock, ReaderStartsSixtyFourBehindTheCounter)
{
    struct Case
    {
        std::uint64_t counter, start;
    };
    for (const Case c : {Case{0, 0}, Case{64, 0}, Case{65, 1}, Case{100, 36}, Case{200, 136}})
    {
        block.writeCounter() = c.counter;
        EXPECT_EQ(MediaBlockReader(block).getPosition(), c.start) << c.counter;
    }
}

TEST_F(MediaBlock, ReadsFramesInOrderAndReportsAheadOfTheCounter)
{
    // Indices start at 100 while positions start at 0, so a mix-up of the two would show.
    for (int i = 0; i < 3; ++i)
        writeFrame(100 + i);
    MediaBlockReader reader(block);
    for (int i = 0; i < 3; ++i)
    {
        std::int64_t seen = -1;
        EXPECT_EQ(reader.read([&](VideoFrame& f) { std::memcpy(&seen, f.pixels, sizeof(seen)); }), 0);
        EXPECT_EQ(seen, 100 + i);
    }
    EXPECT_EQ(reader.read([](VideoFrame&) {}), 3);
    // A block re-initialised under the reader: its position is above the counter.
    block.initialise(1);
    // Position 3 against a counter back at 0 gives 1, which tells a restarted block apart from one
    // that merely has no new frame.
    EXPECT_EQ(reader.read([](VideoFrame&) {}), 1);
}

TEST_F(MediaBlock, SlotHeldByTheWriterGivesBusyAndKeepsThePosition)
{
    writeFrame(7);
    MediaBlockReader reader(block);
    block.slot(0).lock = -1;
    // The consumer must not run at all here, since the pixels may be half written.
    EXPECT_EQ(reader.read([](VideoFrame&) { FAIL(); }), 2);
    EXPECT_EQ(reader.getPosition(), 0u);
    block.slot(0).lock = 0;
    EXPECT_EQ(reader.read([](VideoFrame&) {}), 0);
    EXPECT_EQ(reader.getPosition(), 1u);
}

// The second read is nested in the first one's consumer, which makes the holds overlap without
// threads: the lock goes 1, 2, 1, 0.
TEST_F(MediaBlock, TwoReadersHoldTheSlotTogether)
{
    writeFrame(1);
    MediaBlockReader first(block), second(block);
    std::int64_t inner = 0;
    EXPECT_EQ(first.read(
                  [&](VideoFrame& f)
                  {
                      EXPECT_EQ(f.lock, 1);
                      EXPECT_EQ(second.read([&](VideoFrame& g) { inner = g.lock; }), 0);
                  }),
              0);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(block.slot(0).lock, 0);
}

// A consumer that is empty or throws gives 2 and the exception stays inside read. The position
// does not move, so the next read delivers the same frame.
TEST_F(MediaBlock, FailingOrEmptyConsumerNeverLeavesTheSlotLocked)
{
    writeFrame(1);
    MediaBlockReader reader(block);
    EXPECT_EQ(reader.read(std::function<void(VideoFrame&)>()), 2);
    EXPECT_EQ(reader.read([](VideoFrame&) { throw std::runtime_error("consumer failed"); }), 2);
    EXPECT_EQ(block.slot(0).lock, 0);
    EXPECT_EQ(reader.getPosition(), 0u);
    EXPECT_EQ(reader.read([](VideoFrame&) {}), 0);
}

TEST_F(MediaBlock, WriterWaitOnAReaderHeldSlotIsBounded)
{
    VideoFrame& slot = block.slot(0);
    slot.lock = 1; // a reader that never lets go
    const auto begin = std::chrono::steady_clock::now();
    // The limit is in nanoseconds, here 30 ms; the bounds below check that the whole wait is used
    // and that it ends.
    EXPECT_FALSE(MediaBlockAccess::acquireForWriting(slot, 30'000'000, nullptr));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    std::atomic<bool> stop{true};
    // With the stop flag already set the call gives up long before its 60 seconds, and the
    // reader's hold stays untouched.
    EXPECT_FALSE(MediaBlockAccess::acquireForWriting(slot, 60'000'000'000, &stop));
    EXPECT_EQ(slot.lock, 1);
    slot.lock = 0;
    // A limit of 0 still takes a free slot, so at least one attempt is made before the time
    // counts.
    EXPECT_TRUE(MediaBlockAccess::acquireForWriting(slot, 0, nullptr));
    EXPECT_EQ(slot.lock, -1);
}

TEST_F(MediaBlock, AbandonedReaderHoldsAreReclaimedAndLateReleasesIgnored)
{
    VideoFrame& slot = block.slot(0);
    EXPECT_FALSE(MediaBlockAccess::reclaimFromReaders(slot)) << "a free slot is taken the ordinary way";
    slot.lock = -1;
    EXPECT_FALSE(MediaBlockAccess::reclaimFromReaders(slot)) << "nor is the writer's own";

    // Two readers that stopped inside their copies.
    slot.lock = 2;
    // Only a positive count can be reclaimed, and it goes straight to -1, so the slot is never
    // free for another reader in between.
    EXPECT_TRUE(MediaBlockAccess::reclaimFromReaders(slot));
    EXPECT_EQ(slot.lock, -1);
    // One of them was only slow: its release comes after the writer took the slot, and changes nothing.
    MediaBlockAccess::releaseFromReading(slot);
    EXPECT_EQ(slot.lock, -1);
    MediaBlockAccess::releaseFromWriting(slot);
    MediaBlockAccess::releaseFromReading(slot);
    // A release that went below 0 would leave -1, and the free slot would look held by a writer.
    EXPECT_EQ(slot.lock, 0) << "never below free";
}

// The limit is inclusive: an age of exactly 1,000,000,000 ns is fresh, one nanosecond more is not.
TEST(MediaBlockHeartbeat, FreshForOneSecondAndNeverWhenZero)
{
    const std::uint64_t now = 50'000'000'000ull;
    EXPECT_TRUE(heartbeatIsFresh(now, now));
    EXPECT_TRUE(heartbeatIsFresh(now - 1'000'000'000ull, now));
    EXPECT_FALSE(heartbeatIsFresh(now - 1'000'000'001ull, now));
    EXPECT_FALSE(heartbeatIsFresh(0, now));
}

TEST(SharedMemory, OpeningANameThatDoesNotExistFails)
{
    try
    {
        SharedMemory memory(mediatest::uniqueName("none").c_str(), kMediaBlockBytes, 1);
        FAIL();
    }
    catch (const SharedMemory::FailedException& e)
    {
        EXPECT_STREQ(e.what(), "Failed to open memory mapped file");
    }
    EXPECT_STREQ(SharedMemory::FailedException("").what(), "Unknown exception");
}

TEST(SharedMemory, ANameInUseIsRefusedAndAStaleOneTakenOver)
{
    const std::string name = mediatest::uniqueName("claim");
    mediatest::BlockNameGuard guard{name};
    // Held by pointer so that the first owner can end while the second is still alive.
    auto first = std::make_unique<SharedMemory>(name.c_str(), kMediaBlockBytes, 0);
    first->data()[0] = 42;
    // Its creator still holds it: refused while it says it is served.
    EXPECT_THROW(SharedMemory(name.c_str(), kMediaBlockBytes, 0, [](const std::uint8_t*) { return true; }),
                 SharedMemory::FailedException);
    EXPECT_THROW(SharedMemory(name.c_str(), kMediaBlockBytes, 0), SharedMemory::FailedException);
    // Held but no longer served (a hung server): taken over, a new object.
    SharedMemory second(name.c_str(), kMediaBlockBytes, 0,
                        [](const std::uint8_t* view) { return view[0] != 42; });
    // The 42 written through the first mapping is absent, which shows new memory rather than the
    // old object reused.
    EXPECT_EQ(second.data()[0], 0);
    // The old owner's end leaves the new name alone.
    first->unlinkName();
    first.reset();
    EXPECT_TRUE(mediatest::blockExists(name));
    SharedMemory reader(name.c_str(), kMediaBlockBytes, 1);
    second.unlinkName();
    // The name goes at once, although two mappings of the object are still in place.
    EXPECT_FALSE(mediatest::blockExists(name));
}

// Touching a mapping beyond the end of a smaller object would raise a signal, so the size has to
// be settled when opening.
TEST(SharedMemory, AnObjectOfAnotherSizeIsNotOpened)
{
    const std::string name = mediatest::uniqueName("size");
    mediatest::BlockNameGuard guard{name};
    SharedMemory small(name.c_str(), 4096, 0);
    EXPECT_THROW(SharedMemory(name.c_str(), kMediaBlockBytes, 1), SharedMemory::FailedException);
}

TEST(MediaBlockConcurrent, ReaderNeverSeesATornFrame)
{
    const std::string name = mediatest::uniqueName("torn");
    mediatest::BlockNameGuard guard{name};
    SharedMemory memory(name.c_str(), kMediaBlockBytes, 0);
    MediaBlockAccess block(memory.data());
    block.initialise(1);
    // 2000 frames take the writer around the 64 slots 31 times, with 16 frames over.
    constexpr int kFrames = 2000;
    constexpr int kWords = 256;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (std::int64_t index = 0; index < kFrames; ++index)
            {
                VideoFrame& slot = block.slot(shared::load(block.writeCounter()));
                // Retrying instead of skipping keeps the frame index equal to the counter value of
                // its write, which the place check in the reader relies on.
                while (!MediaBlockAccess::acquireForWriting(slot, 1'000'000'000, nullptr))
                {
                }
                auto* words = reinterpret_cast<std::int64_t*>(slot.pixels);
                for (int w = 0; w < kWords; ++w)
                    words[w] = index;
                slot.frameIndex = index;
                shared::fetchAdd(block.writeCounter(), std::uint64_t(1));
                MediaBlockAccess::releaseFromWriting(slot);
            }
            done = true;
        });
    MediaBlockReader reader(block);
    int reads = 0, torn = 0;
    bool inPlace = true;
    // The flag is read before the counter: once it is set the count is final, so the loop cannot
    // end with frames unread.
    while (!done.load() || reader.getPosition() < shared::load(block.writeCounter()))
    {
        // Taken before the read, which advances it. Position 5 may deliver frame 5, 69 or 133,
        // which share slot 5, but not 70.
        const auto position = static_cast<std::int64_t>(reader.getPosition());
        const int result = reader.read(
            [&](VideoFrame& f)
            {
                const auto* words = reinterpret_cast<const std::int64_t*>(f.pixels);
                for (int w = 0; w < kWords; ++w)
                    torn += words[w] != f.frameIndex;
                // A reader that fell behind gets a later lap of its slot, never an earlier one.
                inPlace = inPlace && f.frameIndex >= position &&
                          f.frameIndex % kNumFrameSlots == position % kNumFrameSlots;
            });
        reads += result == 0;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    // Without a successful read the other two checks would pass on nothing.
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(inPlace);
}

TEST_F(MediaBlock, ClientAnswersFromTheHeaderAndChecksTheHeartbeat)
{
    MediaHeader& h = block.header();
    // The heartbeat of 1 left by the set-up would count as stale, so the client needs a current
    // one.
    h.heartbeatNs = static_cast<std::uint64_t>(Platform::monotonicNanoseconds());
    h.requestedTime = 1.0f;
    h.videoInfo.fps = 29.97;
    h.videoInfo.frameCount = 299;
    h.currentFrame = 30;
    MediaClient client(name.c_str());
    std::int64_t frame = 0, count = 0;
    EXPECT_EQ(client.getRequestedFrame(frame), 0);
    EXPECT_EQ(frame, 30);
    EXPECT_EQ(client.getFrameCount(count), 0);
    EXPECT_EQ(count, 299);
    float seconds = 0.0f;
    EXPECT_EQ(client.getRequestedTime(seconds), 0);
    EXPECT_EQ(seconds, 1.0f);
    // A heartbeat two seconds old: the server is gone, the current frame reads -1, other outputs stay.
    h.heartbeatNs -= 2'000'000'000ull;
    frame = 5;
    EXPECT_EQ(client.getCurrentFrame(frame), 5);
    EXPECT_EQ(frame, -1);
    seconds = 7.0f;
    EXPECT_EQ(client.getRequestedTime(seconds), 5);
    EXPECT_EQ(seconds, 7.0f);
    EXPECT_EQ(client.checkAlive(), 5);
}
