/*
 * Tests the plug-in at two levels: processors made directly by the factory function, and the built
 * VST3 bundle loaded through a test host. The direct tests push ramps through processBlock and
 * read them back with a second shell client, which shares the exchange with the processor.
 * Preparation has to come before the blocks, since it sets the shell's maximum, and reading is
 * what empties the slots again. The single-instance claim is process-wide, so each test must let
 * its processors go before the next one needs a live instance.
 */
#include "StereoLoudness.h"
#include "plugincommon/Noop.h"
#include "ui/look/Logos.h"
#include "vst3_test_host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The same entry point the VST3 wrapper calls, so the tests go through the choice between live
// instance and placeholder.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

using QLN::HeadlockData;
using QLN::PluginShellClient;

// The test's own view of the shell's head-locked exchange, as the reader on the other side has it.
struct ExchangeReader
{
    std::shared_ptr<HeadlockData> exchange;
    // Declared after the pointer its callback assigns, because registration may call back at once,
    // while this object is still being built. The callback holds this, so the reader must stay
    // where it was constructed.
    PluginShellClient client{QLN::PluginShell::get(),
                             [this](PluginShellClient::Data&& d) { exchange = d.headlockData; }};

    // The blocks waiting in the exchange, oldest first.
    std::vector<std::vector<float>> readAll(std::vector<std::vector<float>>* rights = nullptr)
    {
        std::vector<std::vector<float>> lefts;
        // Each successful read hands over one slot and the loop ends at the first that finds none,
        // so the exchange is left empty. Samples are copied out inside the callback, as the slot
        // can be refilled afterwards. Without an exchange the result is an empty list.
        while (exchange && exchange->read(
                               [&](HeadlockData::StereoBuffer* b)
                               {
                                   lefts.emplace_back(b->left, b->left + b->numSamples);
                                   if (rights)
                                       rights->emplace_back(b->right, b->right + b->numSamples);
                               }))
        {
        }
        return lefts;
    }
};

struct Live
{
    // Members are built in this order and destroyed in reverse: JUCE must be up before the
    // processor exists and stay up until the reader and the processor are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    ExchangeReader reader;

    QLN::Audio::StereoLoudness* loudness()
    {
        // Null when the factory returned a placeholder, which shows that another live instance
        // still held the claim.
        return dynamic_cast<QLN::Audio::StereoLoudness*>(processor.get());
    }
};

juce::AudioBuffer<float> ramp(int samples, float scale = 1.0f)
{
    juce::AudioBuffer<float> b(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        // Dividing by a power of two keeps these values exact in float, so the tests can compare
        // with equality. The right channel is negated and one step ahead, so swapped or doubled
        // channels show at once: at index 0 left is 0 and right is -1/8192.
        b.setSample(0, i, scale * static_cast<float>(i) / 8192.0f);
        b.setSample(1, i, -scale * static_cast<float>(i + 1) / 8192.0f);
    }
    return b;
}

// A failed ASSERT leaves only this helper: it stops at the first differing sample instead of
// reporting thousands, and the calling test carries on.
void expectSame(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << c << " " << i;
}

TEST(StereoLoudnessTest, ABlockReachesTheExchangeExactlyAndTheHostBufferIsUnchanged)
{
    Live live;
    ASSERT_NE(live.loudness(), nullptr);
    live.processor->prepareToPlay(48000.0, 512);
    auto block = ramp(512);
    const auto before = ramp(512);
    juce::MidiBuffer midi;
    live.processor->processBlock(block, midi);
    // Compared with a separately built ramp, because processBlock was given the block itself and
    // could have changed it in place.
    expectSame(block, before);

    std::vector<std::vector<float>> rights;
    const auto lefts = live.reader.readAll(&rights);
    ASSERT_EQ(lefts.size(), 1u);
    ASSERT_EQ(lefts[0].size(), 512u);
    for (int i = 0; i < 512; ++i)
    {
        EXPECT_EQ(lefts[0][i], before.getSample(0, i));
        EXPECT_EQ(rights[0][i], before.getSample(1, i));
    }
}

