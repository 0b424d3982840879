// The ambisonic processors run on the audio thread between and inside blocks: their setters and their
// block calls must never reach the heap.
#include "testsupport/AllocationCounter.h"

#include "renderer/AmbiConverter.h"
#include "renderer/AmbiFocus.h"
#include "renderer/AmbiRotator.h"
#include "renderer/AmbiTransformation.h"

#include <gtest/gtest.h>

namespace
{

using QLN::AmbisonicsFormat;
using QLN::AudioBuffer;
using QLN::CoreError;
using QLN::QLQuat;

constexpr int kBlock = 512;

// Fills a buffer with a repeatable pattern between -0.1 and 0.099, shifted from channel to
// channel; sample 30 of channel 0 gives 210 % 200 = 10 and so -0.09. It follows the buffer's own
// size, so it serves the 16-channel and the stereo buffer alike.
void fillRamp(AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int i = 0; i < buffer.numSamples; ++i)
            buffer.channels[c][i] = 0.001f * static_cast<float>((i * 7 + c * 13) % 200) - 0.1f;
}

TEST(AmbiProcessorsAudioPath, SettersAndBlocksAllocateNothing)
{
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, kBlock, AmbisonicsFormat::AmbixThirdOrder);
    auto hybridRotator = QLN::CreateAmbiRotatorUPtr(err, kBlock, AmbisonicsFormat::Hybrid8);
    auto converter = QLN::CreateAmbiConverterUPtr(err, AmbisonicsFormat::Hybrid8,
                                                  AmbisonicsFormat::AmbixSecondOrder, false);
    auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixThirdOrder);
    auto transformation = QLN::CreateAmbiTransformationUPtr(
        err, AmbisonicsFormat::AmbixThirdOrder, AmbisonicsFormat::AmbixThirdOrder, 48000.0f, kBlock);
    auto fromHybrid = QLN::CreateAmbiTransformationUPtr(err, AmbisonicsFormat::Hybrid8,
                                                        AmbisonicsFormat::AmbixSecondOrder, 48000.0f, kBlock);
    // err is overwritten by each factory call, so the pointers are what shows that all six
    // creations worked.
    ASSERT_TRUE(rotator && hybridRotator && converter && focus && transformation && fromHybrid);

    AudioBuffer<float> in(kBlock, 16), out(kBlock, 16), stereo(kBlock, 2);
    fillRamp(in);
    fillRamp(stereo);

    // Must come after the processors and buffers are built and filled, because setup may allocate.
    // Only what follows counts.
    ombra_test::AllocationCounter allocations;
    for (int block = 0; block < 6; ++block)
    {
        // Identity in block 0 and a new rotation in each later block, so the setters have fresh
        // values to work through.
        const QLQuat q = QLQuat::fromEuler(0.3f * block, 0.7f * block, -0.2f * block);
        rotator->setRotation(q);
        rotator->process(out, in, kBlock);
        hybridRotator->setRotation(q);
        // 509 samples are not a multiple of 4 or 8, which brings in the remainder of a vectorised
        // loop.
        hybridRotator->processInPlace(out, kBlock - 3);

        // Over six blocks the two remainders give both source formats with the flag on and off:
        // blocks 0 to 3 already cover the four pairs.
        converter->setConversion(block % 2 ? AmbisonicsFormat::AmbixFirstOrder : AmbisonicsFormat::Hybrid8,
                                 AmbisonicsFormat::AmbixSecondOrder, block % 3 == 0);
        converter->setGainDecibels(1.5f * block);
        converter->process(in, out, kBlock);

        // The width runs from 60 to 110 degrees and so passes through several rows of the focus
        // weights. The orientation setter then replaces this shape before the block is processed.
        focus->setFocusShape(20.0f * block, 5.0f, -6.0f - block, 60.0f + 10.0f * block);
        focus->setFocusOrientation(q, -12.0f, 90.0f);
        focus->process(out, in, kBlock);
        focus->processStereo(stereo, kBlock);

        // Several parts set at once, the matrix recomputed by the last setter only, and each on its own.
        transformation->setRotation(q, false);
        transformation->setFocusShape(10.0f * block, 0.0f, -9.0f, 80.0f, false);
        transformation->setEnvelopment(0.1f + 0.05f * block, true);
        transformation->setFocusOrientation(q, -3.0f, 120.0f, true);
        transformation->setFocusOrientation(0.1f, 0.2f * block, 0.0f, -20.0f, 45.0f, true);
        transformation->process(out, in, kBlock);
        fromHybrid->setRotation(q, true);
        fromHybrid->setEnvelopment(0.3f, true);
        fromHybrid->process(out, in, kBlock);
    }
    // The loop holds no test macros, so the count covers the setters and block calls alone.
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
