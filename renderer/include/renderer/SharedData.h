#pragma once

namespace QLN
{

/** Sample rate and HRTF tables shared by every spatialiser of a process. */
class SharedData
{
public:
    /** Which HRTF tables the shared data builds. Values above None build nothing, like None. */
    enum class HrtfType : int
    {
        All = 0,              ///< standard and high quality, each at the full and at half the rate
        Standard = 1,         ///< standard at the full and at half the rate
        HighQuality = 2,      ///< high quality at the full and at half the rate
        StandardFullRate = 3, ///< standard at the full rate only
        None = 4,
    };

    virtual ~SharedData() = default;
};

} // namespace QLN
