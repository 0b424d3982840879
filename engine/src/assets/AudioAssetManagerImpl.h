#pragma once

#include "AssetTable.h"
#include "engine/AudioAssetManager.h"
#include "engine/AudioFormatDecoder.h"

#include <memory>
#include <string>

namespace QLN
{

struct DecoderEntry;

/** The asset manager: a lock-free AssetTable of assets, loaded in one of three modes (0 a reference to
    the file window, 1 its bytes in memory, 2 decoded into a "pcm" blob) and read through MTIOStreams. */
class AudioAssetManagerImpl final : public AudioAssetManager
{
  public:
    AudioAssetManagerImpl() = default;
    ~AudioAssetManagerImpl() override = default;

    EngineError loadAudio(AssetHandle* out, const char* path, const AssetDescriptor& window,
                          int mode) override;
    IOStream* createStream(const AssetHandle& handle) override;
    bool unloadAudio(AssetHandle& handle) override;
    int getMode(const AssetHandle& handle) override;
    const char* getFormat(const AssetHandle& handle) override;

    /** The engine's opaque pointer, handed to every file the manager opens. */
    void setPlatformAssetSource(void* source) noexcept { platformAssetSource = source; }
    /** Slots in the table. */
    std::uint64_t getCapacity() const noexcept { return table.getCapacity(); }
    /** Slots that hold an asset, are being filled or released, or are pinned. */
    std::uint64_t countUsedSlots() noexcept { return table.countUsedSlots(); }
    AssetTable& getTable() noexcept { return table; }

    static constexpr int loadBlockFrames = 1024;
    static constexpr float probeSampleRate = 48000.0f;

  private:
    EngineError load(AssetHandle& out, const std::string& path, const AssetDescriptor& window, int mode);
    /** Mode 2: the blob of the decoded file, or the code of the failure. */
    EngineError decodeToBlob(const std::string& path, const AssetDescriptor& window,
                             const DecoderEntry& entry, AudioFormatDecoder& probe,
                             std::vector<std::uint8_t>& blob);
    /** Opens the window again and makes the format's decoder on it at rate; null when it cannot. */
    std::unique_ptr<AudioFormatDecoder> openDecoder(const std::string& path, const AssetDescriptor& window,
                                                    const DecoderEntry& entry, float rate);

    AssetTable table;
    void* platformAssetSource = nullptr;
};

} // namespace QLN
