// The Matroska audio player's three threads at once: render events update it, an audio thread pulls the
// engine's blocks, and the host's main thread plays, pauses, seeks, turns the listener and sets the focus.
#include "FfmpegFolder.h"
#include "MkvAudioPlayer.h"
#include "PlayerFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace playertest;

TEST(MkvAudioPlayer, ConcurrentRenderEventsAudioBlocksAndMainThreadCalls)
{
    const std::string file = foreignFile(120, "mkv");
    MkvAudioPlayer player(getFfmpegBinFolder());
    ASSERT_TRUE(player.open(file.c_str(), false, 29));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread render(
        [&]
        {
            while (!stop.load())
            {
                player.update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    std::thread audio(
        [&]
        {
            std::vector<float> block(2048);
            while (!stop.load())
            {
                player.getAudioMix(block.data(), 2048);
                for (float v : block)
                    if (!std::isfinite(v))
                        ADD_FAILURE() << "a sample that is not a number";
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    // At least 200 rounds of calls, and on until the audio thread has rendered 20 blocks alongside them
    // (a sanitized build renders a block in tens of milliseconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 200 || (blocks.load() <= 20 && std::chrono::steady_clock::now() < deadline); ++i)
    {
        (i % 5 == 4 ? player.pause() : player.play());
        if (i % 7 == 0)
            player.seek((i % 4) * 900.0);
        player.setListenerOrientation(QLN::QLQuat{0.0f, std::sin(i * 0.05f), 0.0f, std::cos(i * 0.05f)});
        player.setFocusEnabled();
        player.setFocus(-6.0f, 60.0f + static_cast<float>(i % 40));
        const double elapsed = player.getElapsedMs();
        EXPECT_TRUE(elapsed >= 0.0 && elapsed < 10000.0) << elapsed;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    render.join();
    audio.join();
    EXPECT_GT(blocks.load(), 20);
}
