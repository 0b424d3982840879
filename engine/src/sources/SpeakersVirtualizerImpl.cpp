/*
 * Plays an interleaved multichannel stream through one audio object per speaker. A single producer
 * thread splits the stream into one ring per channel, and each object pulls its own ring through
 * the readChannel callback. Transport, volume and flush requests are queued as commands, which
 * preBlock runs on the audio thread so that all objects change at the same block boundary. setUp
 * must come before any enqueue, and each block runs preBlock, then the objects' callbacks, then
 * finishBlock.
 */
#include "SpeakersVirtualizerImpl.h"

#include "Decibels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace QLN
{

namespace
{
constexpr int kUnderrunEvent = 1;
// This is 1/32768 in single precision, so 16384 becomes 0.5.
constexpr float kInt16Scale = 3.0517578e-05f;
// Longest time flushQueue waits for the audio thread before it tries to do the work itself.
constexpr int kFlushWaitMs = 1000;

/** The speakers' places: radius 2 at 30 degrees either side, ahead, and 110 degrees either side;
    radius 1 at 150 degrees either side. The angles are the float constants a and b in radians, taken
    in single precision. */
struct PositionTable
{
    Vector3 positions[8];
    PositionTable()
    {
        // The angles are measured from the x axis, with z pointing ahead. Here a is about 60
        // degrees, so the first place is about (-1, 0, 1.73), which lies 30 degrees off the front.
        // b is about 20 degrees and gives about (-1.88, 0, -0.68), which lies 110 degrees off.
        const float a = 1.0472f;
        const float b = 0.3491f;
        positions[0] = {-2.0f * std::cos(a), 0.0f, 2.0f * std::sin(a)};
        positions[1] = {2.0f * std::cos(a), 0.0f, 2.0f * std::sin(a)};
        positions[2] = {0.0f, 0.0f, 2.0f};
        positions[3] = {-2.0f * std::cos(b), 0.0f, -2.0f * std::sin(b)};
        positions[4] = {2.0f * std::cos(b), 0.0f, -2.0f * std::sin(b)};
        positions[5] = {-std::cos(a), 0.0f, -std::sin(a)};
        positions[6] = {std::cos(a), 0.0f, -std::sin(a)};
        // The last entry is the origin, the same place that speakerPosition gives for ids of 8 and
        // above.
        positions[7] = {0.0f, 0.0f, 0.0f};
    }
};
} // namespace

// No channels exist yet. Until setUp makes them, enqueue returns OtherFailure and the queue
// reports no size and no free space.
SpeakersVirtualizerImpl::SpeakersVirtualizerImpl(std::function<void(AudioObject*)> releaseFunction,
                                                 std::uint64_t capacity, const EngineClock& clock,
                                                 float sampleRate)
    : transport(clock, sampleRate, 1, 1, PlaybackStateStopped), release(std::move(releaseFunction)),
      defaultCapacity(capacity)
{
}

SpeakersVirtualizerImpl::~SpeakersVirtualizerImpl()
{
    releaseChannels();
}

// The table is built on the first call and shared by all instances; the language makes that first
// build happen once even with several threads.
Vector3 SpeakersVirtualizerImpl::speakerPosition(std::uint32_t speakerId) noexcept
{
    static const PositionTable table;
    return speakerId < 8 ? table.positions[speakerId] : Vector3{0.0f, 0.0f, 0.0f};
}

// ---------------------------------------------------------------------------------------------------
// Set-up and release

void SpeakersVirtualizerImpl::setUp(const std::vector<std::uint32_t>& speakerIds,
                                    std::vector<AudioObject*> objects, std::uint64_t capacity)
{
    // A second set-up is ignored until releaseChannels has emptied the list.
    if (!channels.empty())
        return;
    // Rings of no samples would leave nothing to play (and no slot to compute): the engine's queue
    // capacity serves instead.
    if (capacity == 0)
        capacity = std::max<std::uint64_t>(defaultCapacity, 1);
    // Ids and objects are paired in order, up to the end of the shorter list.
    const std::size_t count = std::min(speakerIds.size(), objects.size());
    // Holds one run of kScratchFrames samples per channel, which enqueue fills channel by channel.
    scratch.assign(static_cast<std::size_t>(kScratchFrames) * count, 0.0f);
    channels.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Each channel is allocated on its own because its address is handed to the audio object
        // as callback data and must not move.
        auto channel = std::make_unique<SpeakerChannel>();
        channel->owner = this;
        channel->object = objects[i];
        channel->speakerId = speakerIds[i];
        channel->index = static_cast<int>(i);
        channel->ring.assign(static_cast<std::size_t>(capacity), 0.0f);
        channel->capacity = capacity;
        channels.push_back(std::move(channel));
    }
    // Callbacks are attached in a second pass, once every channel is complete.
    for (auto& channel : channels)
    {
        channel->object->setPosition(speakerPosition(channel->speakerId));
        channel->object->setAudioCallback(&SpeakersVirtualizerImpl::readChannel, 1, channel.get());
        if (channel->speakerId == kDirectSpeakerId)
            channel->object->setSpatialised(false);
    }
    // Set last: preBlock skips its block while this is false, so it never walks a half-built list.
    ready.store(true);
}

