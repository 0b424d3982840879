#include "dsp/AudioBuffer.h"
#include "renderer/Physics.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace QLN;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;

/** The control plug-in's default room (18 x 12 x 20 m, Room HF 0.8, level 1, fade 10 m) with n sources
    spread through it, all registered with the physics object. */
struct Scene
{
    Scene(int numSources, int order, PannerType type, AmbisonicsFormat format)
    {
        CoreError err = CoreError::NoError;
        shared = CreateSharedDataUPtr(err, kRate, SharedData::HrtfType::None);
        physics = CreatePhysicsUPtr(err, 1.0f);
        if (!shared || !physics)
            return;
        physics->addRoom(1);
        physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f},
                                 {18.0f, 12.0f, 20.0f});
        physics->setRoomProperties(1, {0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f, 0.0f});
        for (int i = 0; i < numSources; ++i)
        {
            auto s = CreateSpatialiserUPtr(err, kRate, kBlock, shared.get(), type, type, format, format);
            if (!s)
                return;
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(numSources);
            s->setPosition({6.0f * std::sin(a), 1.0f, 7.0f * std::cos(a)});
            s->setReflectionOrder(order);
            physics->addSpatialiser(s.get());
            sources.push_back(std::move(s));
        }
        ok = true;
    }

    ~Scene()
    {
        for (auto& s : sources)
            physics->removeSpatialiser(s.get());
    }

    std::unique_ptr<SharedData> shared;
    std::unique_ptr<Physics> physics;
    std::vector<std::unique_ptr<Spatialiser>> sources;
    bool ok = false;
};

// One recomputation of every registered source's reflections: presence tests, the image-source search at
// the given order and the hand-over to each renderer. Re-registering a source forces the update past its
// 30 ms limit on every iteration.
void BM_PhysicsUpdate(benchmark::State& state)
{
    const int numSources = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    Scene scene(numSources, order, PannerType::Stereo, AmbisonicsFormat::None);
    if (!scene.ok)
    {
        state.SkipWithError("scene not built");
        return;
    }
    Spatialiser* first = scene.sources.front().get();
    for (auto _ : state)
    {
        scene.physics->addSpatialiser(first);
        benchmark::DoNotOptimize(scene.physics->update());
    }
    state.SetItemsProcessed(state.iterations() * numSources);
}
BENCHMARK(BM_PhysicsUpdate)
    ->ArgNames({"sources", "order"})
    ->ArgsProduct({{1, 7, 32}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// One source with its room on, rendered in 512-sample blocks at 48 kHz as a plug-in does: the physics
// update (rate-limited, so it recomputes every 30 ms) and both processing steps per block. sources_per_core
// is how many such sources one core renders in real time.
void BM_SpatialiserWithRoom(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const bool ambisonic = state.range(1) != 0;
    const PannerType type = ambisonic ? PannerType::Ambisonic : PannerType::Stereo;
    const AmbisonicsFormat format = ambisonic ? AmbisonicsFormat::AmbixThirdOrder : AmbisonicsFormat::None;
    Scene scene(1, order, type, format);
    if (!scene.ok)
    {
        state.SkipWithError("scene not built");
        return;
    }
    Spatialiser& s = *scene.sources.front();
    const int channels = s.getNumOutputChannels();
    AudioBuffer<float> in(kBlock, 1), out(kBlock, channels);
    for (int k = 0; k < kBlock; ++k)
        in.channels[0][k] = 0.5f * std::sin(0.03f * static_cast<float>(k));
    for (auto _ : state)
    {
        scene.physics->update();
        s.process(in, out, 1, kBlock, 0);
        s.processPanners(out, out, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
    }
    state.counters["sources_per_core"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(ambisonic ? "ambiX 3rd order" : "stereo");
}
BENCHMARK(BM_SpatialiserWithRoom)
    ->ArgNames({"order", "ambisonic"})
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
