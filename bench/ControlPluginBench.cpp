// The control plug-in's processBlock (16 channels at 48 kHz in 512-sample blocks: transformation and
// binaural monitor) beside the engine's transformation and binaural renderer driven directly, which it
// should cost at most 1.2 times; and what its room update costs with 32 spatialisers registered in the
// shell's physics, handed over every block (as written) and only when it changed (as built).

#include "ControlPlugin.h"
#include "dsp/AudioBuffer.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiTransformation.h"
#include "renderer/Physics.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kChannels = 16;

void fillAmbisonic(float* const* channels)
{
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kBlock; ++i)
            channels[c][i] = 0.1f * static_cast<float>(std::sin(0.003 * (c + 1) * i));
}

// The shell's physics with n engine spatialisers registered, as n spatialiser plug-ins would leave it.
struct ShellRoom
{
    explicit ShellRoom(int n)
        : client(QLN::PluginShell::get(),
                 [this](QLN::PluginShellClient::Data&& d)
                 {
                     physics = d.physics;
                     shared = d.sharedData;
                 })
    {
        client.initialise(static_cast<float>(kRate), kBlock);
        if (!physics || !shared)
            return;
        QLN::CoreError err = QLN::CoreError::NoError;
        for (int i = 0; i < n; ++i)
        {
            auto s = QLN::CreateSpatialiserUPtr(err, static_cast<float>(kRate), kBlock, shared.get(),
                                                QLN::PannerType::Stereo, QLN::PannerType::Stereo,
                                                QLN::AmbisonicsFormat::None, QLN::AmbisonicsFormat::None);
            if (!s)
                return;
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
            s->setPosition({6.0f * std::sin(a), 1.0f, 7.0f * std::cos(a)});
            s->setReflectionOrder(1);
            physics->addSpatialiser(s.get());
            sources.push_back(std::move(s));
        }
    }
    ~ShellRoom()
    {
        for (auto& s : sources)
            physics->removeSpatialiser(s.get());
    }

    std::shared_ptr<QLN::Physics> physics;
    std::shared_ptr<QLN::SharedData> shared;
    QLN::PluginShellClient client;
    std::vector<std::unique_ptr<QLN::Spatialiser>> sources;
};

void BM_ControlPluginProcessBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ShellRoom room(static_cast<int>(state.range(0)));
    std::unique_ptr<juce::AudioProcessor> owner{createPluginFilter()};
    auto* plugin = dynamic_cast<QLN::Audio::ControlPlugin*>(owner.get());
    if (plugin == nullptr)
    {
        state.SkipWithError("no live control plug-in");
        return;
    }
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::ambisonic(3));
    buses.outputBuses.add(juce::AudioChannelSet::ambisonic(3));
    plugin->setBusesLayout(buses);
    plugin->prepareToPlay(kRate, kBlock);
    plugin->rpyFromVideo->setBoolValue(false);
    plugin->hostParameters[QLN::Audio::ControlPlugin::ListenerYaw]->setDenormalisedValue(30.0f, false);
    plugin->timerCallback();
    juce::AudioBuffer<float> source(kChannels, kBlock), buffer(kChannels, kBlock);
    fillAmbisonic(source.getArrayOfWritePointers());
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.makeCopyOf(source, true);
        state.ResumeTiming();
        plugin->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["room_handovers"] = plugin->getRoomUpdates();
}
BENCHMARK(BM_ControlPluginProcessBlock)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond);

// The same monitor work with the engine's objects driven directly: rotation and focus set, transformation,
// binaural renderer, copy out.
void BM_ControlEngineDirect(benchmark::State& state)
{
    QLN::CoreError err = QLN::CoreError::NoError;
    auto transformation = QLN::CreateAmbiTransformationUPtr(
        err, QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixThirdOrder, kRate, 4096);
    auto renderer =
        QLN::CreateAmbiBinauralRendererUptr(err, kRate, 4096, QLN::AmbisonicsFormat::AmbixThirdOrder);
    if (!transformation || !renderer)
    {
        state.SkipWithError("engine objects not made");
        return;
    }
    QLN::AudioBuffer<float> source(kBlock, kChannels), block(kBlock, kChannels), ambi(4096, kChannels),
        binaural(4096, 2);
    fillAmbisonic(source.channels);
    const QLN::QLQuat q = QLN::QLQuat::fromEuler(0.0f, 0.5235988f, 0.0f);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < kChannels; ++c)
            std::copy(source.channels[c], source.channels[c] + kBlock, block.channels[c]);
        state.ResumeTiming();
        transformation->setRotation(QLN::QLQuat{q.x, q.y, q.z, -q.w}, true);
        transformation->setFocusShape(0, 0, 0, 0, true);
        ambi.clear();
        transformation->process(ambi, block, kBlock);
        renderer->setAmbisonicsFormat(QLN::AmbisonicsFormat::AmbixThirdOrder);
        renderer->process(ambi, binaural, kBlock);
        std::copy(binaural.channels[0], binaural.channels[0] + kBlock, block.channels[0]);
        std::copy(binaural.channels[1], binaural.channels[1] + kBlock, block.channels[1]);
        for (int c = 2; c < kChannels; ++c)
            std::fill(block.channels[c], block.channels[c] + kBlock, 0.0f);
        benchmark::DoNotOptimize(block.channels[0]);
    }
}
BENCHMARK(BM_ControlEngineDirect)->Unit(benchmark::kMicrosecond);

// The room update of one block with 32 spatialisers registered: the room handed to the physics and its
// update (arg 1, every block), or the update alone (arg 0, an unchanged room). The physics recomputes the
// reflections by its own rule (at most every 30 ms) either way.
void BM_ControlRoomUpdate(benchmark::State& state)
{
    ShellRoom room(32);
    if (!room.physics || room.sources.size() != 32)
    {
        state.SkipWithError("scene not built");
        return;
    }
    room.physics->addRoom(1);
    const bool handOver = state.range(0) != 0;
    QLN::RoomProperties properties;
    properties.brightness = 0.8f;
    properties.reflectionScale = 1.0f;
    properties.fadeDistance = 10.0f;
    for (auto _ : state)
    {
        if (handOver)
        {
            room.physics->setRoomProperties(1, properties);
            room.physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f},
                                          {18.0f, 12.0f, 20.0f});
        }
        benchmark::DoNotOptimize(room.physics->update());
    }
}
BENCHMARK(BM_ControlRoomUpdate)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