// Gives every object back and drops the commands still waiting. Clearing ready stops blocks that
// start later, not one already running, so call this between blocks.
void SpeakersVirtualizerImpl::releaseChannels()
{
    ready.store(false);
    for (auto& channel : channels)
    {
        // The object keeps no pointer to this channel: a later user of it could otherwise play it.
        channel->object->setAudioCallback(nullptr, 0, nullptr);
        if (release)
            release(channel->object);
    }
    channels.clear();
    scratch.clear();
    commandWrite.store(0);
    commandRead.store(0);
}

// Prepares the instance for another user. The state change and the draining of events come before
// the callback is removed, so pending events are handled while it is still set.
void SpeakersVirtualizerImpl::resetForPool()
{
    releaseChannels();
    transport.setState(PlaybackStateStopped);
    if (AsyncEventHandler* handler = transport.getEventHandler())
        handler->drain(transport.getClient());
    transport.setEventCallback(nullptr, nullptr);
    // Without this, claimProducer would go on refusing every thread but the previous user's.
    producerThread.store(std::thread::id{});
    audioThread.store(std::thread::id{});
    endOfStream.store(false);
    dequeuedCount.store(0);
}

// ---------------------------------------------------------------------------------------------------
// Requests to the audio thread

bool SpeakersVirtualizerImpl::push(const Command& command)
{
    // The mutex orders the requesting threads among themselves; the audio thread reads without it.
    // Both counts only grow while commands flow, their difference is the number waiting, and the
    // slot is the count modulo the capacity. The command is written before the count is raised, so
    // the reader never sees a half-written slot.
    std::lock_guard<std::mutex> lock(producerMutex);
    const std::uint64_t w = commandWrite.load();
    if (w - commandRead.load() >= kCommandCapacity)
        return false;
    commands[w % kCommandCapacity] = command;
    commandWrite.store(w + 1);
    return true;
}

// Called from preBlock on the audio thread. A transport command goes to every object first and is
// then recorded as the state that the underrun check uses.
void SpeakersVirtualizerImpl::runCommand(const Command& command) noexcept
{
    switch (command.kind)
    {
    case CommandKind::Play:
        for (auto& channel : channels)
            channel->object->play();
        transport.setState(PlaybackStatePlaying);
        break;
    case CommandKind::Pause:
        for (auto& channel : channels)
            channel->object->pause();
        transport.setState(PlaybackStatePaused);
        break;
    case CommandKind::Stop:
        for (auto& channel : channels)
            channel->object->stop();
        transport.setState(PlaybackStateStopped);
        break;
    case CommandKind::Volume:
        for (auto& channel : channels)
            channel->object->setVolume(command.gain, command.rampMs, false);
        break;
    case CommandKind::Flush:
        emptyRings();
        break;
    }
}

