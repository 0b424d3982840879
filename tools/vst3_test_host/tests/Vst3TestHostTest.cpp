/*
 * Tests the host against a real bundle whose path comes from OMBRA_TEST_BUNDLE. The fixture loads
 * and prepares a fresh host for each test, and the tests check its description, parameters, audio
 * and state through the public interface. Audio is checked by sending a constant through the gain,
 * so the expected RMS is simply 0.5 times the gain.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "vst3_test_host/Vst3TestHost.h"

namespace
{
class Vst3TestHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE(host.load(OMBRA_TEST_BUNDLE, 48000.0, 256, error)) << error;
        ASSERT_TRUE(host.prepare(48000.0, 256, 2, 2));
    }

    // RMS of one block of a constant 0.5 after the plug-in.
    double processConstant()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 256);
        host.process(buffer);
        // For a constant signal the RMS equals its magnitude, so this is the gain times 0.5. Only
        // the first channel is measured.
        return buffer.getRMSLevel(0, 0, 256);
    }

    // Must stay above host: members are destroyed in reverse order, so the plug-in goes before
    // JUCE shuts down.
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Vst3TestHost host;
};

TEST_F(Vst3TestHostTest, LoadsTheBundle)
{
    EXPECT_EQ(host.description().name, "Ombra Test Gain");
    EXPECT_EQ(host.description().manufacturerName, "Ombra Tests");
    EXPECT_EQ(host.description().pluginFormatName, "VST3");
    EXPECT_EQ(host.description().numInputChannels, 2);
    EXPECT_EQ(host.description().numOutputChannels, 2);
}

TEST_F(Vst3TestHostTest, ListsParameters)
{
    const auto list = host.parameters();
    // The gain, and the bypass switch that JUCE's wrapper adds.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Gain");
    // Values are normalised: the default gain of 1.0 in a range of 0 to 2 reads as 0.5.
    EXPECT_FLOAT_EQ(list[0].value, 0.5f);
    EXPECT_FLOAT_EQ(list[0].defaultValue, 0.5f);
    EXPECT_EQ(list[1].name, "Bypass");
    EXPECT_NE(host.parameter("Gain"), nullptr);
    EXPECT_EQ(host.parameter("Volume"), nullptr);
}

TEST_F(Vst3TestHostTest, ProcessesAudio)
{
    EXPECT_NEAR(processConstant(), 0.5, 1e-6);
    host.parameter("Gain")->setValueNotifyingHost(0.25f); // gain 0.5
    EXPECT_NEAR(processConstant(), 0.25, 1e-6);
    host.parameter("Gain")->setValueNotifyingHost(0.0f);
    EXPECT_NEAR(processConstant(), 0.0, 1e-9);
}

TEST_F(Vst3TestHostTest, RoundTripsState)
{
    auto* gain = host.parameter("Gain");
    gain->setValueNotifyingHost(0.75f); // gain 1.5
    const auto state = host.saveState();
    EXPECT_GT(state.getSize(), 0u);

    // Moves the gain away from the saved value, so the checks after restoring can only pass if the
    // state was applied. Normalised 0.1 is a gain of 0.2, which turns 0.5 into 0.1.
    gain->setValueNotifyingHost(0.1f);
    EXPECT_NEAR(processConstant(), 0.1, 1e-6);
    host.restoreState(state);
    EXPECT_NEAR(gain->getValue(), 0.75f, 1e-6f);
    EXPECT_NEAR(processConstant(), 0.75, 1e-6);

    // A second host gets the same plug-in back from the saved state.
    QLN::Vst3TestHost other;
    juce::String error;
    ASSERT_TRUE(other.load(OMBRA_TEST_BUNDLE, 48000.0, 256, error)) << error;
    ASSERT_TRUE(other.prepare(48000.0, 256, 2, 2));
    other.restoreState(state);
    EXPECT_NEAR(other.parameter("Gain")->getValue(), 0.75f, 1e-6f);
}

TEST_F(Vst3TestHostTest, RefusesWhatItCannotLoad)
{
    QLN::Vst3TestHost other;
    juce::String error;
    EXPECT_FALSE(other.load("/nonexistent/Nothing.vst3", 48000.0, 256, error));
    EXPECT_FALSE(error.isEmpty());
    // After the failed load there is no instance, and prepare reports that by returning false.
    EXPECT_FALSE(other.prepare(48000.0, 256, 2, 2));
    // The plug-in takes stereo only.
    EXPECT_FALSE(host.prepare(48000.0, 256, 1, 2));
}
} // namespace
