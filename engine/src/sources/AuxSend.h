#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

namespace QLN
{

/** The aux send of one source: its flag and level, set from any thread, and the level the audio thread
    used for the block before, from which each block's send ramps linearly to the current level. */
class AuxSend
{
  public:
    /** The gains of one block's send. */
    struct Ramp
    {
        bool active; ///< flag clear and level above 0: the block is sent
        float from;  ///< the level of the block before
        float step;  ///< per frame, so that the block ends one step short of the current level

        float gainAt(int frame) const noexcept { return from + step * static_cast<float>(frame); }
    };

    /** Set: no aux send; clear: the aux send is active. */
    void setFlag(bool flag) noexcept { flagValue.store(flag); }
    bool getFlag() const noexcept { return flagValue.load(); }

    /** Clamped to [0, 1]; a value that is not a number becomes 0. */
    void setLevel(float level) noexcept
    {
        levelValue.store(std::isnan(level) ? 0.0f : std::min(std::max(level, 0.0f), 1.0f));
    }
    float getLevel() const noexcept { return levelValue.load(); }

    /** Audio thread, for a block of numFrames (> 0) that reaches the aux bus: the block's ramp. The
        next block starts from the current level, whether or not this one is sent. */
    Ramp nextBlock(int numFrames) noexcept
    {
        const float level = levelValue.load();
        const Ramp ramp{!flagValue.load() && level > 0.0f, previousLevel,
                        (level - previousLevel) / static_cast<float>(numFrames)};
        previousLevel = level;
        return ramp;
    }

    /** Audio thread, for a block that does not reach the aux bus: the next starts from the current level. */
    void skipBlock() noexcept { previousLevel = levelValue.load(); }

  private:
    std::atomic<bool> flagValue{true};
    std::atomic<float> levelValue{0.0f};
    float previousLevel = 0.0f; // audio thread
};

} // namespace QLN
