#pragma once

#include "platform/Cpu.h"

#include <cstdint>

namespace QLN
{

/** Sets flush-to-zero and denormals-are-zero on the calling thread for its lifetime and restores the
    thread's previous mode afterwards, so that decaying tails cost no more than loud signals on any
    thread that renders (a device's callback thread or a caller's own). */
class DenormalGuard
{
  public:
    DenormalGuard() noexcept : saved(Platform::readMxcsr())
    {
        constexpr std::uint32_t flushToZero = 0x8000, denormalsAreZero = 0x40;
        Platform::writeMxcsr(saved | flushToZero | denormalsAreZero);
    }
    ~DenormalGuard() { Platform::writeMxcsr(saved); }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

  private:
    std::uint32_t saved;
};

} // namespace QLN
