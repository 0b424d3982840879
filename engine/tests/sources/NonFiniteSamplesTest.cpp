// One sample that is not a number in a file must not spoil the engine: the output block that carries it
// may come out wrong, the next one is finite again, and sources played afterwards sound as they should.

#include "SourceTestSupport.h"
#include "decoders/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace QLN;
using namespace sourcetest;

namespace
{
constexpr int kBlock = 256;
constexpr int kChannels = 10;
constexpr int kFrames = 40 * kBlock;

/** A 32-bit float WAV of noise on the eight spatial channels and the head-locked pair, with the value bad
    at one frame of channel 0 (the last frame of a block, so that every filter carries it over). */
void writeFloatWav(const std::string& path, float bad, int badFrame)
{
    Noise noise;
    std::vector<std::uint8_t> b;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(kFrames * kChannels * 4);
    test::putText(b, "RIFF");
    test::put32(b, 36 + dataBytes);
    test::putText(b, "WAVE");
    test::putText(b, "fmt ");
    test::put32(b, 16);
    test::put16(b, 3); // IEEE float
    test::put16(b, kChannels);
    test::put32(b, 48000);
    test::put32(b, 48000 * kChannels * 4);
    test::put16(b, kChannels * 4);
    test::put16(b, 32);
    test::putText(b, "data");
    test::put32(b, dataBytes);
    for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < kChannels; ++c)
        {
            float v = 0.5f * noise.next();
            if (f == badFrame && c == 0)
                v = bad;
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            test::put32(b, bits);
        }
    test::writeFile(path, b);
}

bool blockFinite(const std::vector<float>& interleaved)
{
    for (float v : interleaved)
        if (!std::isfinite(v))
            return false;
    return true;
}
} // namespace

TEST(NonFiniteSamples, OneBadSampleInAFloatWavSpoilsAtMostItsOwnBlock)
{
    test::ScratchFolder folder;
    const struct
    {
        const char* name;
        float value;
    } bads[] = {{"-inf", -std::numeric_limits<float>::infinity()},
                {"+inf", std::numeric_limits<float>::infinity()},
                {"NaN", std::numeric_limits<float>::quiet_NaN()}};
    for (const auto& bad : bads)
        for (int renderMode : {0, 1})
        {
            SCOPED_TRACE(std::string(bad.name) + ", render mode " + std::to_string(renderMode));
            const std::string path = folder.path(std::string("bad") + bad.name + ".wav");
            writeFloatWav(path, bad.value, 10 * kBlock - 1);

            auto engine = makeEngine(settings(48000.0f, kBlock, renderMode, 8192));
            engine->enableLoudness(true);
            engine->setAuxStageBypass(false);
            SpatDecoderFile* file = nullptr;
            ASSERT_EQ(engine->createSpatDecoderFile(&file, 1), EngineError::Success);
            ASSERT_EQ(file->open(path.c_str(), 0), EngineError::Success);
            // Every stage of the file's path: a filter slot, the aux send into the reverb, the focus.
            ASSERT_EQ(file->enableFilter(0, 0), EngineError::Success);
            file->setFilterParameter(0, 0, 4000.0f);
            file->setAuxFlag(false); // a clear flag sends
            file->setAuxLevel(0.5f);
            file->setFocusEnabled(true, false);
            file->setFocusShape(0.3f, 60.0f);
            file->play();

            std::vector<float> out(2 * kBlock);
            int firstBad = -1;
            for (int block = 0; block < kFrames / kBlock + 4; ++block)
            {
                engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
                if (blockFinite(out))
                    continue;
                if (firstBad < 0)
                    firstBad = block;
                else
                    ADD_FAILURE() << "block " << block << " is not finite; the bad sample came out in block "
                                  << firstBad;
            }
            file->stop();
            engine->destroySpatDecoderFile(file);

            // A source played afterwards.
            SpatDecoderQueue* queue = nullptr;
            ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
            Noise noise;
            std::vector<float> clean(static_cast<std::size_t>(kChannels) * 8 * kBlock);
            for (float& v : clean)
                v = 0.5f * noise.next();
            ASSERT_EQ(queue->enqueueData(clean.data(), static_cast<int>(clean.size()), 0),
                      static_cast<int>(clean.size()));
            queue->play();
            double level = 0.0;
            for (int block = 0; block < 6; ++block)
            {
                engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
                EXPECT_TRUE(blockFinite(out)) << "block " << block << " of the next source";
                for (float v : out)
                    level += static_cast<double>(v) * v;
            }
            EXPECT_GT(level, 1.0); // and it is heard
            engine->destroySpatDecoderQueue(queue);
            EXPECT_TRUE(std::isfinite(engine->getLoudness().momentary) ||
                        engine->getLoudness().momentary == -std::numeric_limits<float>::infinity());
        }
}
