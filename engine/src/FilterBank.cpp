/*
 * Runs a fixed row of filter slots one after another over the same audio while other threads
 * switch and tune them. Control calls leave a new kind or parameter in the slot and then set its
 * dirty flag. process takes up the flag when the slot's turn comes and redesigns there, so
 * coefficients change between blocks and on the thread that filters.
 */
#include "engine/FilterBank.h"

#include <cstddef>
#include <cstring>

namespace QLN
{

namespace
{

// MultichannelBiquad::setType accepts 0 to 2 and refuses this value, so a new slot has no design
// until enable hands it a kind.
constexpr int noFilterKind = 3;

} // namespace

FilterSlot::FilterSlot(float sampleRate, int numChannels) : filter(sampleRate, noFilterKind, numChannels) {}

FilterBank::FilterBank(float rate, int channels) : sampleRate(rate), numChannels(channels)
{
    slots.reserve(numSlots);
    for (int i = 0; i < numSlots; ++i)
        slots.push_back(std::make_unique<FilterSlot>(rate, channels));
}

FilterSlot* FilterBank::slotAt(int slot) const noexcept
{
    if (slot < 0 || slot >= numSlots)
        return nullptr;
    return slots[static_cast<std::size_t>(slot)].get();
}

EngineError FilterBank::enable(int slot, int kind) noexcept
{
    FilterSlot* s = slotAt(slot);
    if (s == nullptr)
        return EngineError::NotEnabled;
    s->type.store(kind, std::memory_order_relaxed);
    const bool known = kind >= 0 && kind <= 2;
    if (known)
    {
        // The audio thread may be running this slot: hand the kind over and let it switch.
        s->pendingKind.store(kind, std::memory_order_relaxed);
        // The release store comes after pendingKind, so that when process sees the flag set it
        // also sees the kind.
        s->dirty.store(true, std::memory_order_release);
    }
    s->enabled.store(true, std::memory_order_release);
    return known ? EngineError::Success : EngineError::InvalidParameter;
}

EngineError FilterBank::disable(int slot) noexcept
{
    FilterSlot* s = slotAt(slot);
    if (s == nullptr)
        return EngineError::NotEnabled;
    s->enabled.store(false, std::memory_order_release);
    return EngineError::Success;
}

EngineError FilterBank::setBypass(int slot, bool bypass) noexcept
{
    FilterSlot* s = slotAt(slot);
    if (s == nullptr || !s->enabled.load(std::memory_order_acquire))
        return EngineError::NotEnabled;
    s->filter.setBypass(bypass);
    return EngineError::Success;
}

EngineError FilterBank::setParameter(int slot, int param, float value) noexcept
{
    FilterSlot* s = slotAt(slot);
    // A slot has to be enabled before it can be tuned; until then the value is refused, not
    // remembered.
    if (s == nullptr || !s->enabled.load(std::memory_order_acquire))
        return EngineError::NotEnabled;
    const EngineError result = s->filter.setParameter(param, value);
    // Set even when the parameter was refused, which costs one redesign from unchanged values.
    s->dirty.store(true, std::memory_order_release);
    return result;
}

float FilterBank::getParameter(int slot, int param) const noexcept
{
    const FilterSlot* s = slotAt(slot);
    if (s == nullptr || !s->enabled.load(std::memory_order_acquire))
        return 0.0f;
    return s->filter.getParameter(param);
}

bool FilterBank::isEnabled(int slot) const noexcept
{
    const FilterSlot* s = slotAt(slot);
    return s != nullptr && s->enabled.load(std::memory_order_acquire);
}

bool FilterBank::isBypassed(int slot) const noexcept
{
    // Unlike getParameter, this also answers for a disabled slot.
    const FilterSlot* s = slotAt(slot);
    return s != nullptr && s->filter.isBypassed();
}

int FilterBank::getType(int slot) const noexcept
{
    const FilterSlot* s = slotAt(slot);
    return s != nullptr ? s->type.load(std::memory_order_relaxed) : 0;
}

void FilterBank::process(const float* const* in, float* const* out, int channels, int numSamples) noexcept
{
    // The slots below work in place on out, so the input has to be there first; memmove allows a
    // channel's two buffers to overlap.
    for (int c = 0; c < channels; ++c)
        if (in[c] != out[c] && numSamples > 0)
            std::memmove(out[c], in[c], static_cast<std::size_t>(numSamples) * sizeof(float));

    for (const auto& s : slots)
    {
        if (!s->enabled.load(std::memory_order_acquire))
            continue;
        // The flag is cleared before the settings are read, so a change that arrives during the
        // redesign sets it again and is taken up in the next block.
        if (s->dirty.exchange(false, std::memory_order_acq_rel))
        {
            // A result of -1 means that only parameters changed and the filter keeps its kind.
            const int kind = s->pendingKind.exchange(-1, std::memory_order_relaxed);
            if (kind >= 0)
                s->filter.setType(sampleRate, kind);
            s->filter.updateCoefficients(); // a refused design keeps the previous coefficients
        }
        s->filter.process(out, out, channels, numSamples);
    }
}

} // namespace QLN
