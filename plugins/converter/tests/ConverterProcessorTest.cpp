// The converter's processor in the test process: its rotation against an independent first-order rotation,
// the cross-order gain, the settings the interface sends, and the rebuild for a new sample rate checked
// against the engine's converter, rotator and binaural renderer driven directly.

#include "ConverterTestSupport.h"

#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "converter/QLNConverter.h"
#include "pluginshell/UIStatus.h"
#include "testsupport/UnreachableUiServer.h"

namespace QLN::ConverterTest
{
namespace
{
// One private temporary folder for the whole test program, the bundle's tests included.
const auto* tempFolder = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

// Holds one converter per test, since gtest builds a new fixture object for each. A test prepares
// it, sets values, then runs blocks. prepare can be called again on the same converter, which is
// how the sample rate is changed.
class ConverterProcessor : public ::testing::Test
{
  protected:
    // Returns false when the bus layout is refused, and the converter is then left unprepared, so
    // callers assert on the result before processing.
    bool prepare(int ins, int outs, double rate = 48000.0, int blockSize = 512)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(busFor(ins));
        layout.outputBuses.add(busFor(outs));
        if (!converter->setBusesLayout(layout))
            return false;
        converter->setRateAndBufferSizeDetails(rate, blockSize);
        converter->prepareToPlay(rate, blockSize);
        return true;
    }

    // Works in place: the buffer carries the input in and the output back, so a test that still
    // needs its input passes a copy.
    void process(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        converter->processBlock(buffer, midi);
    }

    // Parameter 0-2: degrees in -180..180; parameter 3: dB in 0..4.
    void setParameter(int index, double value)
    {
        // Yaw 90 becomes (90 + 180) / 360 = 0.75 and a gain of 4 dB becomes 4 / 4 = 1. Nothing is
        // clamped here, so callers stay within the ranges above.
        const double normalised = index < 3 ? (value + 180.0) / 360.0 : value / 4.0;
        converter->getParameter(index)->setValue((float)normalised);
    }

