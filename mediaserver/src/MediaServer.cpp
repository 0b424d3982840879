#include "MediaServer.h"

#include "FfmpegFolder.h"
#include "SharedAtomics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <platform/Clock.h>
#include <platform/ConsoleOutput.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QLN
{

namespace
{

/** The process's server: 0 when none, kBuilding while one is being built, else the live server. */
std::atomic<std::uintptr_t> processServer{0};
constexpr std::uintptr_t kBuilding = 0xDEADBEEF;

/** Decode calls without a frame after which a fill gives up until the next tick (a stream that
    yields nothing must not hold the worker for ever). */
constexpr int kMaxDecodeCalls = 1 << 20;

std::uint64_t nowNs()
{
    return static_cast<std::uint64_t>(Platform::monotonicNanoseconds());
}

bool blockIsServed(const std::uint8_t* view)
{
    const auto* h = reinterpret_cast<const MediaHeader*>(view);
    return heartbeatIsFresh(shared::load(h->heartbeatNs), nowNs());
}

/** A killed server's 2 GB block stays until something removes its name: each new server clears those of
    the suite before it makes its own. */
const char* afterRemovingAbandonedBlocks(const char* name)
{
    SharedMemory::removeAbandoned(MediaServer::kSuiteBlockPrefix, kMediaBlockBytes);
    return name;
}

/** Backs the first bytes of a slot's pixels with memory in one call: much cheaper than a page fault
    for every page the decoder touches, and a block that cannot get the memory (a full /dev/shm) is
    told here instead of by a SIGBUS in the middle of a frame. 0 when done, or when the system has no
    such call (the pages are then faulted in as they are written); else the error. */
int backWithMemory(std::uint8_t* pixels, std::int64_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(pixels) & ~(pageSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(pixels) + static_cast<std::uintptr_t>(bytes);
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 && errno != EINVAL)
        return errno;
#else
    (void)pixels;
    (void)bytes;
#endif
    return 0;
}

} // namespace

MediaServer::MediaServer(const char* mappingName, const std::string& ffmpegFolder)
    : decoder(std::make_unique<VideoFileDecoder>(ffmpegFolder, kDecodeThreads)),
      memory(afterRemovingAbandonedBlocks(mappingName), kMediaBlockBytes, 0, blockIsServed),
      block(memory.data()), header(&block.header())
{
    // A first heartbeat at once: from here on the name counts as served.
    block.initialise(nowNs());
    try
    {
        decodeWorker = std::make_unique<PeriodicWorker>(
            "", [this] { decodeStep(); }, 10, true);
        heartbeatWorker = std::make_unique<PeriodicWorker>(
            "", [this] { writeHeartbeat(); }, 100, true);
    }
    catch (...)
    {
        stopping = true;
        heartbeatWorker.reset();
        decodeWorker.reset();
        shared::store(header->heartbeatNs, std::uint64_t(0));
        memory.unlinkName();
        throw;
    }
    writeHeartbeat();
    heartbeatWorker->wake();
    shared::store(header->state, 4);
}

MediaServer::~MediaServer()
{
    // Workers first, so nothing writes the block once the heartbeat says the server is gone.
    stopping = true;
    heartbeatWorker.reset();
    decodeWorker.reset();
    shared::store(header->heartbeatNs, std::uint64_t(0));
    memory.unlinkName();
    decoder.reset();
    std::uintptr_t self = reinterpret_cast<std::uintptr_t>(this);
    processServer.compare_exchange_strong(self, 0);
}

MediaServer* MediaServer::create(const char* mappingName)
{
    std::uintptr_t expected = 0;
    if (!processServer.compare_exchange_strong(expected, kBuilding))
        return nullptr;
    try
    {
        auto* server = new MediaServer(mappingName, getFfmpegBinFolder());
        processServer.exchange(reinterpret_cast<std::uintptr_t>(server));
        return server;
    }
    catch (...)
    {
        // A failed construction must not keep this process from making a server later.
        processServer.exchange(0);
        throw;
    }
}

int MediaServer::seek(float seconds)
{
    if (requestsPosted.load() != requestsHandled.load())
        return kMediaPending;
    if (shared::load(info.totalBytes) == 0 || !std::isfinite(seconds))
        return kMediaNoVideo;
    shared::store(header->requestedTime, seconds);
    const double frame = static_cast<double>(seconds) * shared::load(info.fps) + 0.5;
    // Far beyond any file: saturate instead of overflowing the conversion.
    const double limit = 9.0e18;
    requestedFrame.exchange(static_cast<std::int64_t>(std::max(-limit, std::min(limit, frame))));
    decodeWorker->wake();
    return kMediaOk;
}

int MediaServer::open(const char* path, int openParameter)
{
    state.exchange(4);
    if (requestsPosted.load() != requestsHandled.load())
        return kMediaPending;
    try
    {
        request.path = path != nullptr ? path : "";
    }
    catch (...)
    {
        return kMediaPending; // no memory for the path: nothing queued
    }
    request.parameter = openParameter;
    state.exchange(1);
    requestsPosted.fetch_add(1);
    return kMediaOk;
}

int MediaServer::getVideoInfo(VideoInfo& out)
{
    if (requestsPosted.load() != requestsHandled.load())
        return kMediaPending;
    out = loadVideoInfo(info);
    return kMediaOk;
}

int MediaServer::getState()
{
    return state.load();
}

void MediaServer::writeHeartbeat()
{
    if (!stopping.load())
        shared::store(header->heartbeatNs, nowNs());
}

void MediaServer::storeCurrentFrame()
{
    if (shared::load(header->currentFrame) != lastTarget)
        shared::store(header->currentFrame, lastTarget);
}

bool MediaServer::handleOpenRequest()
{
    // Until the new file is open no video is: clients must not go on seeing the previous one.
    storeVideoInfo(info, VideoInfo{});
    storeVideoInfo(header->videoInfo, VideoInfo{});

    const auto fail = [this]
    {
        // The server runs inside a host, whose standard output may be a pipe that nobody reads.
        std::string notice = "Could not open file: " + request.path + "\n";
        if (!decoder->getRefusal().empty())
            notice += decoder->getRefusal() + "\n";
        Platform::printWithoutBlocking(notice);
        state.exchange(3);
        shared::store(header->state, 3);
        return false;
    };
    if (!decoder->open(request.path, kMaxFrameWidth, kMaxFrameHeight))
        return fail();
    VideoInfo opened{};
    opened.fps = decoder->getFps();
    opened.durationSeconds = decoder->getDuration();
    opened.width = decoder->getWidth();
    opened.height = decoder->getHeight();
    opened.bytesPerPixel = 4;
    opened.frameCount =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(opened.durationSeconds * opened.fps + 0.5));
    opened.frameBytes = 4 * opened.height * opened.width;
    opened.totalBytes = opened.frameBytes * opened.frameCount;
    opened.codecDescription = codecDescriptions.insert(decoder->getCodecDescription()).first->c_str();
    opened.openParameter = request.parameter;
    // Still opening (state 1): the ring gets its memory on helper threads while the decoder fills its
    // picture pools here.
    bool warm = false;
    prepareRing(opened.frameBytes, opened.frameCount,
                [&] { warm = decoder->warmUp(request.path, kWarmUpFrames); });
    if (!warm && !decoder->open(request.path, kMaxFrameWidth, kMaxFrameHeight))
        return fail();
    storeVideoInfo(info, opened);
    state.exchange(0);
    storeVideoInfo(header->videoInfo, opened);
    shared::store(header->state, 0);

    // A new file starts from nothing decoded.
    lastTarget = -1;
    nextFrame = 0;
    return true;
}

