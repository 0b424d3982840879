#include "dsp/AudioBuffer.h"
#include "renderer/Physics.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"
#include "rooms/PhysicsImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace QLN;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;

/** The control plug-in's default room (18 x 12 x 20 m, Room HF 0.8, level 1, fade 10 m) with n sources
    spread through it, all registered with the physics object. By default the physics object is the
    factory's, which recomputes on its own thread; onCallingThread gives one that recomputes inside
    update(), on the caller's thread, as the engine used to. */
struct Scene
{
    Scene(int numSources, int order, PannerType type, AmbisonicsFormat format, bool onCallingThread = false,
          AmbisonicsFormat reflectionFormat = AmbisonicsFormat::None)
    {
        CoreError err = CoreError::NoError;
        shared = CreateSharedDataUPtr(err, kRate, SharedData::HrtfType::None);
        if (onCallingThread)
            physics = std::make_unique<PhysicsImpl>(1.0f, &Platform::monotonicNanoseconds,
                                                    PhysicsImpl::UpdateMode::OnCallingThread);
        else
            physics = CreatePhysicsUPtr(err, 1.0f);
        if (reflectionFormat == AmbisonicsFormat::None)
            reflectionFormat = format;
        if (!shared || !physics)
            return;
        physics->addRoom(1);
        physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f},
                                 {18.0f, 12.0f, 20.0f});
        physics->setRoomProperties(1, {0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f, 0.0f});
        for (int i = 0; i < numSources; ++i)
        {
            auto s =
                CreateSpatialiserUPtr(err, kRate, kBlock, shared.get(), type, type, format, reflectionFormat);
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
// the given order and the hand-over to each renderer (stereo, or ambiX third order where the hand-over
// also computes each reflection's encoding gains). This is the work the physics object's thread does every
// 30 ms; it is run here on the calling thread, and re-registering a source forces it past the 30 ms limit
// on every iteration. With moving on, every source has a new position at every recomputation, so every
// reflection has a new direction (and, in ambiX, new encoding gains).
void BM_PhysicsUpdate(benchmark::State& state)
{
    const int numSources = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    const bool ambisonic = state.range(2) != 0;
    const bool moving = state.range(3) != 0;
    Scene scene(numSources, order, ambisonic ? PannerType::Ambisonic : PannerType::Stereo,
                ambisonic ? AmbisonicsFormat::AmbixThirdOrder : AmbisonicsFormat::None, true);
    if (!scene.ok)
    {
        state.SkipWithError("scene not built");
        return;
    }
    Spatialiser* first = scene.sources.front().get();
    long step = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            // Outside the timing: a host sets the positions on other threads.
            state.PauseTiming();
            ++step;
            for (int i = 0; i < numSources; ++i)
            {
                const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(numSources) +
                                0.01f * static_cast<float>(step);
                scene.sources[static_cast<std::size_t>(i)]->setPosition(
                    {6.0f * std::sin(a), 1.0f, 7.0f * std::cos(a)});
            }
            state.ResumeTiming();
        }
        scene.physics->addSpatialiser(first);
        benchmark::DoNotOptimize(scene.physics->update());
    }
    state.SetItemsProcessed(state.iterations() * numSources);
}
BENCHMARK(BM_PhysicsUpdate)
    ->ArgNames({"sources", "order", "ambisonic", "moving"})
    ->ArgsProduct({{1, 7, 32}, {1, 2, 3}, {0}, {0}})
    ->Args({32, 3, 1, 0})
    ->Args({32, 3, 0, 1})
    ->Args({32, 3, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// What an audio thread pays for Physics::update() as the factory builds it: 32 sources at order 3, the
// update called once per 512-sample block of real time, so that every third call or so asks the physics
// object's thread for a recomputation. p50_us, p99_us and max_us are per call, in wall-clock time (on a
// busy machine the maxima also hold the times the system ran other work).
void BM_PhysicsUpdateOnAudioThread(benchmark::State& state)
{
    Scene scene(32, 3, PannerType::Stereo, AmbisonicsFormat::None, state.range(0) != 0);
    if (!scene.ok)
    {
        state.SkipWithError("scene not built");
        return;
    }
    std::vector<double> calls;
    for (auto _ : state)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(10667));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scene.physics->update());
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        calls.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    std::sort(calls.begin(), calls.end());
    state.counters["p50_us"] = calls[calls.size() / 2];
    state.counters["p99_us"] = calls[calls.size() * 99 / 100];
    state.counters["max_us"] = calls.back();
    state.SetLabel(state.range(0) != 0 ? "recomputes on the calling thread" : "asks the rooms thread");
}
BENCHMARK(BM_PhysicsUpdateOnAudioThread)
    ->ArgName("onCallingThread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One source with its room on, rendered in 512-sample blocks at 48 kHz as a plug-in does: the physics
// update (rate-limited, so it recomputes every 30 ms) and both processing steps per block. With moving on,
// the source circles through the room (a new position every block), so every recomputation brings new
// delays, gains and directions. sources_per_core is how many such sources one core renders in real time
// (the recomputations run on the physics object's thread and are not counted here; BM_PhysicsUpdate
// measures them).
void BM_SpatialiserWithRoom(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const bool ambisonic = state.range(1) != 0;
    const bool moving = state.range(2) != 0;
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
    long block = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            const float a = 0.02f * static_cast<float>(block++);
            s.setPosition({6.0f * std::sin(a), 1.0f, 7.0f * std::cos(a)});
        }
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
    ->ArgNames({"order", "ambisonic", "moving"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A session of 64 spatialiser instances sharing one physics object, as the plug-in runs them: every block
// each instance calls Physics::update() and renders its source (third-order ambiX, first-order ambiX
// reflections of order 3 in the control plug-in's default room), all on one audio thread, 512-sample
// blocks at 48 kHz paced in real time, 10,000 blocks. The sources move every block.
//
// Reported per block, as a share of the block's 10.67 ms budget, on the audio thread's CPU clock (time in
// which a busy machine runs other threads is not counted; each reading is a system call of its own, which
// the figures include): the time spent inside Physics::update() (room_p99_pct, room_max_pct) and the whole
// block (block_p50_pct, block_p99_pct, block_max_pct).
// onCallingThread 0 is the factory's physics object, which recomputes on its own thread; 1 recomputes
// inside update() on the audio thread, as the engine used to.
constexpr int kInstances = 64;
constexpr int kSessionBlocks = 10000;
constexpr double kBudgetUs = 1e6 * kBlock / kRate;

/** The calling thread's CPU time in microseconds. */
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

double percentile(std::vector<double> values, double p)
{
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

void BM_RoomSession(benchmark::State& state)
{
    const bool onCallingThread = state.range(0) != 0;
    Scene scene(kInstances, 3, PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, onCallingThread,
                AmbisonicsFormat::AmbixFirstOrder);
    if (!scene.ok)
    {
        state.SkipWithError("scene not built");
        return;
    }
    AudioBuffer<float> in(kBlock, 1), out(kBlock, 16);
    for (int k = 0; k < kBlock; ++k)
        in.channels[0][k] = 0.5f * std::sin(0.03f * static_cast<float>(k));
    std::vector<double> roomUs, blockUs;
    roomUs.reserve(kSessionBlocks);
    blockUs.reserve(kSessionBlocks);

    for (auto _ : state)
    {
        auto deadline = std::chrono::steady_clock::now();
        for (int b = 0; b < kSessionBlocks; ++b)
        {
            const double blockStart = threadCpuMicroseconds();
            double room = 0.0;
            for (int i = 0; i < kInstances; ++i)
            {
                Spatialiser& s = *scene.sources[static_cast<std::size_t>(i)];
                const float a = 0.01f * static_cast<float>(b) + 0.098f * static_cast<float>(i);
                s.setPosition(
                    {6.0f * std::sin(a), 1.0f + 0.02f * static_cast<float>(i % 8), 7.0f * std::cos(a)});
                const double before = threadCpuMicroseconds();
                scene.physics->update();
                room += threadCpuMicroseconds() - before;
                s.process(in, out, 1, kBlock, 0);
                s.processPanners(out, out, kBlock);
            }
            blockUs.push_back(threadCpuMicroseconds() - blockStart);
            roomUs.push_back(room);
            benchmark::DoNotOptimize(out.channels[0][0]);
            // Real-time pacing: the next block starts one block period after this one started.
            deadline += std::chrono::microseconds(static_cast<long>(kBudgetUs));
            const auto now = std::chrono::steady_clock::now();
            if (deadline > now)
                std::this_thread::sleep_until(deadline);
            else
                deadline = now;
        }
    }
    const auto pct = [](double us) { return 100.0 * us / kBudgetUs; };
    state.counters["room_p99_pct"] = pct(percentile(roomUs, 0.99));
    state.counters["room_max_pct"] = pct(*std::max_element(roomUs.begin(), roomUs.end()));
    state.counters["block_p50_pct"] = pct(percentile(blockUs, 0.5));
    state.counters["block_p99_pct"] = pct(percentile(blockUs, 0.99));
    state.counters["block_max_pct"] = pct(*std::max_element(blockUs.begin(), blockUs.end()));
    state.SetLabel(onCallingThread ? "recomputes on the audio thread" : "asks the rooms thread");
}
BENCHMARK(BM_RoomSession)
    ->ArgName("onCallingThread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
