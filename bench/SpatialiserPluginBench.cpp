// The spatialiser plug-in's processBlock with seven mono sources ("7.0" input) into third-order ambiX at
// 48 kHz in 512-sample blocks, beside the same work done by seven engine spatialisers driven directly (built,
// like the plug-in's, for the shell's buffer of 4096 frames: part of the engine's work per block grows with
// that size). The plug-in should cost at most 1.3 times the bare engine work; instances_per_core says how
// many fit in one core's real-time budget (64 wanted).

#include "dsp/AudioBuffer.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"
#include "spatialiser/QLNSpatialiser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kSources = 7;
// The shell raises every instance's buffer to at least 4096 frames; the engine objects are built for that.
constexpr int kShellBuffer = 4096;
constexpr double kBlocksPerSecond = static_cast<double>(kRate) / kBlock;
// The "7.0" layout's azimuths.
constexpr float kAzimuths[kSources] = {-30, 0, 30, -90, 90, -150, 150};

void fillSources(float* const* channels)
{
    for (int c = 0; c < kSources; ++c)
        for (int i = 0; i < kBlock; ++i)
            channels[c][i] = 0.25f * static_cast<float>(std::sin(0.01 * (c + 1) * i));
}

// Blocks per second of CPU time over the blocks an instance needs per second of audio.
void reportInstancesPerCore(benchmark::State& state)
{
    state.counters["instances_per_core"] =
        benchmark::Counter(1.0 / kBlocksPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SpatialiserPluginProcessBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNSpatialiser processor;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::create7point0());
    buses.outputBuses.add(juce::AudioChannelSet::ambisonic(3));
    if (!processor.setBusesLayout(buses))
    {
        state.SkipWithError("layout refused");
        return;
    }
    processor.prepareToPlay(kRate, kBlock);
    processor.setInputType(QLN::inputSeven);
    processor.arrangeSources();
    juce::AudioBuffer<float> input(kSources, kBlock), buffer(16, kBlock);
    fillSources(input.getArrayOfWritePointers());
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // The host hands over the same input each block; the plug-in renders in place.
        for (int c = 0; c < kSources; ++c)
            buffer.copyFrom(c, 0, input, c, 0, kBlock);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(15)[kBlock - 1]);
    }
    reportInstancesPerCore(state);
}
BENCHMARK(BM_SpatialiserPluginProcessBlock);

void BM_SevenEngineSpatialisers(benchmark::State& state)
{
    QLN::CoreError err = QLN::CoreError::NoError;
    const auto shared = QLN::CreateSharedDataUPtr(err, kRate, QLN::SharedData::HrtfType::All);
    std::vector<std::unique_ptr<QLN::Spatialiser>> spatialisers;
    for (int k = 0; k < kSources; ++k)
    {
        spatialisers.push_back(QLN::CreateSpatialiserUPtr(
            err, kRate, kShellBuffer, shared.get(), QLN::PannerType::Ambisonic, QLN::PannerType::Ambisonic,
            QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixFirstOrder));
        if (!spatialisers.back())
        {
            state.SkipWithError("spatialiser not built");
            return;
        }
    }
    QLN::AudioBuffer<float> input(kBlock, kSources);
    fillSources(input.channels);
    std::vector<float> mix(16 * kBlock);
    for (auto _ : state)
    {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int k = 0; k < kSources; ++k)
        {
            spatialisers[k]->setPolarPosition(kAzimuths[k], 0.0f, 1.0f);
            spatialisers[k]->processMono(input.channels[k], mix.data(), kBlock);
        }
        benchmark::DoNotOptimize(mix[16 * kBlock - 1]);
    }
    reportInstancesPerCore(state);
}
BENCHMARK(BM_SevenEngineSpatialisers);

} // namespace
