#pragma once

#include "hrtf/HrtfHqTable.h"
#include "hrtf/HrtfStandardTable.h"

#include "renderer/SharedData.h"

namespace QLN
{

/** The engine's shared data: the sample rate and the four HRTF tables (standard at the full and at half the
    rate, high quality at the full and at half the rate), of which the HrtfType chooses the ones to generate.
    The panners reach the tables through the accessors below. */
class SharedDataImpl : public SharedData
{
  public:
    /** Highest sample rate accepted: the tables at 768000 Hz take about 210 MB (HrtfType 0); beyond it a rate
        is far more likely a mistake than an audio rate, and would ask for gigabytes. */
    static constexpr float kMaxSampleRate = 768000.0f;

    /** Throws SampleRateException when sampleRate is not a positive number or is above kMaxSampleRate,
        std::bad_alloc when a table does not fit in memory. */
    SharedDataImpl(float sampleRate, HrtfType hrtfType);

    bool isHrtfTableGenerated() const override;

    float getSampleRate() const noexcept { return sampleRate; }

    const HrtfStandardTable& getStandardTable() const noexcept { return standardFullRate; }
    const HrtfStandardTable& getStandardTableHalfRate() const noexcept { return standardHalfRate; }
    const HrtfHqTable& getHqTable() const noexcept { return hqFullRate; }
    const HrtfHqTable& getHqTableHalfRate() const noexcept { return hqHalfRate; }

    /** The standard table at the full rate, or at half of it when halfRate is set. */
    const HrtfStandardTable& getStandardTable(bool halfRate) const noexcept
    {
        return halfRate ? standardHalfRate : standardFullRate;
    }

    /** The high-quality table at the full rate, or at half of it when halfRate is set. */
    const HrtfHqTable& getHqTable(bool halfRate) const noexcept { return halfRate ? hqHalfRate : hqFullRate; }

  private:
    float sampleRate;
    HrtfStandardTable standardFullRate;
    HrtfStandardTable standardHalfRate;
    HrtfHqTable hqFullRate;
    HrtfHqTable hqHalfRate;
};

/** The engine's own view of shared data passed in through the public interface. Every SharedData is a
    SharedDataImpl (its factory is the only maker), so the public entry points convert once, here. */
inline const SharedDataImpl* implOf(const SharedData* sharedData) noexcept
{
    return static_cast<const SharedDataImpl*>(sharedData);
}

} // namespace QLN
