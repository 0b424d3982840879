// Real-time playback against a paced clock: a private JACK server on its dummy driver (1024-frame periods)
// runs the device through PortAudio's JACK host API, at the engine's 48 kHz and at 44.1 kHz, where the
// converter and FIFO work in real time. Skipped when jackd is not installed, and
// under the sanitizers, whose slowdown is no measure of a real-time path.
#include "EngineParts.h"
#include "device/AudioDevicePortAudio.h"
#include "device/PortAudioDevices.h"
#include "engine/AudioEngine.h"
#include "testsupport/JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace QLN;
using namespace std::chrono_literals;

namespace
{

using testsupport::JackServer;

struct Counters
{
    std::atomic<long long> frames{0};
    std::atomic<int> overruns{0};
    static void mix(float*, int, int numFrames, void* user)
    {
        static_cast<Counters*>(user)->frames.fetch_add(numFrames);
    }
    static void event(int event, void* user)
    {
        if (event == 0 || event == 7)
            static_cast<Counters*>(user)->overruns.fetch_add(1);
    }
};

} // namespace

TEST(PacedJackDevice, PlaysInRealTimeWithoutAnUnderrunAtTheEnginesRateAndConverted)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing under a sanitizer says nothing about the real-time path";
#endif
    if (access(JackServer::kJackd, X_OK) != 0)
        GTEST_SKIP() << "jackd is not installed";
    for (int serverRate : {48000, 44100})
    {
        SCOPED_TRACE(serverRate);
        const std::string serverName =
            "ombra-test-" + std::to_string(getpid()) + "-" + std::to_string(serverRate);
        setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
        JackServer server(serverName, serverRate);
        ASSERT_TRUE(server.started());

        // The server's ports appear to the library as the device "system" once it runs.
        testing::internal::CaptureStderr();
        bool ready = false;
        for (int i = 0; i < 50 && !ready; ++i)
        {
            const auto names = PortAudioDevices::getOutputDeviceNames();
            ready = std::find(names.begin(), names.end(), "system") != names.end();
            if (!ready)
                std::this_thread::sleep_for(100ms);
        }
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ready) << "the JACK server did not come up";

        // The default parts' device, kept in reach to read its counters.
        EngineParts parts = defaultEngineParts();
        AudioDevicePortAudio* device = nullptr;
        parts.openDevice = [&](float rate, int frames, int channels, AudioDevice::RenderFunction render,
                               const std::string& name, bool) -> std::unique_ptr<AudioDevice>
        {
            auto made =
                std::make_unique<AudioDevicePortAudio>(rate, frames, channels, std::move(render), name);
            device = made.get();
            return made;
        };
        AudioEngineSettings s;
        s.sampleRate = 48000.0f;
        s.bufferSize = 1024;
        s.deviceType = 1;
        s.deviceName = "system";
        s.renderMode = 2;
        AudioEngine* engine = nullptr;
        testing::internal::CaptureStderr();
        ASSERT_EQ(createAudioEngine(&engine, &s, parts), EngineError::Success);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(engine->getAudioDeviceName(), "system");
        EXPECT_EQ(device->getDeviceSampleRate(), static_cast<float>(serverRate));
        EXPECT_EQ(engine->getBufferSize(), serverRate == 48000 ? 1024 : 1114);

        Counters counters;
        engine->setInterleavedMixCallback(&Counters::mix, &counters);
        engine->setEventCallback(&Counters::event, &counters);
        engine->setTestTone(true, 440.0f, 0.25f);
        const char* secondsText = std::getenv("OMBRA_PACED_SECONDS");
        const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 2;

        ASSERT_EQ(engine->start(), EngineError::Success);
        // Counted from the first callback on, so that the server's start-up is not part of the time.
        const auto firstDeadline = std::chrono::steady_clock::now() + 5s;
        while (device->getCallbackCount() == 0 && std::chrono::steady_clock::now() < firstDeadline)
            std::this_thread::sleep_for(1ms);
        const long long framesAtStart = counters.frames.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long frames = counters.frames.load() - framesAtStart;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(engine->suspend(), EngineError::Success);

        // Paced: about 48000 engine frames a second (give or take a period at each end), never faster.
        EXPECT_NEAR(static_cast<double>(frames), elapsed * 48000.0, 3 * 1114.0);
        EXPECT_EQ(device->getUnderflowCount(), 0u);
        EXPECT_EQ(device->getPaddedCallbacks(), 0u);
        EXPECT_EQ(counters.overruns.load(), 0);
        EXPECT_EQ(engine->getStatus(), 0);

        testing::internal::CaptureStderr();
        QLN_DestroyAudioEngine(&engine);
        testing::internal::GetCapturedStderr();
    }
}
