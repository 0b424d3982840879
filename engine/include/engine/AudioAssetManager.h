#pragma once

#include "engine/EngineError.h"
#include "engine/IOStream.h"
#include "platform/Export.h"

#include <cstdint>

namespace QLN
{

/** Names one asset of an AudioAssetManager: its slot (block x 100 + slot in the block) and the slot's
    generation when the asset was stored. A handle outlives its asset harmlessly: once the asset is
    unloaded the manager refuses it. The default handle is the invalid one (every bit of both fields set). */
struct AssetHandle
{
    std::uint64_t index = ~std::uint64_t{0};
    std::uint64_t generation = ~std::uint64_t{0};

    bool operator==(const AssetHandle& other) const noexcept
    {
        return index == other.index && generation == other.generation;
    }
    bool operator!=(const AssetHandle& other) const noexcept { return !(*this == other); }
};

/** Audio assets that several players share. A host loads a file, or a byte window of a file, once and
    receives a handle; any number of streams can then be made over the asset while any thread may unload
    it. Modes: 0 streamed from the file, 1 the file's bytes in memory, 2 decoded into memory as a "pcm"
    blob. Every operation may run on any thread at any time. */
class OMBRA_EXPORT AudioAssetManager
{
  public:
    virtual ~AudioAssetManager();

    /** Loads path's window in the mode and stores the asset's handle in *out (the invalid handle on
        failure). The same path, mode and window as a loaded asset give that asset's handle. -9 the file
        cannot be opened; -23 an empty window or no room; -19 mode 2 on a window with a length; -10 mode
        2 without a decoder for the file; -7 out of memory. */
    virtual EngineError loadAudio(AssetHandle* out, const char* path, const AssetDescriptor& window,
                                  int mode) = 0;
    /** A new stream over the asset, owned by the caller and to be destroyed before the manager; null
        when the handle names no loaded asset. It fails its operations once the asset is unloaded. */
    virtual IOStream* createStream(const AssetHandle& handle) = 0;
    /** Requests the unload and sets handle to the invalid handle: true when this call did. The memory
        goes once no operation on the asset is under way any more. */
    virtual bool unloadAudio(AssetHandle& handle) = 0;
    /** The asset's mode; 3 when the handle names no loaded asset. */
    virtual int getMode(const AssetHandle& handle) = 0;
    /** The registry name of the asset's format, or "unknown"; "" when the handle names no loaded asset. */
    virtual const char* getFormat(const AssetHandle& handle) = 0;
};

} // namespace QLN

/** Creates an asset manager in *out (destroyed through its virtual destructor): 0, or the code of the
    failure with *out untouched (-23 for a null out). */
OMBRA_C_EXPORT QLN::EngineError QLN_CreateAudioAssetManager(QLN::AudioAssetManager** out);