TEST(StereoLoudnessTest, BlocksAreSplitIntoSlotsDroppedWhenNoSlotIsFreeAndSkippedAboveTheMaximum)
{
    // The shell's maximum becomes the block size when that exceeds 4096.
    Live live;
    live.processor->prepareToPlay(48000.0, 10000);
    juce::MidiBuffer midi;
    const struct
    {
        int samples;
        std::vector<std::size_t> slots; // sizes of the slots the block fills, then nothing is read
    } cases[] = {
        {512, {512}},         {4096, {4096}},
        {6000, {4096, 1904}}, {10000, {4096, 4096}}, // two slots only: the rest finds none and is dropped
        {10001, {}},                                 // above the shell's maximum: nothing
    };
    for (const auto& c : cases)
    {
        auto block = ramp(c.samples);
        const auto before = ramp(c.samples);
        live.processor->processBlock(block, midi);
        expectSame(block, before);
        // Reading also frees the slots for the next case; left full, they would make the following
        // block find none.
        const auto lefts = live.reader.readAll();
        ASSERT_EQ(lefts.size(), c.slots.size()) << c.samples;
        std::size_t offset = 0;
        for (std::size_t s = 0; s < lefts.size(); ++s)
        {
            ASSERT_EQ(lefts[s].size(), c.slots[s]) << c.samples;
            for (std::size_t i = 0; i < lefts[s].size(); ++i)
                ASSERT_EQ(lefts[s][i], before.getSample(0, static_cast<int>(offset + i)));
            // Carries the position in the block from slot to slot. For 6000 samples the second
            // slot starts at offset 4096, so its first sample must be 4096/8192 = 0.5; a copy that
            // restarted at the block's beginning would give 0.
            offset += lefts[s].size();
        }
    }

    // Three blocks while nothing reads: the third is dropped.
    for (float scale : {1.0f, 2.0f, 3.0f})
    {
        auto block = ramp(256, scale);
        live.processor->processBlock(block, midi);
    }
    const auto lefts = live.reader.readAll();
    ASSERT_EQ(lefts.size(), 2u);
    // The scale identifies the block: sample 255 is 255/8192 in the first, 510/8192 in the second
    // and 765/8192 in the third. The waiting blocks are therefore kept in order, and a newer one
    // does not overwrite them.
    EXPECT_EQ(lefts[0][255], ramp(256, 1.0f).getSample(0, 255));
    EXPECT_EQ(lefts[1][255], ramp(256, 2.0f).getSample(0, 255));
}

TEST(StereoLoudnessTest, BeforeTheFirstPreparationAndOfAnyStateNothingHappens)
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        // No shell configured yet: the processor has no exchange and every block is skipped.
        std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
        auto block = ramp(64);
        juce::MidiBuffer midi;
        // With the maximum still at its initial 0, 64 samples are already too many and the call
        // returns before it reaches the lock.
        processor->processBlock(block, midi);
        expectSame(block, ramp(64));

        juce::MemoryBlock state;
        processor->getStateInformation(state);
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getTagName(), "QLN_STEREO_LOUDNESS");
        EXPECT_EQ(xml->getNumAttributes(), 0);
        const char garbage[] = "not a state";
        // Bytes without JUCE's binary XML header parse to no element. Neither this nor the valid
        // state that follows may change anything, as the name and program checks confirm.
        processor->setStateInformation(garbage, sizeof garbage);
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_EQ(processor->getName(), "Ombra Stereo Loudness");
        EXPECT_EQ(processor->getProgramName(0), "Default");
    }
}

TEST(StereoLoudnessTest, ASecondInstanceIsAPlaceholderUntilTheFirstIsGone)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> first{createPluginFilter()};
    std::unique_ptr<juce::AudioProcessor> second{createPluginFilter()};
    EXPECT_NE(dynamic_cast<QLN::Audio::StereoLoudness*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<QLN::Audio::Noop<QLN::StereoLoudnessLogo>*>(second.get()), nullptr);
    EXPECT_EQ(second->getName(), "Noop");
    // Destroying the live instance gives up the claim. The second processor still exists at this
    // point but, being a placeholder, does not stand in the way of the third.
    first.reset();
    std::unique_ptr<juce::AudioProcessor> third{createPluginFilter()};
    EXPECT_NE(dynamic_cast<QLN::Audio::StereoLoudness*>(third.get()), nullptr);
}

// The plug-in's part of a VST3 state as JUCE's host keeps it (base64 inside an XML element).
std::string componentState(QLN::Vst3TestHost& host)
{
    const auto state = host.saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    // The empty result contains no tag, so a missing element fails the caller's search instead of
    // crashing here.
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    // This is JUCE's own base64 form, which carries the byte count in front of the data; a
    // standard decoder would not read it.
    component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
    // The length is passed explicitly because the state is binary and may hold zero bytes ahead of
    // the XML text.
    return std::string(static_cast<const char*>(component.getData()), component.getSize());
}

// The bundle as a host loads it: one live instance and one placeholder, both passing audio unchanged.
TEST(StereoLoudnessBundleTest, TheBundleLoadsOnceLiveThenAsPlaceholderAndPassesAudio)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QLN::Vst3TestHost first, second;
    juce::String error;
    // Load order decides the roles: the first host gets the live instance, and both stay loaded so
    // that the second meets a claim already taken.
    ASSERT_TRUE(first.load(OMBRA_STEREO_LOUDNESS_BUNDLE, 48000.0, 512, error)) << error;
    ASSERT_TRUE(second.load(OMBRA_STEREO_LOUDNESS_BUNDLE, 48000.0, 512, error)) << error;
    EXPECT_EQ(first.instance()->getName(), "Ombra Stereo Loudness");
    EXPECT_EQ(first.description().manufacturerName, "Quillon");
    ASSERT_TRUE(first.prepare(48000.0, 512, 2, 2));
    ASSERT_TRUE(second.prepare(48000.0, 512, 2, 2));
    for (auto* host : {&first, &second})
    {
        auto block = ramp(512);
        host->process(block);
        expectSame(block, ramp(512));
    }
    // Each instance's own state element, inside the host's VST3 state.
    EXPECT_NE(componentState(first).find("QLN_STEREO_LOUDNESS"), std::string::npos);
    // The placeholder saves under its own tag, which proves from outside the bundle that the
    // second instance is not a live one.
    EXPECT_NE(componentState(second).find("QLN_Noop"), std::string::npos);
}

} // namespace
