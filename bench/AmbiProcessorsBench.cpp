// Cost of the ambisonic matrix processors per 512-sample block at 48 kHz, with a new rotation every block:
// the rotator at orders 1 to 3, the third-order transformation with focus, the hybrid to second-order
// converter, and libspatialaudio's CAmbisonicProcessor rotating third order beside them, as it ships (its
// processing also runs psychoacoustic shelf filters) and with the shelf filters off, rotating only (cost
// only: its output is not compared).

#include "BenchSignals.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiRotator.h"
#include "renderer/AmbiTransformation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#ifdef OMBRA_HAVE_SPATIALAUDIO
#include "SpatialAudioRotator.h"
#endif

namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kChannels = 16;
constexpr int kRotations = 64;

/** The same noise into every processor, and room for its output. */
struct Signals
{
    QLN::AudioBuffer<float> in{kBlock, kChannels};
    QLN::AudioBuffer<float> out{kBlock, kChannels};

    Signals() { ombra_bench::fillNoise(in, 3); }
};

/** Head orientations that change every block (yaw sweeping, pitch and roll wobbling), in radians. */
struct Orientations
{
    float yaw[kRotations];
    float pitch[kRotations];
    float roll[kRotations];

    Orientations()
    {
        for (int i = 0; i < kRotations; ++i)
        {
            yaw[i] = 0.1f * static_cast<float>(i);
            pitch[i] = 0.3f * std::sin(0.37f * static_cast<float>(i));
            roll[i] = 0.2f * std::cos(0.23f * static_cast<float>(i));
        }
    }

    QLN::QLQuat quaternion(int i) const { return QLN::QLQuat::fromEuler(pitch[i], yaw[i], roll[i]); }

    std::vector<QLN::QLQuat> quaternions() const
    {
        std::vector<QLN::QLQuat> all;
        for (int i = 0; i < kRotations; ++i)
            all.push_back(quaternion(i));
        return all;
    }
};

// CPU seconds per second of audio (shown with an SI prefix: 2m = 2 ms = 0.2 % of one core).
void reportCost(benchmark::State& state)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AmbiRotator(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const auto format = order == 1   ? QLN::AmbisonicsFormat::AmbixFirstOrder
                        : order == 2 ? QLN::AmbisonicsFormat::AmbixSecondOrder
                                     : QLN::AmbisonicsFormat::AmbixThirdOrder;
    QLN::CoreError err = QLN::CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, kBlock, format);
    if (!rotator)
    {
        state.SkipWithError("rotator not built");
        return;
    }
    Signals signals;
    const std::vector<QLN::QLQuat> quaternions = Orientations().quaternions();
    const QLN::AudioBuffer<float> in(signals.in.channels, kChannels, kBlock);
    QLN::AudioBuffer<float> out(signals.out.channels, kChannels, kBlock);
    int block = 0;
    for (auto _ : state)
    {
        rotator->setRotation(quaternions[static_cast<std::size_t>(block++ % kRotations)]);
        rotator->process(out, in, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
        benchmark::ClobberMemory();
    }
    reportCost(state);
}

void BM_AmbiTransformationWithFocus(benchmark::State& state)
{
    QLN::CoreError err = QLN::CoreError::NoError;
    auto transformation = QLN::CreateAmbiTransformationUPtr(err, QLN::AmbisonicsFormat::AmbixThirdOrder,
                                                            QLN::AmbisonicsFormat::AmbixThirdOrder,
                                                            static_cast<float>(kRate), kBlock);
    if (!transformation)
    {
        state.SkipWithError("transformation not built");
        return;
    }
    transformation->setFocusShape(30.0f, 10.0f, -12.0f, 70.0f, false);
    Signals signals;
    const std::vector<QLN::QLQuat> quaternions = Orientations().quaternions();
    const QLN::AudioBuffer<float> in(signals.in.channels, kChannels, kBlock);
    QLN::AudioBuffer<float> out(signals.out.channels, kChannels, kBlock);
    int block = 0;
    for (auto _ : state)
    {
        transformation->setRotation(quaternions[static_cast<std::size_t>(block++ % kRotations)], true);
        transformation->process(out, in, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
        benchmark::ClobberMemory();
    }
    reportCost(state);
}

void BM_AmbiConverterHybridToSecondOrder(benchmark::State& state)
{
    QLN::CoreError err = QLN::CoreError::NoError;
    auto converter = QLN::CreateAmbiConverterUPtr(err, QLN::AmbisonicsFormat::Hybrid8,
                                                  QLN::AmbisonicsFormat::AmbixSecondOrder, false);
    if (!converter)
    {
        state.SkipWithError("converter not built");
        return;
    }
    Signals signals;
    const QLN::AudioBuffer<float> in(signals.in.channels, 8, kBlock);
    QLN::AudioBuffer<float> out(signals.out.channels, 9, kBlock);
    for (auto _ : state)
    {
        converter->process(in, out, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
        benchmark::ClobberMemory();
    }
    reportCost(state);
}

#ifdef OMBRA_HAVE_SPATIALAUDIO
// The peer rotates in place, so each block first copies the same input in (16 x 512 floats, a small part
// of its cost), then sets the block's orientation and rotates.
void BM_SpatialAudioProcessorRotation(benchmark::State& state)
{
    const unsigned order = static_cast<unsigned>(state.range(0));
    ombra_bench::SpatialAudioRotator processor;
    if (!processor.configure(order, kBlock, state.range(1) != 0))
    {
        state.SkipWithError("CAmbisonicProcessor::Configure failed");
        return;
    }
    CBFormat bformat;
    bformat.Configure(order, true, kBlock);
    Signals signals;
    const Orientations orientations;
    const unsigned channels = (order + 1) * (order + 1);
    int block = 0;
    for (auto _ : state)
    {
        for (unsigned c = 0; c < channels; ++c)
            bformat.InsertStream(signals.in.channels[c], c, kBlock);
        const int i = block++ % kRotations;
        processor.SetOrientation(
            Orientation(orientations.yaw[i], orientations.pitch[i], orientations.roll[i]));
        processor.Refresh();
        processor.Process(&bformat, kBlock);
        benchmark::DoNotOptimize(&bformat);
        benchmark::ClobberMemory();
    }
    reportCost(state);
}
#endif

} // namespace

BENCHMARK(BM_AmbiRotator)->DenseRange(1, 3)->ArgName("order");
BENCHMARK(BM_AmbiTransformationWithFocus);
BENCHMARK(BM_AmbiConverterHybridToSecondOrder);
#ifdef OMBRA_HAVE_SPATIALAUDIO
BENCHMARK(BM_SpatialAudioProcessorRotation)->Args({3, 1})->Args({3, 0})->ArgNames({"order", "shelf"});
#endif
