#pragma once

// One live processor per plug-in library in a process: the plug-in factory claims a process-wide pointer
// by compare-and-swap, and every further instance is a placeholder.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace QLN::Audio
{

/** The claim of a plug-in library: 0 = no live instance, kBeingBuilt while one is built, else its address. */
using InstancePointer = std::atomic<std::uint64_t>;

inline constexpr std::uint64_t kBeingBuilt = 0xDEADBEEF;

/** The first base of a single-instance processor: its destructor gives the claim back after everything
    else of the processor is gone, so a new live instance never meets the remains of the old one (its OSC
    port, its shell client). */
class InstanceRelease
{
  public:
    explicit InstanceRelease(InstancePointer& pointer_) : pointer(pointer_) {}
    ~InstanceRelease() { pointer.exchange(0); }

    InstanceRelease(const InstanceRelease&) = delete;
    InstanceRelease& operator=(const InstanceRelease&) = delete;

  private:
    InstancePointer& pointer;
};

/** The plug-in factory: a new Processor when the claim is free, else a new Placeholder. A Processor whose
    construction throws gives the claim back and yields a placeholder, so a later instance can be live. */
template <typename Processor, typename Placeholder>
juce::AudioProcessor* createSingleInstance(InstancePointer& pointer)
{
    std::uint64_t expected = 0;
    if (!pointer.compare_exchange_strong(expected, kBeingBuilt))
        return new Placeholder();
    try
    {
        auto* processor = new Processor();
        pointer.exchange(reinterpret_cast<std::uintptr_t>(processor));
        return processor;
    }
    catch (...)
    {
        pointer.exchange(0);
        return new Placeholder();
    }
}

} // namespace QLN::Audio
