#pragma once

#include <algorithm>
#include <cstring>
#include <functional>

namespace QLN
{

/** The head-locked stereo exchange: two block slots handed from one producer to one consumer without locks.
    The producer fills the next free slot, the consumer takes the oldest filled one; neither ever waits. At
    most one thread may write and one thread read at a time. */
class HeadlockData
{
  public:
    /** Samples per channel that one slot holds. */
    static constexpr int kMaxSamples = 4096;

    /** One block of head-locked stereo. */
    struct StereoBuffer
    {
        float left[kMaxSamples];
        float right[kMaxSamples];
        int numSamples; ///< valid samples in each channel, 0 to kMaxSamples
    };

    using Callable = std::function<void(StereoBuffer*)>;

    virtual ~HeadlockData() = default;

    /** Hands the oldest filled slot to the callable and frees it. False, without calling, when no slot is
        filled. */
    virtual bool read(Callable callable) = 0;

    /** Fills the next free slot through the callable. False, without calling, when both slots are filled. A
        numSamples outside 0..kMaxSamples left by the callable is clamped into that range. */
    virtual bool write(Callable callable) = 0;

    /** The writer's copy into a slot: at most kMaxSamples samples of each channel (a longer block keeps its
        first kMaxSamples); numSamples becomes the number copied. */
    static void fill(StereoBuffer& slot, const float* left, const float* right, int numSamples) noexcept
    {
        const int n = std::clamp(numSamples, 0, kMaxSamples);
        if (n > 0)
        {
            std::memcpy(slot.left, left, sizeof(float) * static_cast<std::size_t>(n));
            std::memcpy(slot.right, right, sizeof(float) * static_cast<std::size_t>(n));
        }
        slot.numSamples = n;
    }
};

} // namespace QLN