void MediaServer::decodeStep()
{
    try
    {
        bool opened = false;
        if (requestsPosted.load() != requestsHandled.load())
        {
            opened = handleOpenRequest();
            requestsHandled.fetch_add(1);
        }

        const std::int64_t target = requestedFrame.load();
        bool seekNeeded = false;
        if (lastTarget > target)
            seekNeeded = true;
        else
            seekNeeded = opened || static_cast<std::uint64_t>(target - lastTarget) >= kNumFrameSlots;
        lastTarget = target;

        const std::int64_t frameCount = shared::load(info.frameCount);
        if (frameCount <= 0 ||
            static_cast<std::uint64_t>(lastTarget) >= static_cast<std::uint64_t>(frameCount))
        {
            storeCurrentFrame();
            return;
        }
        if (nextFrame < lastTarget)
            seekNeeded = true;
        if (seekNeeded)
        {
            const double fps = shared::load(info.fps);
            if (!decoder->seek(static_cast<double>(lastTarget) / fps))
            {
                shared::store(header->state, 3);
                return;
            }
            nextFrame = lastTarget;
        }
        fillFrames(std::min(lastTarget - nextFrame + kNumFrameSlots, frameCount - lastTarget));
        storeCurrentFrame();
    }
    catch (...)
    {
        // Nothing may end the decode worker while the heartbeat goes on.
        shared::store(header->state, 3);
    }
}

