#include "AssetTable.h"

#include <new>
#include <thread>

namespace QLN
{

namespace
{
constexpr std::int32_t kFree = 0, kLoaded = 1, kFilling = 2, kUnloadRequested = 3, kReleasing = 4;
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};
} // namespace

AssetTable::~AssetTable()
{
    // Every block after the first; the slots free their assets and functions with them.
    Block* block = first.next.load(std::memory_order_acquire);
    while (block != nullptr)
    {
        Block* next = block->next.load(std::memory_order_acquire);
        delete block;
        block = next;
    }
}

bool AssetTable::isPlausible(const AssetHandle& handle) const noexcept
{
    return handle.index != kAllBits && handle.generation != kAllBits && handle.index < getCapacity();
}

AssetTable::Slot* AssetTable::slotFor(Block& firstBlock, std::uint64_t index) noexcept
{
    Block* block = &firstBlock;
    for (std::uint64_t n = index / kSlotsPerBlock; n > 0 && block != nullptr; --n)
        block = block->next.load(std::memory_order_acquire);
    return block != nullptr ? &block->slots[index % kSlotsPerBlock] : nullptr;
}

AssetTable::Slot* AssetTable::slotFor(std::uint64_t index) noexcept
{
    return slotFor(first, index);
}

bool AssetTable::pin(Slot& slot) noexcept
{
    std::int64_t pins = slot.pins.load(std::memory_order_acquire);
    while (pins != -1)
    {
        if (slot.pins.compare_exchange_weak(pins, pins + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
            return true;
    }
    return false;
}

void AssetTable::unpin(Slot& slot) noexcept
{
    // The last pin out after an unload request releases the slot. The pin is dropped first, so that an
    // unload landing between a check and the decrement cannot leave a requested slot with no pin and
    // nobody to release it.
    if (slot.pins.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (;;)
    {
        // Claimed through the state, which only an unloaded slot can give: a thread that went last an
        // unload ago and comes late never touches the count of a slot that holds an asset again.
        std::int32_t requested = kUnloadRequested;
        if (!slot.state.compare_exchange_strong(requested, kReleasing, std::memory_order_acq_rel))
            return;
        std::int64_t none = 0;
        if (slot.pins.compare_exchange_strong(none, -1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            release(slot);
            slot.pins.store(0, std::memory_order_release);
            return;
        }
        // Pinned again meanwhile (such a pin finds the asset gone and leaves it alone): hand the release
        // back to the last of those pins, unless it has already left while the claim was ours.
        slot.state.store(kUnloadRequested, std::memory_order_release);
        if (slot.pins.load(std::memory_order_acquire) != 0)
            return;
    }
}

void AssetTable::release(Slot& slot) noexcept
{
    if (slot.unloadAction)
        slot.unloadAction(&slot.params);
    slot.unloadAction = nullptr;
    slot.params.path.clear();
    slot.state.store(kFree, std::memory_order_release);
}

bool AssetTable::grow(Block& last) noexcept
{
    bool expected = false;
    if (last.growing.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    {
        bool grown = true;
        if (last.next.load(std::memory_order_acquire) == nullptr)
        {
            Block* added = new (std::nothrow) Block(last.blockNumber + 1);
            if (added != nullptr)
            {
                last.next.store(added, std::memory_order_release);
                capacity.fetch_add(kSlotsPerBlock, std::memory_order_acq_rel);
            }
            grown = added != nullptr;
        }
        last.growing.store(false, std::memory_order_release);
        return grown;
    }
    // Another thread grows the table: wait until it linked the block or gave up.
    while (last.next.load(std::memory_order_acquire) == nullptr &&
           last.growing.load(std::memory_order_acquire))
        std::this_thread::yield();
    return last.next.load(std::memory_order_acquire) != nullptr;
}

bool AssetTable::store(AssetParams&& params, AssetHandle& out)
{
    for (Block* block = &first; block != nullptr;)
    {
        for (std::uint64_t i = 0; i < kSlotsPerBlock; ++i)
        {
            Slot& slot = block->slots[i];
            if (!pin(slot))
                continue;
            std::int32_t free = kFree;
            if (slot.state.compare_exchange_strong(free, kFilling, std::memory_order_acq_rel))
            {
                slot.params = std::move(params);
                const std::uint64_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
                slot.generation.store(generation, std::memory_order_release);
                slot.state.store(kLoaded, std::memory_order_release);
                unpin(slot);
                out = AssetHandle{block->blockNumber * kSlotsPerBlock + i, generation};
                return true;
            }
            unpin(slot);
        }
        Block* next = block->next.load(std::memory_order_acquire);
        if (next == nullptr)
        {
            if (!grow(*block))
                return false;
            next = block->next.load(std::memory_order_acquire);
        }
        block = next;
    }
    return false;
}

bool AssetTable::findLoaded(const std::string& path, int mode, std::uint64_t offset,
                            std::uint64_t sourceLength, AssetHandle& out) noexcept
{
    for (Block* block = &first; block != nullptr; block = block->next.load(std::memory_order_acquire))
    {
        for (std::uint64_t i = 0; i < kSlotsPerBlock; ++i)
        {
            Slot& slot = block->slots[i];
            if (!pin(slot))
                continue;
            bool found = false;
            if (slot.state.load(std::memory_order_acquire) == kLoaded)
            {
                const AssetParams& p = slot.params;
                found =
                    p.mode == mode && p.offset == offset && p.sourceLength == sourceLength && p.path == path;
                if (found)
                    out = AssetHandle{block->blockNumber * kSlotsPerBlock + i,
                                      slot.generation.load(std::memory_order_acquire)};
            }
            unpin(slot);
            if (found)
                return true;
        }
    }
    return false;
}

bool AssetTable::requestUnload(const AssetHandle& handle,
                               std::function<void(AssetParams*)> unloadAction) noexcept
{
    if (!isPlausible(handle))
        return false;
    AssetPin held(first, handle);
    std::int32_t loaded = kLoaded;
    if (!held.loaded() ||
        !held.slot().state.compare_exchange_strong(loaded, kUnloadRequested, std::memory_order_acq_rel))
        return false;
    // Installed while our pin keeps the slot from being released.
    held.slot().unloadAction = std::move(unloadAction);
    return true;
}

std::uint64_t AssetTable::countUsedSlots() noexcept
{
    std::uint64_t used = 0;
    for (Block* block = &first; block != nullptr; block = block->next.load(std::memory_order_acquire))
        for (Slot& slot : block->slots)
            if (slot.state.load(std::memory_order_acquire) != kFree ||
                slot.pins.load(std::memory_order_acquire) != 0)
                ++used;
    return used;
}

AssetPin::AssetPin(AssetTable::Block& first, const AssetHandle& handle) noexcept
{
    AssetTable::Slot* slot = AssetTable::slotFor(first, handle.index);
    if (slot == nullptr || !AssetTable::pin(*slot))
        return;
    pinned = slot;
    isLoaded = slot->state.load(std::memory_order_acquire) == kLoaded &&
               slot->generation.load(std::memory_order_acquire) == handle.generation;
}

AssetPin::~AssetPin()
{
    if (pinned != nullptr)
        AssetTable::unpin(*pinned);
}

} // namespace QLN
