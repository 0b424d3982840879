#pragma once

#include "engine/AudioAssetManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QLN
{

/** What the table keeps of one asset. */
struct AssetParams
{
    std::string path;
    /** The asset's bytes in the memory modes; empty in mode 0. */
    std::vector<std::uint8_t> data;
    /** The registry name of the format found, or "unknown" (a text that lives as long as the process). */
    const char* format = "unknown";
    int mode = 0;
    /** The window's offset in mode 0; 0 in the memory modes, whose data starts at the window's first byte. */
    std::uint64_t offset = 0;
    /** The window's length when loaded. */
    std::uint64_t sourceLength = 0;
    /** Bytes in data, or the window's length in mode 0. */
    std::uint64_t size = 0;
};

/** The lock-free table of asset slots behind the asset manager: blocks of 100 slots, linked, grown at
    the end and freed only with the table.

    Each slot has a state (0 free, 2 being filled, 1 loaded, 3 unload requested, 4 being released), a pin
    count (operations under way on it; -1 while it is being released) and a generation (+1 on every
    store). A slot's
    asset is freed by whichever thread drops the last pin after an unload was requested, never while a
    pin is held. Pins are taken through AssetPin. */
class AssetTable
{
  public:
    static constexpr std::uint64_t kSlotsPerBlock = 100;

    struct Slot
    {
        std::atomic<std::int32_t> state{0};
        std::atomic<std::int64_t> pins{0};
        AssetParams params;
        /** Installed by an unload: frees what the asset holds. */
        std::function<void(AssetParams*)> unloadAction;
        std::atomic<std::uint64_t> generation{0};
    };

    struct Block
    {
        explicit Block(std::uint64_t number) : blockNumber(number) {}
        Slot slots[kSlotsPerBlock];
        std::atomic<Block*> next{nullptr};
        std::atomic<bool> growing{false};
        const std::uint64_t blockNumber;
    };

    AssetTable() = default;
    ~AssetTable();
    AssetTable(const AssetTable&) = delete;
    AssetTable& operator=(const AssetTable&) = delete;

    /** Slots in all blocks: 100, +100 per block added. */
    std::uint64_t getCapacity() const noexcept { return capacity.load(std::memory_order_acquire); }
    /** Neither field all bits set, and the index inside the table. */
    bool isPlausible(const AssetHandle& handle) const noexcept;
    /** The slot a handle's index names, or null. */
    Slot* slotFor(std::uint64_t index) noexcept;
    static Slot* slotFor(Block& first, std::uint64_t index) noexcept;

    /** Stores the asset in the first free slot, growing the table when every slot is taken; false when
        it cannot grow. */
    bool store(AssetParams&& params, AssetHandle& out);
    /** The handle of a loaded asset with this path, mode, offset and source length. */
    bool findLoaded(const std::string& path, int mode, std::uint64_t offset, std::uint64_t sourceLength,
                    AssetHandle& out) noexcept;

    /** Marks the handle's asset for unloading with unloadAction, which the last pin out runs; false when
        the handle names no loaded asset (or another unload came first). */
    bool requestUnload(const AssetHandle& handle, std::function<void(AssetParams*)> unloadAction) noexcept;
    /** Slots that are not free or are pinned. */
    std::uint64_t countUsedSlots() noexcept;

    static bool pin(Slot& slot) noexcept;
    static void unpin(Slot& slot) noexcept;

    /** The first block; the others follow from it. */
    Block& firstBlock() noexcept { return first; }

  private:
    /** Adds a block after last (or waits for the thread that does); false when none could be added. */
    bool grow(Block& last) noexcept;
    static void release(Slot& slot) noexcept;

    Block first{0};
    std::atomic<std::uint64_t> capacity{kSlotsPerBlock};
};

/** Holds a pin on the slot of a handle for its lifetime. loaded() tells whether the slot holds the
    handle's asset (loaded, same generation); only then may params() be read. */
class AssetPin
{
  public:
    AssetPin(AssetTable::Block& first, const AssetHandle& handle) noexcept;
    ~AssetPin();
    AssetPin(const AssetPin&) = delete;
    AssetPin& operator=(const AssetPin&) = delete;

    bool loaded() const noexcept { return isLoaded; }
    AssetTable::Slot& slot() noexcept { return *pinned; }
    const AssetParams& params() const noexcept { return pinned->params; }

  private:
    AssetTable::Slot* pinned = nullptr;
    bool isLoaded = false;
};

} // namespace QLN
