#pragma once

#include "MediaBlockAccess.h"
#include "SharedMemory.h"
#include "VideoFileDecoder.h"
#include "mediaserver/IServer.h"
#include "utils/PeriodicWorker.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace QLN
{

/** The decoding side of the media block: creates and initialises the block under a name, takes one
    open request at a time, keeps the ring filled with up to 64 frames from the requested frame on a
    decode worker, and keeps the block's heartbeat fresh on a heartbeat worker. */
class MediaServer final : public IServer
{
  public:
    /** Throws SharedMemory::FailedException when the block cannot be created (also when a live
        server owns the name), std::runtime_error when FFmpeg cannot be loaded. ffmpegFolder as for
        FfmpegApi. Blocks of the suite left behind by servers that died are removed first. */
    MediaServer(const char* mappingName, const std::string& ffmpegFolder);
    ~MediaServer() override;

    int seek(float seconds) override;
    int open(const char* path, int openParameter) override;
    int getVideoInfo(VideoInfo& out) override;
    int getState() override;

    /** Creates the process's one server (the factories' claim): null when a server exists or is
        being built. Throws what construction throws; the claim is then released. */
    static MediaServer* create(const char* mappingName);

    static constexpr int kDecodeThreads = 4;
    /** Threads that back the ring's slots with memory while a file opens. */
    static constexpr int kBackingThreads = 4;
    /** Frames decoded (and thrown away) while a file opens, enough for the decoder's threads and the
        pictures they refer to: its picture pools are then full before the first frame is played. */
    static constexpr int kWarmUpFrames = 24;
    /** What the names of the suite's blocks start with ("OmbraMediaData", "OmbraMediaStandalone" ...). */
    static constexpr const char* kSuiteBlockPrefix = "Ombra";

  private:
    void decodeStep();
    bool handleOpenRequest();
    void writeHeartbeat();
    void storeCurrentFrame();
    void fillFrames(std::int64_t count);
    /** Takes the slot at a write position when readers kept it from the writer: true once their hold
        has lasted longer than any copy takes (then reclaimed), false until then. */
    bool reclaimHeldSlot(std::uint64_t position, VideoFrame& slot);
    /** Backs the first bytes of a slot with memory before the decoder writes them. */
    bool prepareSlot(std::uint64_t slotIndex, std::int64_t bytes);
    /** Backs the slots that the next lap of the ring writes (as many as the file has frames) for frames
        of that many bytes, on helper threads, and runs meanwhile on this one. Part of opening a file:
        faulting 2 GB in takes longer than decoding the first 64 frames, and would otherwise hold up
        each of them. A slot that gets no memory here is left to prepareSlot, which reports it. */
    void prepareRing(std::int64_t frameBytes, std::int64_t frameCount,
                     const std::function<void()>& meanwhile);

    /** Loaded before the block is made: without FFmpeg no block is created, and a slow load does not
        leave a block whose heartbeat looks dead to other processes. */
    std::unique_ptr<VideoFileDecoder> decoder;
    SharedMemory memory;
    MediaBlockAccess block;
    MediaHeader* header;
    std::int64_t lastTarget = -1;
    std::int64_t nextFrame = 0;
    std::atomic<std::int64_t> requestedFrame{-1};

    struct OpenRequest
    {
        std::string path;
        std::int32_t parameter = 0;
    };
    OpenRequest request;
    std::atomic<std::uint64_t> requestsPosted{0};
    std::atomic<std::uint64_t> requestsHandled{0};
    std::atomic<std::int32_t> state{4};
    VideoInfo info{};
    /** Every codec description handed out; their texts stay valid for the server's lifetime. */
    std::set<std::string> codecDescriptions;

    /** The write position whose slot readers hold, and since when (0: none). */
    std::uint64_t heldPosition = 0;
    std::int64_t heldSinceNs = 0;

    /** Bytes of each slot's pixels already backed by memory. */
    std::array<std::int64_t, kNumFrameSlots> preparedBytes{};

    std::atomic<bool> stopping{false};
    std::unique_ptr<PeriodicWorker> decodeWorker;
    std::unique_ptr<PeriodicWorker> heartbeatWorker;
};

} // namespace QLN