    // Declared before the converter, so JUCE is up before the converter is built and goes down
    // after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Audio::QLNConverter> converter = std::make_unique<Audio::QLNConverter>();
};

TEST_F(ConverterProcessor, BuildsTheRotationFromMinusPitchYawAndMinusRoll)
{
    ASSERT_TRUE(prepare(16, 16));
    juce::AudioBuffer<float> buffer(16, 512);
    struct Row
    {
        double yaw, pitch, roll;
        std::array<float, 4> quaternion; // x, y, z, w
    };
    const double h = std::sqrt(0.5);
    // A turn by t about an axis has sin(t/2) on that axis and cos(t/2) in w. Yaw 90 thus gives sin
    // 45 = 0.7071 in y, and 30 degrees gives the sine and cosine of 15 degrees, M_PI / 12. Each
    // row moves a single angle, so the order of composition plays no part here.
    const Row rows[] = {
        {90.0, 0.0, 0.0, {0.0f, 0.7071068f, 0.0f, 0.7071068f}},
        // Pitch 30 turns by -30 degrees about x, roll 30 by -30 degrees about z.
        {0.0, 30.0, 0.0, {(float)-std::sin(M_PI / 12.0), 0.0f, 0.0f, (float)std::cos(M_PI / 12.0)}},
        {0.0, 0.0, 30.0, {0.0f, 0.0f, (float)-std::sin(M_PI / 12.0), (float)std::cos(M_PI / 12.0)}},
        {-90.0, 0.0, 0.0, {0.0f, (float)-h, 0.0f, (float)h}},
    };
    for (const auto& row : rows)
    {
        setParameter(0, row.yaw);
        setParameter(1, row.pitch);
        setParameter(2, row.roll);
        // Silence is enough, as the samples are not examined: the block is run so that the new
        // angles are in use when the rotation is read.
        buffer.clear();
        process(buffer);
        const auto q = converter->getRotation();
        // The components are compared directly, so the sign counts: the negated quaternion is the
        // same rotation but would not pass.
        EXPECT_NEAR(q.x, row.quaternion[0], 1e-6f) << row.yaw << " " << row.pitch << " " << row.roll;
        EXPECT_NEAR(q.y, row.quaternion[1], 1e-6f) << row.yaw << " " << row.pitch << " " << row.roll;
        EXPECT_NEAR(q.z, row.quaternion[2], 1e-6f) << row.yaw << " " << row.pitch << " " << row.roll;
        EXPECT_NEAR(q.w, row.quaternion[3], 1e-6f) << row.yaw << " " << row.pitch << " " << row.roll;
    }
}

// The rotation of a first-order plane wave, computed here from rotation matrices: the engine turns a
// direction d (x right, y up, z forward) into Ry(yaw) Rx(-pitch) Rz(-roll) d.
Direction rotateIndependently(const Direction& ambix, double yawDeg, double pitchDeg, double rollDeg)
{
    using M = std::array<std::array<double, 3>, 3>;
    // A positive turn about y takes forward to the right: at 90 degrees the third column is (1, 0,
    // 0).
    auto ry = [](double t) {
        return M{{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
    };
    // A positive turn about x takes up towards forward. With the negated pitch, 30 degrees lifts a
    // frontal source to elevation 30.
    auto rx = [](double t) {
        return M{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
    };
    // A positive turn about z takes right towards up. With the negated roll, 45 degrees raises a
    // source on the left.
    auto rz = [](double t) {
        return M{{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}};
    };
    auto mul = [](const M& a, const M& b)
    {
        // Zeroed because the products are summed into it.
        M r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r[i][j] += a[i][k] * b[k][j];
        return r;
    };
    const double k = M_PI / 180.0;
    // The rightmost factor acts first: roll, then pitch, then yaw. Another order gives the same
    // result for the rows with one angle but not for those that combine three.
    const M r = mul(mul(ry(yawDeg * k), rx(-pitchDeg * k)), rz(-rollDeg * k));
    // From ambiX axes to the matrices' axes: right is minus Y, up is Z, forward is X. The return
    // line undoes this mapping.
    const double v[3] = {-ambix.y, ambix.z, ambix.x};
    double w[3];
    for (int i = 0; i < 3; ++i)
        w[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return {w[2], -w[0], w[1]};
}

TEST_F(ConverterProcessor, RotatesAFirstOrderPlaneWaveAsAnIndependentRotationDoes)
{
    ASSERT_TRUE(prepare(16, 16));
    // Set after prepare, because a first preparation chooses the formats from the channel count
    // and would replace this choice.
    converter->setSpeakerLayoutFromUi(1); // first-order ambiX out
    struct Row
    {
        double yaw, pitch, roll, azimuth, elevation;
    };
    // The roll row has its source at the left, since roll leaves a frontal source where it is. The
    // last two rows combine three angles off the axes, which brings in the order of the turns.
    const Row rows[] = {
        {90.0, 0.0, 0.0, 0.0, 0.0},      {0.0, 30.0, 0.0, 0.0, 0.0},           {0.0, 0.0, 45.0, 90.0, 0.0},
        {30.0, -20.0, 60.0, 40.0, 25.0}, {-135.0, 10.0, -70.0, -100.0, -35.0},
    };
    juce::AudioBuffer<float> input(16, 512), output(16, 512);
    for (const auto& row : rows)
    {
        setParameter(0, row.yaw);
        setParameter(1, row.pitch);
        setParameter(2, row.roll);
        const Direction d = fromAzimuthElevation(row.azimuth, row.elevation);
        const Direction e = rotateIndependently(d, row.yaw, row.pitch, row.roll);
        // The block in which the angles change ramps to them; the next one holds them.
        for (int block = 0; block < 2; ++block)
        {
            // The offset continues the sine from one block to the next, so there is no phase jump
            // at the boundary.
            fillPlaneWave(input, d, 4, block * 512);
            output.makeCopyOf(input);
            process(output);
        }
        // First-order harmonics are the direction's own components, so rotating the sound field
        // equals a plane wave from the rotated direction. Offset 512 matches the second block,
        // which is what output holds after the loop.
        juce::AudioBuffer<float> expected(16, 512);
        fillPlaneWave(expected, e, 4, 512);
        for (int c = 0; c < 4; ++c)
            EXPECT_LT(maxDifference(output, c, expected, c), 1e-5f)
                << "channel " << c << " at yaw " << row.yaw << " pitch " << row.pitch << " roll " << row.roll;
        for (int c = 4; c < 16; ++c)
            EXPECT_EQ(peak(output, c), 0.0f) << "channel " << c;
    }

    // Yaw 90 takes a frontal source to the right: all of X goes to -Y.
    const Direction right = rotateIndependently({1, 0, 0}, 90.0, 0.0, 0.0);
    // Checks the reference itself: forward (0, 0, 1) becomes right (1, 0, 0), which is Y = -1 in
    // ambiX.
    EXPECT_NEAR(right.y, -1.0, 1e-12);
}

// With the UI server out of reach the host's thread is not held for it, and the instance still rotates.
TEST(ConverterWithoutUiServer, AnInstanceIsBuiltAtOnceAndStillRotates)
{
    // Must come before the converter is built, which is why this test does not use the fixture:
    // there the converter exists before the test body starts.
    if (!UiTest::makeUiServerUnreachable())
        GTEST_SKIP() << "needs a network namespace of its own (root with CAP_SYS_ADMIN)";
    const juce::ScopedJuceInitialiser_GUI juce;
    // Started after JUCE is initialised, so that its start-up does not count towards the time.
    const auto start = std::chrono::steady_clock::now();
    Audio::QLNConverter converter;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (converter.getUiBinding()->getStatus() != (int)UI::Status::ConnectFailed)
        GTEST_SKIP() << "a UI link was made in this process before the test";
    // A bound well under the two seconds and more it took before, not a measure of speed.
    EXPECT_LT(seconds, 1.5);
    // 0xFFFF stands for having no index from the UI server.
    EXPECT_EQ(converter.getUiInstanceIndex(), 0xFFFF);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(busFor(16));
    layout.outputBuses.add(busFor(16));
    ASSERT_TRUE(converter.setBusesLayout(layout));
    converter.setRateAndBufferSizeDetails(48000.0, 512);
    converter.prepareToPlay(48000.0, 512);
    converter.setSpeakerLayoutFromUi(1); // first-order ambiX out
    converter.getParameter(0)->setValueNotifyingHost((float)((90.0 + 180.0) / 360.0)); // yaw 90
    const Direction d = fromAzimuthElevation(0.0, 0.0);
    juce::AudioBuffer<float> input(16, 512), output(16, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        fillPlaneWave(input, d, 4, block * 512);
        output.makeCopyOf(input);
        converter.processBlock(output, midi);
    }
    juce::AudioBuffer<float> expected(16, 512);
    fillPlaneWave(expected, rotateIndependently(d, 90.0, 0.0, 0.0), 4, 512);
    for (int c = 0; c < 4; ++c)
        EXPECT_LT(maxDifference(output, c, expected, c), 1e-5f) << "channel " << c;
}

TEST_F(ConverterProcessor, TheCrossOrderGainReachesTheBlockAfterItsChange)
{
    ASSERT_TRUE(prepare(16, 16));
    converter->setInputFormatFromUi(0);   // second-order input
    converter->setSpeakerLayoutFromUi(3); // third-order output
    const Direction d = fromAzimuthElevation(50.0, 20.0);
    juce::AudioBuffer<float> input(16, 512), output(16, 512);
    int offset = 0;
    // Leaves input untouched beside output, so expectGain can compare the latest pair. The running
    // offset keeps the sine continuous over the whole test.
    auto run = [&]
    {
        fillPlaneWave(input, d, 9, offset);
        offset += 512;
        output.makeCopyOf(input);
        process(output);
    };
    // Each order is scaled by its own factor of the input; none for W.
    auto expectGain = [&](double decibels, const char* when)
    {
        // At 4 dB g is about 1.585, so first-order channels are scaled by 1.585 and second-order
        // ones by g * g, about 2.512.
        const double g = std::pow(10.0, decibels / 20.0);
        const double byOrder[3] = {1.0, g, g * g};
        for (int c = 0; c < 9; ++c)
        {
            // In ACN order channel 0 is W, 1 to 3 are first order and 4 to 8 second order.
            const int order = c == 0 ? 0 : c < 4 ? 1 : 2;
            juce::AudioBuffer<float> scaled(input);
            scaled.applyGain(c, 0, 512, (float)byOrder[order]);
            EXPECT_LT(maxDifference(output, c, scaled, c), 2e-5f) << when << ", channel " << c;
        }
        for (int c = 9; c < 16; ++c)
            EXPECT_EQ(peak(output, c), 0.0f) << when << ", channel " << c;
    };

    run(); // the rotator fades in over its first block
    // The new gain is set before the block runs, yet that block still has the old 0 dB; the
    // following one has the full 4 dB.
    setParameter(3, 4.0);
    run();
    expectGain(0.0, "the block of the change");
    run();
    expectGain(4.0, "the block after it");

    // Third-order input is never raised: the parameter does not act.
    converter->setInputFormatFromUi(1);
    // Two blocks, because a gain change shows one block late. The parameter still stands at 4 dB
    // while unity is expected.
    run();
    run();
    expectGain(0.0, "third-order input");
}

TEST_F(ConverterProcessor, SettingsFromTheInterfaceMapTheirIndicesAndIgnoreOthers)
{
    // The rows run in order on one converter. 1.7 is cut to 1 and gives format 3, and the rejected
    // indices after it expect that 3 to remain. NaN and 1e300 have no int value, so they cannot
    // simply be cast.
    const std::pair<double, int> inputs[] = {{0, 2}, {1, 3},  {2, 1},   {1.7, 3},
                                             {3, 3}, {-1, 3}, {NAN, 3}, {1e300, 3}};
    for (const auto& [index, format] : inputs)
    {
        converter->setInputFormatFromUi(index);
        EXPECT_EQ(converter->getInputFormat(), format) << index;
    }
    // Unlike the input format, an unknown index does not keep the previous layout: 5 comes after
    // layout 6 and gives 1, binaural. 2.9 is cut to 2.
    const std::pair<double, int> layouts[] = {{1, 2},   {2, 6}, {3, 7},  {4, 5},   {0, 1},
                                              {2.9, 6}, {5, 1}, {-1, 1}, {NAN, 1}, {-1e300, 1}};
    for (const auto& [index, layout] : layouts)
    {
        converter->setSpeakerLayoutFromUi(index);
        EXPECT_EQ(converter->getSpeakerLayout(), layout) << index;
    }
}

// The engine's own pieces for one track: third-order ambiX in, rotated, rendered binaurally.
struct DirectChain
{
    // Each piece reports its own error, and ok is true when none failed. Check it before calling
    // process, which uses the three pieces without testing them.
    DirectChain(float rate, int size)
    {
        CoreError e1, e2, e3;
        converter = CreateAmbiConverterUPtr(e1, AmbisonicsFormat::AmbixThirdOrder,
                                            AmbisonicsFormat::AmbixThirdOrder, false);
        rotator = CreateAmbiRotatorUPtr(e2, size, AmbisonicsFormat::AmbixThirdOrder);
        renderer = CreateAmbiBinauralRendererUptr(e3, rate, size, AmbisonicsFormat::AmbixThirdOrder);
        ok = e1 == CoreError::NoError && e2 == CoreError::NoError && e3 == CoreError::NoError;
    }
    // Takes a block of at least 16 channels and at most 4096 samples, the size of the buffers
    // below. The rotation is set before the rotator runs so that it applies to this very block.
    // The result is left in out.
    void process(juce::AudioBuffer<float>& block, const QLQuat& q)
    {
        const int s = block.getNumSamples();
        QLN::AudioBuffer<float> in(block.getArrayOfWritePointers(), 16, s);
        converter->process(in, converted, s);
        rotator->setRotation(q);
        rotator->process(rotated, converted, s);
        renderer->process(rotated, out, s);
    }
    std::unique_ptr<AmbiConverter> converter;
    std::unique_ptr<AmbiRotator> rotator;
    std::unique_ptr<AmbiBinauralRenderer> renderer;
    QLN::AudioBuffer<float> converted{4096, 16}, rotated{4096, 16}, out{4096, 16};
    bool ok = false;
};

TEST_F(ConverterProcessor, ANewSampleRateRebuildsTheRendererAndKeepsTheSettings)
{
    ASSERT_TRUE(prepare(16, 16, 48000.0));
    converter->setSpeakerLayoutFromUi(0); // binaural
    setParameter(0, 30.0);
    setParameter(1, -15.0);
    const Direction d = fromAzimuthElevation(70.0, 10.0);

    auto compare = [&](float rate)
    {
        // A new chain per rate starts without history. The converter's output matches it from the
        // first block only if its own renderer also starts afresh.
        DirectChain direct(rate, 4096);
        // An assertion in a lambda leaves the lambda alone; the test body goes on after it.
        ASSERT_TRUE(direct.ok);
        juce::AudioBuffer<float> input(16, 512), output(16, 512);
        for (int block = 0; block < 4; ++block)
        {
            // The tone is computed for 48000 Hz, so at 44100 it sounds at about 916 Hz. Both
            // chains receive the same samples, so the comparison is unaffected.
            fillPlaneWave(input, d, 9, block * 512);
            output.makeCopyOf(input);
            process(output);
            // Runs after the converter's block, so getRotation gives the rotation that block used.
            direct.process(input, converter->getRotation());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR(output.getSample(c, i), direct.out.channels[c][i], 1e-6f)
                        << "rate " << rate << ", block " << block << ", channel " << c << ", sample " << i;
            for (int c = 2; c < 16; ++c)
                EXPECT_EQ(peak(output, c), 0.0f);
        }
        // Rules out a match between two silent outputs.
        EXPECT_GT(peak(output, 0), 0.01f);
    };

    EXPECT_EQ(converter->getPreparedSampleRate(), 48000);
    compare(48000.0f);
    ASSERT_TRUE(prepare(16, 16, 44100.0));
    EXPECT_EQ(converter->getPreparedSampleRate(), 44100);
    // Layout 1 is the binaural choice made above. Choosing by channel count again would give 7,
    // third order, for 16 channels.
    EXPECT_EQ(converter->getSpeakerLayout(), 1);
    EXPECT_EQ(converter->getInputFormat(), 3);
    // Yaw and pitch are not set again, so a lost angle would show as an output without the
    // expected rotation only against the settings; here both chains follow whatever rotation the
    // converter reports.
    compare(44100.0f);
}

} // namespace
} // namespace QLN::ConverterTest