void SpeakersVirtualizerImpl::emptyRings() noexcept
{
    // Only the reader's count moves: what was enqueued so far is dropped, and a producer still writing
    // keeps a consistent count.
    for (auto& channel : channels)
    {
        // With 5000 written and 4200 read, the read count becomes 5000 and the fill 0. The old
        // samples stay in memory but can no longer be reached.
        channel->readCount.store(channel->writeCount.load());
        channel->samplesRead.store(0);
    }
    dequeuedCount.store(0);
}

EngineError SpeakersVirtualizerImpl::play()
{
    // Success means the request was queued. The state changes when the next block that is not
    // skipped starts.
    return push({CommandKind::Play}) ? EngineError::Success : EngineError::NoRoomInQueue;
}

EngineError SpeakersVirtualizerImpl::pause()
{
    return push({CommandKind::Pause}) ? EngineError::Success : EngineError::NoRoomInQueue;
}

EngineError SpeakersVirtualizerImpl::stop()
{
    return push({CommandKind::Stop}) ? EngineError::Success : EngineError::NoRoomInQueue;
}

void SpeakersVirtualizerImpl::setVolume(float gain, float rampMs, bool)
{
    // There is no result to report, so a request that finds the queue full is dropped. The third
    // parameter is not used.
    push({CommandKind::Volume, gain, rampMs});
}

void SpeakersVirtualizerImpl::setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp)
{
    setVolume(Decibels::toGain(dB), rampMs, finishRunningRamp);
}

float SpeakersVirtualizerImpl::getVolume()
{
    // All channels get the same volume, so the first one speaks for them. A request still waiting
    // in the queue does not show yet.
    return channels.empty() ? 1.0f : channels.front()->object->getVolume();
}

float SpeakersVirtualizerImpl::getVolumeDecibels()
{
    return Decibels::fromGain(getVolume());
}

EngineError SpeakersVirtualizerImpl::setEventCallback(EngineEventCallback fn, void* user)
{
    return transport.setEventCallback(fn, user);
}

// Asks the audio thread to empty the rings and waits for it; if that fails, does the work itself
// when no block is running. It can block for up to kFlushWaitMs and must not be called on the
// audio thread, which would then be waiting for itself.
void SpeakersVirtualizerImpl::flushQueue()
{
    std::uint64_t target = 0;
    bool pushed = false;
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        // The steps of push are repeated here because the count is needed: a flush stored at count
        // 7 has been run once commandRead reaches 8.
        const std::uint64_t w = commandWrite.load();
        if (w - commandRead.load() < kCommandCapacity)
        {
            commands[w % kCommandCapacity] = Command{CommandKind::Flush};
            commandWrite.store(w + 1);
            target = w + 1;
            pushed = true;
        }
    }
    if (pushed)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushWaitMs);
        while (commandRead.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (commandRead.load() >= target)
        {
            endOfStream.store(false);
            return;
        }
    }
    // The audio thread did not take the request. Its part is done here only while it is outside a
    // block, and it skips any block that starts meanwhile.
    resetting.store(true);
    // The order matters on both sides: here resetting is set before inBlock is read, while
    // preBlock sets inBlock before it reads resetting. At least one side therefore sees the other,
    // and the two never work on the rings at once.
    if (!inBlock.load())
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        // Drops every waiting command, including the flush that was not taken and any play or
        // pause queued with it.
        commandWrite.store(0);
        commandRead.store(0);
        emptyRings();
        endOfStream.store(false);
    }
    else
    {
        std::fprintf(stderr, "Speakers virtualizer: flush not taken by the audio thread\n");
    }
    resetting.store(false);
}

// ---------------------------------------------------------------------------------------------------
// Producer

