#pragma once

#include "engine/EngineError.h"
#include "engine/MultichannelBiquad.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

/** One switchable filter of a FilterBank. */
struct FilterSlot
{
    FilterSlot(float sampleRate, int numChannels);

    std::atomic<int> type{3};  ///< the filter kind last set (3: none)
    MultichannelBiquad filter; ///< one section per channel
    std::atomic<bool> enabled{false};
    std::atomic<bool> dirty{true};    ///< coefficients must be recomputed before the next use
    std::atomic<int> pendingKind{-1}; ///< kind to select on the audio thread at the next redesign
};

/** Five switchable filter slots over the channels of one source, run in order 0 to 4.

    Control threads enable, disable and configure slots while the audio thread runs process; the
    audio thread alone switches kinds, redesigns and filters. Slot indices outside 0..4 are refused
    with NotEnabled (getters give 0 or false). */
class FilterBank
{
  public:
    static constexpr int numSlots = 5;

    /** Five disabled slots with no design, each over numChannels channels at sampleRate. */
    FilterBank(float sampleRate, int numChannels);

    /** Enables the slot and stores the kind. Kinds 0, 1, 2 (lowpass, highpass, bandpass) are
        designed from the slot's parameters before its next use; any other kind returns
        InvalidParameter and the slot keeps its previous design (it is enabled all the same). */
    EngineError enable(int slot, int kind) noexcept;

    /** Disables the slot; its design and parameters are kept. */
    EngineError disable(int slot) noexcept;

    /** NotEnabled when the slot is not enabled; else sets the slot's bypass flag. */
    EngineError setBypass(int slot, bool bypass) noexcept;

    /** NotEnabled when the slot is not enabled; else the filter's setParameter (0 frequency, 1 q,
        2 gain; InvalidParameter otherwise), and the slot is redesigned before its next use. */
    EngineError setParameter(int slot, int param, float value) noexcept;

    /** The slot's parameter; 0 when the slot is not enabled or the param is unknown. */
    float getParameter(int slot, int param) const noexcept;

    bool isEnabled(int slot) const noexcept;
    bool isBypassed(int slot) const noexcept;
    int getType(int slot) const noexcept;

    /** Copies each channel from in to out where the pointers differ, then runs every enabled slot in
        order in place on out, redesigning a slot first when its kind or parameters changed. A
        refused design leaves the slot's previous coefficients in place. */
    void process(const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

  private:
    FilterSlot* slotAt(int slot) const noexcept;

    float sampleRate;
    int numChannels;
    std::vector<std::unique_ptr<FilterSlot>> slots;
};

} // namespace QLN
