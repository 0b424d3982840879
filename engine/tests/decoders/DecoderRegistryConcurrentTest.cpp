#include "DecoderTestSupport.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace QLN;
using namespace QLN::test;

// Several threads use the registry for the first time at once (each test runs in its own process), each
// opening and decoding its own decoders: the one-time registration and the decoders share nothing else.
TEST(DecoderRegistryConcurrent, FirstUseFromSeveralThreads)
{
    ScratchFolder folder;
    std::vector<std::uint8_t> w;
    putText(w, "RIFF");
    put32(w, 36 + 4000);
    putText(w, "WAVEfmt ");
    put32(w, 16);
    put16(w, 1);
    put16(w, 2);
    put32(w, 44100);
    put32(w, 44100 * 4);
    put16(w, 4);
    put16(w, 16);
    putText(w, "data");
    put32(w, 4000);
    for (int i = 0; i < 2000; ++i)
        put16(w, static_cast<unsigned>(i * 7));
    writeFile(folder.path("a.wav"), w);
    std::vector<std::uint8_t> head;
    putText(head, "OpusHead");
    head.insert(head.end(), {1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0});

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int round = 0; round < 5; ++round)
                {
                    auto made = createDecoder(folder.path("a.wav"), 256, 48000.0f);
                    if (made.code != EngineError::Success || decodeAll(*made.decoder, 512).size() < 2000)
                        ++failures;
                    AudioFormatDecoder* opus = nullptr;
                    if (QLN_CreateAudioFormatDecoderFromHeader(&opus, head.data(), head.size()) !=
                        EngineError::Success)
                        ++failures;
                    delete opus;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