void MediaServer::fillFrames(std::int64_t count)
{
    const std::int32_t width = static_cast<std::int32_t>(shared::load(info.width));
    const std::int32_t height = static_cast<std::int32_t>(shared::load(info.height));
    for (std::int64_t i = 0; i < count && !stopping.load(); ++i)
    {
        std::uint64_t& counter = block.writeCounter();
        const std::uint64_t position = shared::load(counter);
        if (!prepareSlot(position % kNumFrameSlots, std::int64_t(width) * height * 4))
            return;
        VideoFrame& slot = block.slot(position);
        if (!MediaBlockAccess::acquireForWriting(slot, MediaBlockAccess::kWriterWaitNs, &stopping) &&
            !reclaimHeldSlot(position, slot))
            return; // a reader keeps the slot; try again on the next tick
        heldSinceNs = 0;
        int result = VideoFileDecoder::kNoFrameYet;
        std::int64_t index = -1;
        float pts = 0.0f;
        for (int calls = 0;
             result == VideoFileDecoder::kNoFrameYet && calls < kMaxDecodeCalls && !stopping.load(); ++calls)
            result = decoder->decodeFrame(&pts, slot.pixels, &index, nextFrame);
        storeCurrentFrame();
        if (result == VideoFileDecoder::kFrame)
        {
            shared::store(slot.ptsSeconds, pts);
            shared::store(slot.frameIndex, index);
            shared::store(slot.width, width);
            shared::store(slot.height, height);
            nextFrame = index + 1;
            shared::fetchAdd(counter, std::uint64_t(1));
        }
        MediaBlockAccess::releaseFromWriting(slot);
        if (result != VideoFileDecoder::kFrame)
            return;
    }
}

bool MediaServer::reclaimHeldSlot(std::uint64_t position, VideoFrame& slot)
{
    // A copy takes milliseconds; a hold that outlasts many ticks belongs to a reader that died inside its
    // consumer, and would otherwise stop the ring for good once it wraps.
    const std::int64_t now = Platform::monotonicNanoseconds();
    if (heldSinceNs == 0 || heldPosition != position)
    {
        heldPosition = position;
        heldSinceNs = now - MediaBlockAccess::kWriterWaitNs;
        return false;
    }
    if (now - heldSinceNs < MediaBlockAccess::kMaxReaderHoldNs)
        return false;
    return MediaBlockAccess::reclaimFromReaders(slot);
}

bool MediaServer::prepareSlot(std::uint64_t slotIndex, std::int64_t bytes)
{
    if (preparedBytes[slotIndex] >= bytes)
        return true;
    const int error = backWithMemory(block.slot(slotIndex).pixels, bytes);
    if (error != 0)
    {
        // Interrupted: again on the next tick; anything else: no memory for the frame.
        if (error != EINTR)
            shared::store(header->state, 3);
        return false;
    }
    preparedBytes[slotIndex] = bytes;
    return true;
}

void MediaServer::prepareRing(std::int64_t frameBytes, std::int64_t frameCount,
                              const std::function<void()>& meanwhile)
{
    std::array<std::uint64_t, kNumFrameSlots> slots{};
    std::size_t count = 0;
    const std::uint64_t first = shared::load(block.writeCounter());
    for (std::int64_t k = 0; k < std::min<std::int64_t>(frameCount, kNumFrameSlots); ++k)
    {
        const std::uint64_t index = (first + static_cast<std::uint64_t>(k)) % kNumFrameSlots;
        if (preparedBytes[index] < frameBytes)
            slots[count++] = index;
    }
    if (count == 0)
    {
        meanwhile();
        return;
    }

    // Each thread takes the next slot left; the first failure for want of memory stops them all.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::array<bool, kNumFrameSlots> backed{};
    const auto work = [&]
    {
        for (std::size_t i = next.fetch_add(1); i < count && !failed.load() && !stopping.load();
             i = next.fetch_add(1))
        {
            const int error = backWithMemory(block.slot(slots[i]).pixels, frameBytes);
            if (error == 0)
                backed[i] = true;
            else if (error != EINTR)
                failed = true;
        }
    };
    // Bulk work: the helpers leave the real-time policy that they inherit from the decode worker, so
    // that they do not hold back the host's ordinary threads. The worker waits for them.
    const auto helper = [&]
    {
        sched_param normal{};
        (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        work();
    };
    std::vector<std::thread> helpers;
    try
    {
        const int threads = std::min<int>(kBackingThreads, static_cast<int>(count));
        helpers.reserve(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t)
            helpers.emplace_back(helper);
    }
    catch (...)
    {
        // Fewer threads, or none: the worker does what they leave.
    }
    meanwhile();
    for (auto& h : helpers)
        h.join();
    work();
    for (std::size_t i = 0; i < count; ++i)
        if (backed[i])
            preparedBytes[slots[i]] = frameBytes;
}

} // namespace QLN
