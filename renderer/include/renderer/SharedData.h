#pragma once

#include "platform/Export.h"
#include "renderer/CoreError.h"

#include <memory>

namespace QLN
{

/** Sample rate and HRTF tables shared by every spatialiser of a process. One object is created per engine
    instance and handed by pointer to spatialisers, speaker arrays and room models, which do not own it. The
    tables are synthesised once, in the constructor. */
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

    /** True when the standard full-rate table or the high-quality half-rate table has been generated, that
        is for every HrtfType but None. */
    virtual bool isHrtfTableGenerated() const = 0;
};

} // namespace QLN

/** Builds the shared data for sampleRate (> 0) and the tables of hrtfType. Stores 0 in *err on success; on
    failure stores the code (-5 for a sample rate that is not a positive number) and returns null. Release the
    object with delete. */
OMBRA_C_EXPORT QLN::SharedData* QLN_CreateSharedData(QLN::CoreError* err, float sampleRate,
                                                     QLN::SharedData::HrtfType hrtfType);

namespace QLN
{

/** QLN_CreateSharedData with an owning pointer: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<SharedData> CreateSharedDataUPtr(CoreError& err, float sampleRate,
                                                              SharedData::HrtfType hrtfType);

} // namespace QLN
