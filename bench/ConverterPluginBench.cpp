// The converter plug-in's processBlock turning third-order ambiX into binaural stereo at 48 kHz in 512-sample
// blocks with a rotation, beside libspatialaudio rotating the same input (CAmbisonicProcessor) and rendering
// it binaurally (CAmbisonicBinauralizer) in the same run, the peer's rotator with its shelf filters on (as it
// ships) and off (rotating only, as the plug-in does). The plug-in should cost at most a third of the peer.

#include "converter/QLNConverter.h"
#include "dsp/AudioBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#ifdef OMBRA_HAVE_SPATIALAUDIO
#include "SpatialAudioRotator.h"
#endif

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kChannels = 16;

void fillInput(float* const* channels)
{
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kBlock; ++i)
            channels[c][i] = 0.1f * static_cast<float>(std::sin(0.013 * (c + 1) * i));
}

void reportRealtimeFactor(benchmark::State& state)
{
    // Seconds of audio per second of CPU time.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConverterPluginThirdOrderToBinaural(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNConverter processor;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::ambisonic(3));
    buses.outputBuses.add(juce::AudioChannelSet::ambisonic(3));
    if (!processor.setBusesLayout(buses))
    {
        state.SkipWithError("layout refused");
        return;
    }
    processor.setRateAndBufferSizeDetails(kRate, kBlock);
    processor.prepareToPlay(kRate, kBlock);
    processor.setSpeakerLayoutFromUi(0);
    processor.getParameter(0)->setValue(0.6f);
    processor.getParameter(1)->setValue(0.45f);
    juce::AudioBuffer<float> input(kChannels, kBlock), buffer(kChannels, kBlock);
    fillInput(input.getArrayOfWritePointers());
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    reportRealtimeFactor(state);
}

#ifdef OMBRA_HAVE_SPATIALAUDIO
void BM_SpatialAudioRotationAndBinauralizer(benchmark::State& state)
{
    ombra_bench::SpatialAudioRotator rotator;
    CAmbisonicBinauralizer binauralizer;
    unsigned tail = 0;
    if (!rotator.configure(3, kBlock, state.range(0) != 0) ||
        !binauralizer.Configure(3, true, kRate, kBlock, tail,
                                "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"))
    {
        state.SkipWithError("libspatialaudio could not be configured (SOFA file missing?)");
        return;
    }
    rotator.SetOrientation(Orientation(0.6f, 0.3f, 0.0f));
    rotator.Refresh();
    CBFormat bformat;
    bformat.Configure(3, true, kBlock);
    QLN::AudioBuffer<float> input(kBlock, kChannels);
    fillInput(input.channels);
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        for (int c = 0; c < kChannels; ++c)
            bformat.InsertStream(input.channels[c], (unsigned)c, kBlock);
        rotator.Process(&bformat, kBlock);
        binauralizer.Process(&bformat, out);
        benchmark::DoNotOptimize(left[0]);
        benchmark::ClobberMemory();
    }
    reportRealtimeFactor(state);
}
#endif

} // namespace

BENCHMARK(BM_ConverterPluginThirdOrderToBinaural);
#ifdef OMBRA_HAVE_SPATIALAUDIO
BENCHMARK(BM_SpatialAudioRotationAndBinauralizer)->Arg(1)->Arg(0)->ArgName("shelf");
#endif
