/*
 * Checks that assets stay intact when several threads load, read and unload them at once. The
 * tests work at two levels: the manager with the streams it hands out, and the bare slot table
 * beneath it. In both, a reader pins a slot while it uses the bytes, an unload only marks the
 * slot, and whoever drops the last pin frees it. The worker threads touch shared state through
 * atomics or containers of their own, and the main thread judges the results after joining them,
 * except where a test watches a slot's state on purpose.
 */
#include "TestFormat.h"
#include "assets/AudioAssetManagerImpl.h"
#include "assets/MTIOStream.h"
#include "decoders/TestFiles.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace QLN;
using namespace QLN::test;

namespace
{

/** A stream that waits at the start of each read until it is let go, then reads its inner stream. */
class GateStream final : public IOStream
{
  public:
    // Takes ownership of the inner stream, so a test that still needs the gate's flags must keep a
    // raw pointer to this object before giving it away.
    explicit GateStream(std::unique_ptr<IOStream> s) : inner(std::move(s)) {}
    std::uint64_t read(void* destination, std::uint64_t n) override
    {
        // Set before the wait, so a thread that sees it knows the reader has arrived here and
        // cannot leave until the gate opens.
        entered.store(true);
        while (!open.load())
            std::this_thread::yield();
        return inner->read(destination, n);
    }
    std::uint64_t write(const void*, std::uint64_t) override { return 0; }
    std::int64_t getPosition() override { return inner->getPosition(); }
    bool setPosition(std::int64_t o, int mode) override { return inner->setPosition(o, mode); }
    bool setPosition(std::int64_t p) override { return inner->setPosition(p); }
    int unread(int byte) override { return inner->unread(byte); }
    std::uint64_t getLength() override { return inner->getLength(); }
    bool isRegularFile() override { return true; }
    bool isValid() override { return inner->isValid(); }
    bool isEof() override { return inner->isEof(); }

    // The two flags run in opposite directions: the reader sets this one and the test waits for
    // it, while the test sets the other and the reader waits for it.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

  private:
    std::unique_ptr<IOStream> inner;
};

// Byte i is (7i + seed) mod 253. With seed 3 the bytes start 3, 10, 17, and byte 36 wraps to 2. As
// 7 and 253 share no factor, a value repeats only after 253 bytes, so a read from a slightly wrong
// offset shows up as a mismatch.
std::vector<std::uint8_t> pattern(int n, int seed)
{
    std::vector<std::uint8_t> b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>((i * 7 + seed) % 253));
    return b;
}

} // namespace

TEST(AudioAssetManagerConcurrent, AnAssetUnloadedDuringAReadIsFreedOnlyAfterTheReadReturns)
{
    ScratchFolder scratch;
    const auto bytes = pattern(100, 1);
    writeFile(scratch.path("a.bin"), bytes);
    AudioAssetManagerImpl manager;
    AssetHandle handle;
    ASSERT_EQ(manager.loadAudio(&handle, scratch.path("a.bin").c_str(), {}, 1), EngineError::Success);
    // Unloading overwrites the handle passed to it, so the slot index needed afterwards comes from
    // this copy.
    const AssetHandle copy = handle;

    // A stream like createStream's, whose inner read waits at a gate.
    const std::uint8_t* data = nullptr;
    {
        // This pin lives only in the inner scope. If it lasted longer, the slot would stay in use
        // after the read ended, and the check for zero used slots would fail. The raw pointer
        // stays usable because the asset remains loaded until the gated read returns.
        AssetPin pin(manager.getTable().firstBlock(), handle);
        ASSERT_TRUE(pin.loaded());
        data = pin.params().data.data();
    }
    auto gate = std::make_unique<GateStream>(std::make_unique<MemStream>(data, 0, 100));
    GateStream* gateView = gate.get();
    MTIOStream stream(manager.getTable().firstBlock(), handle, std::move(gate));

    std::vector<std::uint8_t> got(100);
    std::uint64_t n = 0;
    std::thread reader([&] { n = stream.read(got.data(), got.size()); });
    // Wait until the read is inside the gate and so already holds its pin. Otherwise the unload
    // could win the race, and the read would find the asset gone.
    while (!gateView->entered.load())
        std::this_thread::yield();

    EXPECT_TRUE(manager.unloadAudio(handle));
    // Requested, but the read still holds its pin: the slot and its bytes are still there.
    AssetTable::Slot* slot = manager.getTable().slotFor(copy.index);
    EXPECT_EQ(slot->state.load(), 3);
    EXPECT_EQ(slot->params.data.size(), 100u);
    EXPECT_EQ(manager.countUsedSlots(), 1u);

    // The gate has to open before the join, or the reader would spin forever. The join also makes
    // the plain variables n and got readable here.
    gateView->open.store(true);
    reader.join();
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(got, bytes);
    // The read dropped the last pin: the slot is free and the next read fails.
    EXPECT_EQ(manager.countUsedSlots(), 0u);
    EXPECT_TRUE(slot->params.data.empty());
    // The inner stream still points at bytes the slot has given up, so the outer stream has to
    // refuse before it reaches that pointer.
    EXPECT_EQ(stream.read(got.data(), got.size()), 0u);
    EXPECT_TRUE(stream.isEof());
}

