#pragma once

#include "platform/Cpu.h"

#include <cstdint>

namespace QLN
{

/** Sets flush-to-zero and denormals-are-zero on the calling thread for its lifetime and restores the thread's
    previous mode afterwards, so that decaying tails cost no more than loud signals while the engine
    processes, and the caller's thread (a host's audio thread, in a plug-in) keeps the mode it chose. Every
    process call of the engine's public objects runs under one; a thread that has both modes set already is
    left as it is. */
class DenormalGuard
{
  public:
    DenormalGuard() noexcept : saved(Platform::readMxcsr())
    {
        if ((saved & kModes) != kModes)
        {
            Platform::writeMxcsr(saved | kModes);
            changed = true;
        }
    }
    ~DenormalGuard()
    {
        if (changed)
            Platform::writeMxcsr(saved);
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    /** The MXCSR bits of flush-to-zero (15) and denormals-are-zero (6). */
    static constexpr std::uint32_t kModes = 0x8000u | 0x40u;

  private:
    std::uint32_t saved;
    bool changed = false;
};

} // namespace QLN
