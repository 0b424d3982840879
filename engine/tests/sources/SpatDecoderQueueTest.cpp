/*
 * Checks the speaker decoding stage and the queue that feeds it, first as bare objects and then
 * inside an engine. Pushed samples are interleaved by frame; a layout number decides which rings
 * take them and which rings get matching silence, and the fill counts and ring contents are
 * compared with tables. The later tests render blocks and follow what comes out: events, consumed
 * frames, gain ramps and bus channels. Order matters there, because gains and counters advance
 * during rendering, and events reach the log when they are drained or the queue is handed back.
 */
#include "SourceTestSupport.h"
#include "SpatDecoderCommon.h"
#include "SpatDecoderQueueImpl.h"
#include "engine/EngineExceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace QLN;
using namespace sourcetest;

namespace
{
// The capacity is counted in samples per ring, so 4096 gives 4096 frames of a layout whatever its
// channel count. The clock is passed by reference and each test declares it before the queue, so
// it outlives the queue.
std::unique_ptr<SpatDecoderQueueImpl> makeQueue(EngineClock& clock, int capacity, int block = 256)
{
    return std::make_unique<SpatDecoderQueueImpl>(48000.0f, block, capacity, 1, clock);
}

// Both ends are included, so range(0, 9) names ten rings. A first value above the last gives an
// empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> r;
    for (int i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

// The first list is taken by value, so appending leaves the caller's copy alone. Order is kept,
// which matters because a position in a routing list is also a channel index.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Speaker decoding stage

TEST(SpatDecoderCommon, FocusShapeIsClampedAndTheHeadLockedPairFollowsTheSpeakers)
{
    SpatDecoderCommon stage(256, 1);
    struct Case
    {
        float level, width, dB, widthOut;
    };
    // The off-focus level runs linearly from -24 dB at 0 to 0 dB at 1, so 0.5 gives -12 dB. Levels
    // above 1 are clamped and NaN counts as full level. Widths are held between 40 and 120
    // degrees, so 200 becomes 120 and 10 becomes 40.
    for (const Case& c : {Case{1.5f, 200.0f, 0.0f, 120.0f}, Case{0.0f, 10.0f, -24.0f, 40.0f},
                          Case{0.5f, 90.0f, -12.0f, 90.0f}, Case{NAN, 60.0f, 0.0f, 60.0f}})
    {
        stage.setFocusShape(c.level, c.width);
        EXPECT_FLOAT_EQ(stage.getOffFocusDecibels(), c.dB) << c.level;
        EXPECT_FLOAT_EQ(stage.getFocusWidthDegrees(), c.widthOut) << c.width;
    }
    for (int config = -1; config <= 6; ++config)
    {
        // The range test comes first, so the table is indexed only with 0 to 5; the probes -1 and
        // 6 on either side expect a count of zero.
        const int expected = config >= 0 && config <= 5 ? std::vector<int>{18, 29, 7, 42, 162, 6}[config] : 0;
        EXPECT_EQ(SpatDecoderCommon::speakerCount(config), expected) << config;
    }
}

TEST(SpatDecoderCommon, AddsTheHeadLockedPairUnchangedAfterTheSpeakers)
{
    for (int config : {1, 9})
    {
        if (config == 9)
        {
            // A configuration outside 0 to 5 has no decoder to build.
            EXPECT_THROW(SpatDecoderCommon(64, config), CoreNotInitialisedException);
            continue;
        }
        SpatDecoderCommon stage(64, config);
        // Inputs 8 and 9 are the head-locked pair. The bus needs 31 channels because configuration
        // 1 has 29 speakers, on 0 to 28, and the pair goes right behind them on 29 and 30.
        AudioBuffer<float> in(64, 10), bus(64, 31);
        for (int i = 0; i < 64; ++i)
        {
            in.channels[8][i] = 0.25f;
            in.channels[9][i] = -0.5f;
        }
        // The listener is turned so that a pair sent through the rotation by mistake would no
        // longer match its input values.
        stage.setListenerRotation(QLQuat::fromEuler(0.0f, 1.0f, 0.0f));
        stage.updateRotation(QLQuat{});
        stage.process(in, bus, 64);
        EXPECT_EQ(stage.getHeadLockedChannel(), 29);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_FLOAT_EQ(bus.channels[29][i], 0.25f);
            ASSERT_FLOAT_EQ(bus.channels[30][i], -0.5f);
            // Exact zero is required: the pair must not leak into the speaker feeds, and the eight
            // other inputs were given no signal.
            for (int s = 0; s < 29; ++s)
                ASSERT_EQ(bus.channels[s][i], 0.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Routing: every pushed layout, table-driven

TEST(SpatDecoderQueue, EveryLayoutRoutesAsTheTableSays)
{
    // One expected routing. Entry i of data is the ring that receives interleaved channel i, while
    // silence lists rings padded with zeros for the same number of frames so that they stay in
    // step with the data rings.
    struct Row
    {
        int layout;
        int channels;
        std::vector<int> data;
        std::vector<int> silence;
        int family; // -2: unchanged
    };
    // A marker outside the family numbers 0 to 3 used in the table. Rows carrying it expect the
    // family set up before the push, which is 3.
    const int same = -2;
    // Layout 2 shows why order counts: its channels 6 and 7 land in rings 8 and 9, and rings 6 and
    // 7 get silence. The pair and mono layouts list no silence, so their other rings stay empty.
    // Layouts 22, 27 and 28 take no data and leave the family alone.
    std::vector<Row> rows = {
        {0, 10, range(0, 9), {}, 0},
        {1, 8, range(0, 7), {8, 9}, 0},
        {2, 8, {0, 1, 2, 3, 4, 5, 8, 9}, {6, 7}, 0},
        {3, 6, range(0, 5), range(6, 9), 0},
        {4, 6, {0, 1, 2, 3, 8, 9}, range(4, 7), 0},
        {5, 4, range(0, 3), range(4, 9), 0},
        {6, 2, {0, 1}, {}, 0},
        {7, 2, {2, 3}, {}, 0},
        {8, 2, {4, 5}, {}, 0},
        {9, 2, {6, 7}, {}, 0},
        {18, 2, {8, 9}, {}, same},
        {19, 1, {8}, {}, same},
        {20, 1, {9}, {}, same},
        {21, 4, range(0, 3), range(4, 17), 1},
        {22, 6, {}, {}, same},
        {23, 9, range(0, 8), range(9, 17), 2},
        // The head-locked pair of second order goes to rings 16-17, where the other ambisonic layouts
        // carry it.
        {24, 11, join(range(0, 8), {16, 17}), range(9, 15), 2},
        {25, 16, range(0, 15), {16, 17}, 3},
        {26, 18, range(0, 17), {}, 3},
        {27, 1, {}, {}, same},
        {28, 2, {}, {}, same},
    };
    // Layouts 10 to 17 each feed one ring, found by subtracting 10, so layout 13 writes ring 3.
    for (int mono = 10; mono <= 17; ++mono)
        rows.push_back({mono, 1, {mono - 10}, {}, 0});
    // 21 written rows plus 8 mono rows cover layouts 0 to 28; a row dropped from the table stops
    // the test here.
    ASSERT_EQ(rows.size(), 29u);

    EngineClock clock(48000.0f);
    auto queue = makeQueue(clock, 64);
    const int frames = 5;
    for (const Row& row : rows)
    {
        SCOPED_TRACE("layout " + std::to_string(row.layout));
        // Start every row from the third-order family with empty rings.
        ASSERT_EQ(queue->enqueueSilence(16, 25), 16);
        // Flushing empties the rings but keeps the format family, which is what lets the single
        // silent frame pushed before it set the starting family for the row.
        queue->flushQueue();
        ASSERT_EQ(queue->getFormatFamily(), 3);

        // One sample beyond the whole frames (for more than one channel) is ignored.
        std::vector<float> data(static_cast<std::size_t>(row.channels * frames + (row.channels > 1 ? 1 : 0)));
        // Each value encodes its source: the third channel at frame 4 holds 304. A swapped channel
        // or a shifted frame therefore shows up as a wrong number.
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < row.channels; ++c)
                data[static_cast<std::size_t>(f * row.channels + c)] = 100.0f * (c + 1) + f;
        // The return value counts samples stored from the caller's data, without the silence
        // padding. Layout 1 is given 41 samples, stores 40 and reports 40, although ten rings
        // grow.
        const int written = queue->enqueueData(data.data(), static_cast<int>(data.size()), row.layout);
        EXPECT_EQ(written, static_cast<int>(row.data.size()) * frames);
        EXPECT_EQ(queue->getFormatFamily(), row.family == same ? 3 : row.family);

        std::set<int> touched;
        for (std::size_t i = 0; i < row.data.size(); ++i)
        {
            // The index i is the source channel and ring its destination, so the expected values
            // below use i and not the ring number.
            const int ring = row.data[i];
            touched.insert(ring);
            ASSERT_EQ(queue->getRingFill(ring), frames) << "data ring " << ring;
            for (int f = 0; f < frames; ++f)
                EXPECT_EQ(queue->peekRing(ring, f), 100.0f * (static_cast<float>(i) + 1) + f)
                    << "ring " << ring;
        }
        for (int ring : row.silence)
        {
            touched.insert(ring);
            ASSERT_EQ(queue->getRingFill(ring), frames) << "silence ring " << ring;
            for (int f = 0; f < frames; ++f)
                EXPECT_EQ(queue->peekRing(ring, f), 0.0f);
        }
        // Rings the row does not name must stay empty; otherwise a stray write would pass
        // unnoticed.
        for (int ring = 0; ring < SpatDecoderQueueImpl::kNumRings; ++ring)
        {
            if (touched.count(ring) == 0)
            {
                EXPECT_EQ(queue->getRingFill(ring), 0) << "untouched ring " << ring;
            }
        }
    }
}

TEST(SpatDecoderQueue, SizesAndRoomFollowTheLayouts)
{
    EngineClock clock(48000.0f);
    auto queue = makeQueue(clock, 4096);
    // Size is the capacity times the channels of the layout: 18 x 4096 = 73728 and 10 x 4096 =
    // 40960. Layout 29 is outside the table and has size zero.
    EXPECT_EQ(queue->getQueueSize(26), 73728);
    EXPECT_EQ(queue->getQueueSize(0), 40960);
    EXPECT_EQ(queue->getQueueSize(29), 0);

    // 4096 samples of 10 channels: 409 whole frames per ring, the remaining 6 samples are ignored.
    std::vector<float> block(4096, 0.1f);
    EXPECT_EQ(queue->enqueueData(block.data(), 4096, 0), 4090);
    for (int ring = 0; ring < 10; ++ring)
        EXPECT_EQ(queue->getRingFill(ring), 409);
    // Room is the free frames per ring times the channels the caller supplies, with padded rings
    // left out. With 3687 frames free, layout 0 has room for 36870 samples and layout 1 for 29496.
    EXPECT_EQ(queue->getFreeSpaceInQueue(0), (4096 - 409) * 10);
    EXPECT_EQ(queue->getFreeSpaceInQueue(1), (4096 - 409) * 8);
    EXPECT_EQ(queue->getFreeSpaceInQueue(7), (4096 - 409) * 2);
    EXPECT_EQ(queue->getFreeSpaceInQueue(12), 4096 - 409);
    EXPECT_EQ(queue->getFreeSpaceInQueue(22), 0);
    EXPECT_EQ(queue->getFreeSpaceInQueue(27), 0);
    EXPECT_EQ(queue->getFreeSpaceInQueue(-3), 0);

    // A full ring takes what fits and reports the smaller count.
    std::vector<std::int16_t> pcm(4096 * 10, 16384);
    EXPECT_EQ(queue->enqueueData(pcm.data(), static_cast<int>(pcm.size()), 0), (4096 - 409) * 10);
    EXPECT_EQ(queue->getFreeSpaceInQueue(0), 0);
    EXPECT_EQ(queue->enqueueData(pcm.data(), 10, 0), 0);
    // Frame 409 is the first one from the 16-bit push, since the 409 float frames before it are
    // still queued.
    EXPECT_FLOAT_EQ(queue->peekRing(3, 409), 0.5f); // 16-bit samples are scaled by 1/32768

    // Unknown layouts, empty pushes and null data write nothing.
    EXPECT_EQ(queue->enqueueData(block.data(), 0, 0), 0);
    EXPECT_EQ(queue->enqueueData(static_cast<const float*>(nullptr), 10, 0), 0);
    EXPECT_EQ(queue->enqueueSilence(12, 22), 0);
    EXPECT_EQ(queue->enqueueSilence(12, 31), 0);

    // A flush also withdraws the end-of-stream mark, so data pushed afterwards is not treated as
    // the tail of the old stream. The dequeued count is zero because nothing has been rendered
    // here.
    queue->setEndOfStream(true);
    queue->flushQueue();
    EXPECT_FALSE(queue->getEndOfStream());
    EXPECT_EQ(queue->getFreeSpaceInQueue(0), 40960);
    EXPECT_EQ(queue->getNumSamplesDequeued(), 0u);
}

TEST(SpatDecoderQueue, TransportFocusAuxAndFilterContracts)
{
    EngineClock clock(48000.0f);
    auto queue = makeQueue(clock, 256);
    EXPECT_EQ(queue->getPlaybackState(), PlaybackStatePaused);
    // Stopping is refused in all three forms, and a refused call must leave the playback state as
    // it was.
    EXPECT_EQ(queue->stop(), EngineError::NotSupported);
    EXPECT_EQ(queue->stopScheduled(5.0f), EngineError::NotSupported);
    EXPECT_EQ(queue->stopWithFade(5.0f), EngineError::NotSupported);
    EXPECT_EQ(queue->getPlaybackState(), PlaybackStatePaused);
    EXPECT_EQ(queue->setPosition({1, 2, 3}), EngineError::NotSupported);
    const QLQuat turn = QLQuat::fromEuler(0.0f, 0.5f, 0.0f);
    EXPECT_EQ(queue->setRotation(turn), EngineError::Success);
    EXPECT_EQ(queue->getRotation(), turn);

    struct AuxCase
    {
        float in, out;
    };
    // The aux level is held between 0 and 1, and NaN becomes 0, unlike the focus level, where NaN
    // means full.
    for (const AuxCase& c :
         {AuxCase{2.0f, 1.0f}, AuxCase{-1.0f, 0.0f}, AuxCase{NAN, 0.0f}, AuxCase{0.3f, 0.3f}})
    {
        EXPECT_EQ(queue->setAuxLevel(c.in), EngineError::Success);
        EXPECT_FLOAT_EQ(queue->getAuxLevel(), c.out);
    }
    EXPECT_TRUE(queue->getAuxFlag());

    // Filter slots: out-of-range slots are refused; the parameter clamps are the filter's.
    EXPECT_EQ(queue->enableFilter(5, 0), EngineError::NotEnabled);
    EXPECT_EQ(queue->enableFilter(0, 0), EngineError::Success);
    // An out-of-range parameter is clamped, not rejected: the call succeeds with 5 and the value
    // read back is 10.
    EXPECT_EQ(queue->setFilterParameter(0, 0, 5.0f), EngineError::Success);
    EXPECT_FLOAT_EQ(queue->getFilterParameter(0, 0), 10.0f);
    EXPECT_EQ(queue->setFilterParameter(1, 0, 500.0f), EngineError::NotEnabled);

    EXPECT_TRUE(queue->setVolumeDecibels(-6.0f, 0.0f, false));
}

// ---------------------------------------------------------------------------------------------------
// In an engine

TEST(SpatDecoderQueue, StarvesEveryBlockWithoutDataAndPlaysOutThePartialBlockAtTheEnd)
{
    auto engine = makeEngine(settings(48000.0f, 256, 1, 1024));
    SpatDecoderQueue* q = nullptr;
    ASSERT_EQ(engine->createSpatDecoderQueue(&q), EngineError::Success);
    auto* queue = static_cast<SpatDecoderQueueImpl*>(q);
    EventLog log;
    queue->setEventCallback(&EventLog::record, &log);
    std::vector<float> out(512);
    // Rendering only queues events for the client, so the log has to be drained before each take
    // or the expected codes would be absent.
    auto drain = [&] { engine->getEventHandler()->drain(queue->getTransport().getClient()); };

    // Before any push the family is unknown: playing renders silence and never starves.
    queue->play();
    engine->getAudioMix(out.data(), 512, 2);
    drain();
    EXPECT_EQ(log.take(), (std::vector<int>{5}));

    std::vector<float> block(10 * 300, 0.01f);
    queue->enqueueData(block.data(), static_cast<int>(block.size()), 0);
    engine->getAudioMix(out.data(), 512, 2); // 256 of 300 frames
    engine->getAudioMix(out.data(), 512, 2); // 44 left: starved
    engine->getAudioMix(out.data(), 512, 2); // starved again
    drain();
    EXPECT_EQ(log.take(), (std::vector<int>{1, 1}));
    // Starved blocks consume nothing: the count stays at 256 and the 44 remaining frames are kept
    // for later.
    EXPECT_EQ(queue->getNumSamplesDequeued(), 256u);

    // The end-of-stream mark allows a block shorter than 256 frames to play, which brings the
    // count to 256 + 44 = 300. The block after it finds the rings empty and accounts for the
    // single starvation event.
    queue->setEndOfStream(true);
    engine->getAudioMix(out.data(), 512, 2); // the last 44 frames play
    engine->getAudioMix(out.data(), 512, 2); // empty: starved
    drain();
    EXPECT_EQ(log.take(), (std::vector<int>{1}));
    EXPECT_EQ(queue->getNumSamplesDequeued(), 300u);
    engine->destroySpatDecoderQueue(q);
}

TEST(SpatDecoderQueue, PlayWithFadeRisesFromSilenceToUnityOverTheFade)
{
    auto engine = makeEngine(settings(48000.0f, 1024, 1, 8192));
    SpatDecoderQueue* q = nullptr;
    ASSERT_EQ(engine->createSpatDecoderQueue(&q), EngineError::Success);
    auto* queue = static_cast<SpatDecoderQueueImpl*>(q);
    // 8192 frames outlast the six blocks of 1024 rendered below, so starvation cannot hold up the
    // fade.
    ASSERT_EQ(queue->enqueueSilence(8192 * 10, 0), 8192 * 10); // gains move only while audio plays
    queue->setVolume(0.3f, 0.0f, true);
    std::vector<float> out(2048);
    engine->getAudioMix(out.data(), 2048, 2);
    ASSERT_EQ(queue->playWithFade(100.0f), EngineError::Success);
    // The call sets a new target of zero at once, but the current gain is still 0.3 because no
    // block has been rendered since.
    EXPECT_FLOAT_EQ(queue->getTransport().gain(0).getCurrent(), 0.3f);
    EXPECT_FLOAT_EQ(queue->getTransport().gain(0).getTarget(), 0.0f);
    // 4,800 frames: under unity after four blocks of 1024, at unity after five.
    for (int b = 0; b < 4; ++b)
        engine->getAudioMix(out.data(), 2048, 2);
    EXPECT_LT(queue->getTransport().gain(17).getCurrent(), 1.0f);
    // 100 ms at 48 kHz is 4800 frames, and four blocks cover 4096 of them, giving about 0.853. The
    // fifth block passes the end of the fade, where the gain must stop at exactly 1.
    EXPECT_NEAR(queue->getTransport().gain(17).getCurrent(), 4096.0f / 4800.0f, 1e-4f);
    engine->getAudioMix(out.data(), 2048, 2);
    EXPECT_FLOAT_EQ(queue->getTransport().gain(17).getCurrent(), 1.0f);
    EXPECT_EQ(queue->getPlaybackState(), PlaybackStatePlaying);
    engine->destroySpatDecoderQueue(q);
}

TEST(SpatDecoderQueue, AResetQueueIsPausedEmptyAndUnfocusedAndKeepsReportingEvents)
{
    auto engine = makeEngine(settings(48000.0f, 256, 1));
    SpatDecoderQueue* q = nullptr;
    ASSERT_EQ(engine->createSpatDecoderQueue(&q), EngineError::Success);
    auto* queue = static_cast<SpatDecoderQueueImpl*>(q);
    EventLog log;
    queue->setEventCallback(&EventLog::record, &log);
    std::vector<float> block(10 * 512, 0.1f), out(512);
    queue->enqueueData(block.data(), static_cast<int>(block.size()), 0);
    queue->setVolume(0.2f, 0.0f, true);
    queue->play();
    engine->getAudioMix(out.data(), 512, 2);
    queue->pauseScheduled(1000.0f); // still pending when the queue goes back
    engine->destroySpatDecoderQueue(q);
    // There is no drain call here: handing the queue back delivers its pending events, so the log
    // must still be alive at that point.
    EXPECT_EQ(log.take(), (std::vector<int>{5, 5})); // played, then paused by the reset

    ASSERT_EQ(engine->createSpatDecoderQueue(&q), EngineError::Success);
    // The engine returns the same object, so the checks below see state restored by the reset and
    // not by a constructor.
    ASSERT_EQ(q, queue);
    EXPECT_EQ(queue->getPlaybackState(), PlaybackStatePaused);
    EXPECT_EQ(queue->getFreeSpaceInQueue(0), 4096 * 10);
    EXPECT_FLOAT_EQ(queue->getVolume(), 1.0f);
    EventLog second;
    queue->setEventCallback(&EventLog::record, &second);
    queue->play();
    engine->getAudioMix(out.data(), 512, 2);
    engine->getEventHandler()->drain(queue->getTransport().getClient());
    // Code 1 after 5 means the empty queue starved. A queue whose family is unknown renders
    // silence without starving, so the family set by the earlier push has survived the reset.
    EXPECT_EQ(second.take(), (std::vector<int>{5, 1}));
    engine->destroySpatDecoderQueue(q);
}

TEST(SpatDecoderQueue, TheAuxSendRampsFromTheLastLevelOverOneBlock)
{
    EngineClock clock(48000.0f);
    auto queue = makeQueue(clock, 4096, 128);
    std::vector<float> data(10 * 512, 0.0f);
    // In the ten-channel layout a frame starts at f * 10, and offset 8 is the left channel of the
    // head-locked pair.
    for (int f = 0; f < 512; ++f)
        data[static_cast<std::size_t>(f * 10 + 8)] = 1.0f; // head-locked left only
    queue->enqueueData(data.data(), static_cast<int>(data.size()), 0);
    queue->play();
    AudioBuffer<float> bus(128, 21);
    queue->render(bus, 128);
    for (int c = 18; c <= 20; ++c)
        EXPECT_EQ(bus.channels[c][100], 0.0f) << "the aux flag starts set: no send";

    // Clearing the flag turns the send on. The level then climbs from the last rendered value, 0,
    // and not straight to 0.5.
    queue->setAuxFlag(false);
    queue->setAuxLevel(0.5f);
    bus.clear();
    queue->render(bus, 128);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_FLOAT_EQ(bus.channels[16][i], 1.0f);
        // The ramp starts at the old level on sample 0, reaches 0.25 at sample 64 and ends just
        // below 0.5; the next block begins at the full level.
        ASSERT_NEAR(bus.channels[18][i], 0.5f * i / 128.0f, 1e-6f) << i;
        ASSERT_EQ(bus.channels[19][i], 0.0f);
    }
    // Clearing the bus first means the constant 0.5 can only come from this block.
    bus.clear();
    queue->render(bus, 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(bus.channels[18][i], 0.5f);
}

TEST(SpatDecoderCommon, AnEnabledFocusAtFullLevelLeavesTheDecodeUnfocused)
{
    AudioBuffer<float> in(256, 10);
    Noise noise;
    // The noise is drawn once, before any decoding, so every run gets identical input. The
    // head-locked inputs 8 and 9 are not filled.
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 256; ++i)
            in.channels[c][i] = noise.next();
    // Each run builds its own stage, so no filter or fade state carries over from one setting to
    // the next. Only the 29 speaker feeds are returned.
    auto decode = [&](bool enabled, float level)
    {
        SpatDecoderCommon stage(256, 1);
        stage.setFocusEnabled(enabled, false);
        stage.setFocusOrientation(QLQuat::fromEuler(0.0f, 1.0f, 0.0f));
        stage.setFocusShape(level, 60.0f);
        AudioBuffer<float> bus(256, 31);
        stage.process(in, bus, 256);
        stage.process(in, bus, 256); // past the first block's fade-in
        std::vector<float> feeds;
        for (int c = 0; c < 29; ++c)
            feeds.insert(feeds.end(), bus.channels[c], bus.channels[c] + 256);
        return feeds;
    };
    const std::vector<float> plain = decode(false, 0.0f);
    // Full level means 0 dB outside the focus, so the result has to equal the plain decode
    // exactly, with no tolerance. Level 0.2 lowers the off-focus part by 24 x 0.8 = 19.2 dB and
    // must differ, which proves that the focus was active.
    EXPECT_EQ(decode(true, 1.0f), plain);
    EXPECT_NE(decode(true, 0.2f), plain);
}