std::uint64_t SpeakersVirtualizerImpl::getFreeSpaceInQueue()
{
    // Counts interleaved samples. The fullest channel decides, because a frame needs room in all
    // of them: 6 channels with 100 free in the fullest give 600.
    if (channels.empty())
        return 0;
    std::uint64_t smallest = UINT64_MAX;
    for (auto& channel : channels)
        smallest =
            std::min(smallest, channel->capacity - (channel->writeCount.load() - channel->readCount.load()));
    return smallest * channels.size();
}

std::uint64_t SpeakersVirtualizerImpl::getQueueSize()
{
    return channels.empty() ? 0 : channels.size() * channels.front()->capacity;
}

std::uint64_t SpeakersVirtualizerImpl::getChannelFill(int channel) const noexcept
{
    // The index is used unchecked and must name an existing channel.
    const SpeakerChannel& c = *channels[static_cast<std::size_t>(channel)];
    return c.writeCount.load() - c.readCount.load();
}

// The first caller becomes the producer. When the exchange fails, it writes the stored id into
// none, so the comparison after it accepts later calls from the same thread.
bool SpeakersVirtualizerImpl::claimProducer() noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none{};
    return producerThread.compare_exchange_strong(none, self) || none == self;
}

template <typename Sample>
EngineError SpeakersVirtualizerImpl::enqueue(const Sample* interleaved, std::uint32_t numSamples,
                                             int* written, bool eos, float scale)
{
    // A call from a second thread changes nothing.
    if (!claimProducer())
        return EngineError::EnqueueFromSecondThread;
    // Stored before the other tests, so a call that adds no samples can still mark the end of the
    // stream. With numSamples 0 it returns NoRoomInQueue, yet the flag is set.
    endOfStream.store(eos);
    if (written != nullptr)
        *written = 0;
    const std::size_t count = channels.size();
    if (count == 0)
        return EngineError::OtherFailure;
    // Only whole frames are taken: 1000 samples in 6 channels leave 4 over and are refused.
    if (numSamples % count != 0)
        return EngineError::PartialFrames;
    // Takes what fits and still returns Success, so the caller must look at written and send the
    // rest again. Both values are multiples of the channel count, so n is made of whole frames.
    const std::uint64_t n = std::min<std::uint64_t>(getFreeSpaceInQueue(), numSamples);
    if (n == 0)
        return EngineError::NoRoomInQueue;
    if (interleaved == nullptr)
        return EngineError::InvalidParameter;

    const std::uint64_t chunk = static_cast<std::uint64_t>(kScratchFrames) * count;
    int taken = 0;
    for (std::uint64_t start = 0; start < n; start += chunk)
    {
        const std::uint64_t samples = std::min(chunk, n - start);
        const std::uint64_t frames = samples / count;
        // Sorts interleaved samples into one run per channel. With 2 channels, k = 5 is channel 1,
        // frame 2.
        for (std::uint64_t k = 0; k < samples; ++k)
            scratch[(k % count) * kScratchFrames + k / count] =
                static_cast<float>(interleaved[start + k]) * scale;
        for (auto& channel : channels)
        {
            // The producer is the only writer of this count, so a relaxed load is enough. The
            // acquire on the read count ensures that the reader has finished with the slots about
            // to be reused.
            const std::uint64_t w = channel->writeCount.load(std::memory_order_relaxed);
            const std::uint64_t room =
                channel->capacity - (w - channel->readCount.load(std::memory_order_acquire));
            const std::uint64_t m = std::min(frames, room);
            const float* src = scratch.data() + static_cast<std::size_t>(channel->index) * kScratchFrames;
            // The copy is split where the ring ends. With a capacity of 1000, w = 2900 and m =
            // 300, the slot is 900: 100 samples go to the end and 200 to the start.
            const std::uint64_t slot = w % channel->capacity;
            const std::uint64_t first = std::min(m, channel->capacity - slot);
            std::memcpy(channel->ring.data() + slot, src, sizeof(float) * first);
            std::memcpy(channel->ring.data(), src + first, sizeof(float) * (m - first));
            // Published only after the copies. The release pairs with the acquire in readChannel,
            // so the reader never sees a count ahead of its samples.
            channel->writeCount.store(w + m, std::memory_order_release);
            taken += static_cast<int>(m);
        }
    }
    if (written != nullptr)
        *written = taken;
    return EngineError::Success;
}

