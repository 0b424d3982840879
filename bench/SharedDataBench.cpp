#include "renderer/SharedData.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

// Construction of the shared data at 48 kHz per HRTF type: the synthesis of its tables (16380 responses each)
// is all the work. Types: 0 all four tables, 1 standard full and half rate, 2 high quality full and half
// rate, 3 standard full rate, 4 none.
void BM_SharedDataConstruction(benchmark::State& state)
{
    const auto type = static_cast<QLN::SharedData::HrtfType>(state.range(0));
    for (auto _ : state)
    {
        QLN::CoreError err = QLN::CoreError::NoError;
        std::unique_ptr<QLN::SharedData> data = QLN::CreateSharedDataUPtr(err, 48000.0f, type);
        if (!data)
            state.SkipWithError("shared data not created");
        benchmark::DoNotOptimize(data.get());
    }
}
BENCHMARK(BM_SharedDataConstruction)->ArgName("type")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
