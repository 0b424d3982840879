#include "hrtf/SharedDataImpl.h"

#include "core/FactoryGuard.h"

#include "renderer/Exceptions.h"

namespace QLN
{

SharedDataImpl::SharedDataImpl(float rate, HrtfType hrtfType) : sampleRate(rate)
{
    // A NaN or infinite rate would give no table length, and a rate above the highest audio rate would ask
    // for gigabytes of tables: refused like a rate that is not positive.
    if (!(rate > 0.0f) || !(rate <= kMaxSampleRate))
        throw SampleRateException(kBadSampleRateMessage, 15, "SharedDataImpl");

    const float halfRate = rate / 2.0f;
    switch (static_cast<int>(hrtfType))
    {
    case static_cast<int>(HrtfType::All):
        standardFullRate.generate(rate);
        hqFullRate.generate(rate);
        standardHalfRate.generate(halfRate);
        hqHalfRate.generate(halfRate);
        break;
    case static_cast<int>(HrtfType::Standard):
        standardFullRate.generate(rate);
        standardHalfRate.generate(halfRate);
        break;
    case static_cast<int>(HrtfType::HighQuality):
        hqFullRate.generate(rate);
        hqHalfRate.generate(halfRate);
        break;
    case static_cast<int>(HrtfType::StandardFullRate):
        standardFullRate.generate(rate);
        break;
    default: // None and unknown types build nothing.
        break;
    }
}

bool SharedDataImpl::isHrtfTableGenerated() const
{
    return standardFullRate.isGenerated() || hqHalfRate.isGenerated();
}

} // namespace QLN

QLN::SharedData* QLN_CreateSharedData(QLN::CoreError* err, float sampleRate,
                                      QLN::SharedData::HrtfType hrtfType)
{
    return QLN::detail::guardedCreate<QLN::SharedData>(
        err, [&] { return new QLN::SharedDataImpl(sampleRate, hrtfType); });
}

namespace QLN
{

std::unique_ptr<SharedData> CreateSharedDataUPtr(CoreError& err, float sampleRate,
                                                 SharedData::HrtfType hrtfType)
{
    return detail::wrapOwned(QLN_CreateSharedData(&err, sampleRate, hrtfType));
}

} // namespace QLN