EngineError SpeakersVirtualizerImpl::enqueueData(const std::int16_t* interleaved, std::uint32_t numSamples,
                                                 int* written, bool eos)
{
    return enqueue(interleaved, numSamples, written, eos, kInt16Scale);
}

EngineError SpeakersVirtualizerImpl::enqueueData(const float* interleaved, std::uint32_t numSamples,
                                                 int* written, bool eos)
{
    return enqueue(interleaved, numSamples, written, eos, 1.0f);
}

// ---------------------------------------------------------------------------------------------------
// Audio thread

void SpeakersVirtualizerImpl::preBlock(int numSamples) noexcept
{
    inBlock.store(true);
    if (!ready.load() || resetting.load())
    {
        // Tells readChannel to give silence and leave the rings alone for this block.
        blockSkipped.store(true);
        return;
    }
    blockSkipped.store(false);
    std::thread::id none{};
    audioThread.compare_exchange_strong(none, std::this_thread::get_id());

    // The write count is read once, so commands pushed during the loop wait for the next block.
    // The read count is raised after each command has run, which is what flushQueue waits for.
    for (std::uint64_t r = commandRead.load(), w = commandWrite.load(); r != w; ++r)
    {
        runCommand(commands[r % kCommandCapacity]);
        commandRead.store(r + 1);
    }

    // Tested after the commands, so a play just taken is checked for underrun in this same block.
    // At the end of the stream a short ring is expected and raises no event.
    if (channels.empty() || endOfStream.load() || transport.getPlaybackState() != PlaybackStatePlaying)
        return;
    std::uint64_t available = UINT64_MAX;
    for (auto& channel : channels)
        available = std::min(available, channel->writeCount.load() - channel->readCount.load());
    if (available >= static_cast<std::uint64_t>(std::max(numSamples, 0)))
        return;
    // Short while the stream goes on: every channel sits out its next block, which gives the producer
    // a block to catch up.
    for (auto& channel : channels)
        channel->armed.store(false);
    // Posted once per short block, not once per channel.
    transport.postEvent(kUnderrunEvent);
}

// Must follow every preBlock, skipped ones included, since that sets inBlock before it decides to
// skip. Otherwise flushQueue could never take over.
void SpeakersVirtualizerImpl::finishBlock() noexcept
{
    inBlock.store(false);
}

int SpeakersVirtualizerImpl::readChannel(float* samples, int numSamples, std::uint64_t, void* user)
{
    auto* channel = static_cast<SpeakerChannel*>(user);
    const auto n = static_cast<std::uint64_t>(std::max(numSamples, 0));
    std::uint64_t m = 0;
    // A skipped block leaves armed as it is. An unarmed channel gives silence once and arms itself
    // again, keeping its samples: with 200 of 256 samples buffered, the 200 are still there for
    // the next block.
    if (!channel->owner->blockSkipped.load() && channel->armed.exchange(true))
    {
        const std::uint64_t r = channel->readCount.load(std::memory_order_relaxed);
        // May be less than a full block, for instance at the end of the stream: with 100 samples
        // left of 256, the other 156 become zeros below.
        m = std::min(n, channel->writeCount.load(std::memory_order_acquire) - r);
        const std::uint64_t slot = r % channel->capacity;
        const std::uint64_t first = std::min(m, channel->capacity - slot);
        std::memcpy(samples, channel->ring.data() + slot, sizeof(float) * first);
        std::memcpy(samples + first, channel->ring.data(), sizeof(float) * (m - first));
        // The release hands the slots back to the producer only after they have been copied out.
        channel->readCount.store(r + m, std::memory_order_release);
        channel->samplesRead.fetch_add(m);
    }
    // What the ring did not hold is silence.
    std::memset(samples + m, 0, sizeof(float) * (n - m));
    return 0;
}

} // namespace QLN
