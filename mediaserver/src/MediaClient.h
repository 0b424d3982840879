#pragma once

#include "MediaBlockAccess.h"
#include "SharedMemory.h"
#include "mediaserver/IClient.h"

#include <memory>

namespace QLN
{

/** The reading side of the media block: opens the block a server created under a name (in this or
    another process), hands frames to a consumer under the slot's reader lock, and answers from the
    header. Every call first checks the server's heartbeat. */
class MediaClient final : public IClient
{
  public:
    /** Throws SharedMemory::FailedException when no block of that name exists or it cannot be mapped. */
    explicit MediaClient(const char* mappingName);
    ~MediaClient() override;

    int readNextFrame(const std::function<void(VideoFrame&)>& consumer) override;
    int readFrame(const std::function<void(VideoFrame&)>& consumer) override;
    int getCurrentFrame(std::int64_t& frame) override;
    int getOpenParameter(int& parameter) override;
    int getVideoSize(int& width, int& height) override;
    int checkAlive() override;
    int getRequestedTime(float& seconds) override;
    int getRequestedFrame(std::int64_t& frame) override;
    int getFrameCount(std::int64_t& count) override;

    /** The reader's ring position (for tests). */
    std::uint64_t getReaderPosition() const { return reader->getPosition(); }

  private:
    bool serverGone() const;

    SharedMemory memory;
    MediaHeader* header;
    std::unique_ptr<MediaBlockReader> reader;
};

} // namespace QLN
