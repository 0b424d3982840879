#include "support/AudioPathRun.h"

#include "renderer/SharedData.h"

#include <cmath>
#include <memory>

namespace ombra_test
{

void accumulateBlock(const QLN::AudioBuffer<float>& buffer, int numChannels, int n, double& energy,
                     bool& finite)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float v = buffer.channels[c][i];
            finite = finite && std::isfinite(v);
            energy += static_cast<double>(v) * v;
        }
}

QLN::SharedData* sharedDataWithAllTables()
{
    static const std::unique_ptr<QLN::SharedData> shared = []
    {
        QLN::CoreError err = QLN::CoreError::UnknownError;
        return QLN::CreateSharedDataUPtr(err, 48000.0f, QLN::SharedData::HrtfType::All);
    }();
    return shared.get();
}

} // namespace ombra_test