// Eight threads pick from six assets at random, so they constantly share assets, reload them and
// unload them under each other. A handle going stale midway is normal here; a wrong byte or a
// failed load is not.
TEST(AudioAssetManagerConcurrent, ThreadsLoadingReadingAndUnloadingLeaveNoSlotBehind)
{
    registerTestFormat();
    ScratchFolder scratch;
    const auto one = pattern(1000, 3);
    const auto two = pattern(700, 11);
    writeFile(scratch.path("one.bin"), one);
    writeFile(scratch.path("two.bin"), two);
    const auto tone = makeTestFormat(2, 48000.0f, 2400, 2400);
    writeFile(scratch.path("tone.tst"), tone);

    struct Asset
    {
        std::string path;
        // Offset and length. {100, 50} covers bytes 100 to 149, and {0, 0} covers the whole file.
        AssetDescriptor window;
        int mode;
        std::vector<std::uint8_t> expected; // the bytes a stream over it reads (empty: not checked)
    };
    const std::vector<Asset> assets = {
        {scratch.path("one.bin"), {0, 0}, 0, one},
        {scratch.path("one.bin"), {0, 0}, 1, one},
        {scratch.path("one.bin"),
         {100, 50},
         0,
         std::vector<std::uint8_t>(one.begin() + 100, one.begin() + 150)},
        {scratch.path("two.bin"), {0, 0}, 1, two},
        {scratch.path("tone.tst"), {0, 0}, 0, tone},
        {scratch.path("tone.tst"), {0, 0}, 2, {}},
    };

    AudioAssetManagerImpl manager;
    std::atomic<int> mismatches{0}, failedLoads{0}, reads{0}, unloads{0};
    auto work = [&](unsigned seed)
    {
        // Each thread has a fixed seed, so its choices repeat from run to run, though the
        // interleaving of the threads does not.
        std::mt19937 random(seed);
        for (int i = 0; i < 150; ++i)
        {
            const Asset& asset = assets[random() % assets.size()];
            AssetHandle handle;
            if (manager.loadAudio(&handle, asset.path.c_str(), asset.window, asset.mode) !=
                EngineError::Success)
            {
                ++failedLoads;
                continue;
            }
            // Mode 3 is the answer for a stale handle, since another thread may have unloaded the
            // asset just after the load. A stale handle stays stale, so the second call cannot
            // turn that case into a mismatch.
            manager.getMode(handle) == asset.mode || manager.getMode(handle) == 3 ? void()
                                                                                  : void(++mismatches);
            std::unique_ptr<IOStream> stream(manager.createStream(handle));
            if (stream)
            {
                // Positions stay below 40 so that they fall inside even the 50-byte window. From
                // 39 that window has 11 bytes left, and the comparison covers only the n bytes
                // actually read.
                const std::int64_t at = static_cast<std::int64_t>(random() % 40);
                std::uint8_t buffer[64];
                if (stream->setPosition(at))
                {
                    const std::uint64_t n = stream->read(buffer, sizeof buffer);
                    // Zero bytes means the asset was unloaded between creating the stream and
                    // reading it, which is no mismatch.
                    if (n > 0 && !asset.expected.empty() &&
                        std::memcmp(buffer, asset.expected.data() + at, static_cast<std::size_t>(n)) != 0)
                        ++mismatches;
                    ++reads;
                }
            }
            // Threads hold equal handles to a shared asset, so of several unloads only one
            // succeeds and is counted.
            if (random() % 3 == 0 && manager.unloadAudio(handle))
                ++unloads;
        }
    };
    testing::internal::CaptureStderr(); // stale handles print their message
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back(work, 1234 + t);
    for (auto& t : threads)
        t.join();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(failedLoads.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(unloads.load(), 0);
    // Unload what is left (two threads may have stored the same new asset twice): every slot is free again.
    for (int round = 0; round < 10 && manager.countUsedSlots() > 0; ++round)
        for (const Asset& asset : assets)
        {
            // If the asset is still stored, the load finds it and the unload frees it; if not, the
            // pair adds a slot and removes it again. Each round therefore clears one copy of an
            // asset, and duplicates need further rounds.
            AssetHandle handle;
            ASSERT_EQ(manager.loadAudio(&handle, asset.path.c_str(), asset.window, asset.mode),
                      EngineError::Success);
            EXPECT_TRUE(manager.unloadAudio(handle));
        }
    EXPECT_EQ(manager.countUsedSlots(), 0u);
    // Up to 1,200 loads fitted into the first 100 slots, so freed slots were reused instead of the
    // table growing.
    EXPECT_EQ(manager.getCapacity(), 100u);
}

TEST(AudioAssetManagerConcurrent, PinsDroppedWhileAnUnloadIsRequestedReleaseTheSlotOnceAndOnlyThen)
{
    // Threads pin and unpin the first slots without pause while another stores an asset, checks that it
    // stays loaded, and unloads it, again and again. Whichever pin goes last must release the slot each
    // time (a slot left "unload requested" with no pin is lost), and a pin that went last an unload
    // earlier must not release the asset stored since.
    AssetTable table;
    std::atomic<bool> done{false};
    std::vector<std::thread> pinners;
    for (int t = 0; t < 3; ++t)
        pinners.emplace_back(
            [&, t]
            {
                // Relaxed order is enough because the flag only ends the loop and publishes no
                // other data.
                for (unsigned n = 0; !done.load(std::memory_order_relaxed); ++n)
                {
                    // Alternates between slots 0 and 1, with the threads offset by t, so that pins
                    // keep landing on the slot being stored or released.
                    AssetTable::Slot& slot = table.firstBlock().slots[(n + static_cast<unsigned>(t)) % 2];
                    // A refused pin took no count, so only a successful one may be undone.
                    if (AssetTable::pin(slot))
                        AssetTable::unpin(slot);
                }
            });
    for (int i = 0; i < 20000; ++i)
    {
        AssetParams params;
        params.data.assign(8, 1);
        params.path = "asset";
        AssetHandle handle;
        ASSERT_TRUE(table.store(std::move(params), handle));
        {
            // Dropped before the unload request below. Otherwise this thread's own pin would hold
            // the slot and the wait for state 0 would run out.
            AssetPin pin(table.firstBlock(), handle);
            ASSERT_TRUE(pin.loaded()) << "released while nobody asked, store " << i;
            ASSERT_EQ(pin.params().data.size(), 8u);
        }
        ASSERT_TRUE(table.requestUnload(handle, [](AssetParams* p) { p->data.clear(); })) << "store " << i;
        // The slot is released by the last pin out, which may be on a pinner thread.
        AssetTable::Slot& slot = *table.slotFor(handle.index);
        // The time limit turns a lost slot into a failed check instead of an endless loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (slot.state.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(slot.state.load(), 0) << "left unload-requested after store " << i;
    }
    done.store(true);
    for (auto& t : pinners)
        t.join();
    EXPECT_EQ(table.countUsedSlots(), 0u);
    EXPECT_EQ(table.getCapacity(), 100u);
}

TEST(AudioAssetManagerConcurrent, ThreadsGrowTheTableTogether)
{
    ScratchFolder scratch;
    writeFile(scratch.path("a.bin"), pattern(1000, 5));
    AudioAssetManagerImpl manager;
    constexpr int kThreads = 8, kEach = 60;
    std::vector<std::vector<AssetHandle>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    AssetHandle h;
                    // Each load asks for a different one-byte window, so none of them share an
                    // asset. Thread 2 at i = 5 asks for offset 125, and the highest offset, 479,
                    // still lies within the 1,000-byte file.
                    const AssetDescriptor window{static_cast<std::uint64_t>(t * kEach + i), 1};
                    if (manager.loadAudio(&h, scratch.path("a.bin").c_str(), window, 0) ==
                        EngineError::Success)
                        handles[static_cast<std::size_t>(t)].push_back(h);
                }
            });
    for (auto& t : threads)
        t.join();
    std::set<std::uint64_t> indices;
    for (const auto& list : handles)
        for (const AssetHandle& h : list)
        {
            indices.insert(h.index);
            EXPECT_EQ(manager.getMode(h), 0);
        }
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(kThreads * kEach));
    // 480 different indices with 479 as the highest means 0 to 479 were filled without a gap.
    EXPECT_EQ(*indices.rbegin(), static_cast<std::uint64_t>(kThreads * kEach - 1));
    // The table grows by 100 slots at a time, so 480 assets need five blocks. A higher figure
    // would mean that racing threads had each added a block for the same shortage.
    EXPECT_EQ(manager.getCapacity(), 500u);
}
