// The converter bundle as a host sees it: identity and parameters, the table of channel counts and layouts,
// blocks longer than the maximum, several instances, and saved, foreign and damaged states.

#include "ConverterTestSupport.h"

#include <functional>
#include <optional>

#include "vst3_test_host/Vst3TestHost.h"

namespace QLN::ConverterTest
{
namespace
{
// Wraps one hosted copy of the bundle. State travels as bytes through pluginState() and
// restorePluginState(), and as XML through stateElement() and restoreElement(), which convert to
// and from those bytes. load() must succeed first, since the other methods work on the loaded
// instance.
class ConverterHost
{
  public:
    bool load(juce::String& error) { return host.load(OMBRA_CONVERTER_BUNDLE, 48000.0, 512, error); }

    // Turns the channel counts into bus layouts and returns false when the layout is refused, as
    // with 4 inputs, because the processor supports only main inputs of 8 or more channels.
    bool prepare(int inputs, int outputs, int blockSize = 512, double sampleRate = 48000.0)
    {
        return PluginTest::prepareWithBuses(host, busFor(inputs), busFor(outputs), blockSize, sampleRate);
    }

    // Works in place: the buffer brings the input and takes the output, so it needs as many
    // channels as the larger of the two buses.
    void process(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        host.instance()->processBlock(buffer, midi);
    }

    juce::MemoryBlock pluginState() { return PluginTest::pluginState(host); }

    void restorePluginState(const juce::MemoryBlock& bytes)
    {
        PluginTest::restorePluginState(host, bytes);
        // Runs the message loop for 20 ms, so that messages posted during the restore can be
        // delivered before the caller reads parameters or state back.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    // Gives null when the bytes do not parse as JUCE's binary XML, so callers check the pointer
    // before use.
    std::unique_ptr<juce::XmlElement> stateElement()
    {
        const auto bytes = pluginState();
        return juce::AudioProcessor::getXmlFromBinary(bytes.getData(), (int)bytes.getSize());
    }

    void restoreElement(const juce::XmlElement& element)
    {
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(element, bytes);
        restorePluginState(bytes);
    }

    /** Changes the current state's attributes and restores it. */
    void changeState(const std::function<void(juce::XmlElement&)>& change)
    {
        // Starting from the current state matters: a key missing from a restored state falls back
        // to its default, so a change to the layout alone must still carry the format and the
        // parameters along.
        auto element = stateElement();
        // A failure here leaves only this helper; the calling test goes on with the state
        // unrestored.
        ASSERT_NE(element, nullptr);
        change(*element);
        restoreElement(*element);
    }

    int attribute(const char* key)
    {
        auto element = stateElement();
        // -100 is neither a layout nor a format that the tests expect, so an unreadable state or a
        // missing attribute shows up as a mismatch.
        return element == nullptr ? -100 : element->getIntAttribute(key, -100);
    }

    Vst3TestHost host;
};

class ConverterBundle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE(plugin.load(error)) << error;
    }

    // Declared before the plug-in host, so JUCE is running before the host is constructed and
    // shuts down only after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    ConverterHost plugin;
};

// Fills each channel with values from -0.5 up to 0.5. The generator is passed by reference and
// advances, so successive blocks differ, while the fixed seeds in the tests keep runs repeatable.
void fillNoise(juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, random.nextFloat() - 0.5f);
}

TEST_F(ConverterBundle, ReportsItsIdentityAndParameters)
{
    const auto& d = plugin.host.description();
    EXPECT_EQ(d.name, "Ombra Converter (ambiX)");
    EXPECT_EQ(d.version, "3.3.1");
    EXPECT_EQ(d.category, "Fx|Spatial");
    // The default buses are third-order ambisonic, which takes (3 + 1) squared = 16 channels.
    EXPECT_EQ(d.numInputChannels, 16);
    EXPECT_EQ(d.numOutputChannels, 16);

    // CharPointer_UTF8 makes JUCE read the two bytes as one character; a plain char literal is
    // expected to be ASCII.
    const juce::String degrees = juce::String(juce::CharPointer_UTF8("\xc2\xb0"));
    struct Expected
    {
        const char* name;
        juce::String label;
        float defaultValue;
        const char* text;
    };
    // Defaults are normalised. An angle's 0.5 is the middle of a range symmetric about zero, hence
    // "0.0"; the gain runs from 0 to 4 dB, so its 0 is the lower end, shown with two decimals.
    const Expected expected[] = {{"Yaw Rotation", degrees, 0.5f, "0.0"},
                                 {"Pitch Rotation", degrees, 0.5f, "0.0"},
                                 {"Roll Rotation", degrees, 0.5f, "0.0"},
                                 {"Gain", "dB", 0.0f, "0.00"}};
    const auto list = plugin.host.parameters();
    // Only the first four are compared, so the host may list further parameters after them.
    ASSERT_GE(list.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(list[(size_t)i].name, expected[i].name);
        EXPECT_EQ(list[(size_t)i].label, expected[i].label) << expected[i].name;
        EXPECT_FLOAT_EQ(list[(size_t)i].defaultValue, expected[i].defaultValue) << expected[i].name;
        EXPECT_TRUE(list[(size_t)i].text.startsWith(expected[i].text)) << list[(size_t)i].text;
        EXPECT_TRUE(list[(size_t)i].automatable) << expected[i].name;
        EXPECT_FALSE(list[(size_t)i].discrete) << expected[i].name;
    }
}

// What a block leaves in the host buffer: written (the first `channels` channels converted, the rest
// cleared) or untouched.
constexpr int untouched = -1;

// One case of the table. An empty optional leaves the value that the preparation chose, and the
// stored values afterwards can differ from the ones used for the block.
struct LayoutRow
{
    const char* name;
    int ins, outs;
    std::optional<int> stateInputFormat, stateLayout; // written into the state after preparation
    int inputFormatAfter, layoutAfter;                // stored values after the block
    int written;
};

TEST_F(ConverterBundle, ChannelCountsAndLayoutsFollowTheirTable)
{
    // A layout too wide for the buffer is replaced and stored: 8 channels are prepared with layout
    // 6, which needs 9, so the block stores 5. A format too wide is replaced for the block only:
    // format 3 needs 16 channels, so 9 are read as second order while 3 stays stored. Unknown
    // values count as 0 channels, so they escape both replacements and end the block early.
    const LayoutRow rows[] = {
        {"16 channels choose third order in and out", 16, 16, {}, {}, 3, 7, 16},
        {"9 channels choose second order in and out", 9, 9, {}, {}, 2, 6, 9},
        {"9 channels turn third-order output back", 9, 9, {}, 7, 2, 6, 9},
        {"9 channels read third-order input as second", 9, 9, 3, {}, 3, 6, 9},
        {"8 in 8 out go back to the hybrid format", 8, 8, {}, {}, 1, 5, 8},
        {"binaural writes two channels and clears the rest", 16, 16, {}, 1, 3, 1, 2},
        {"first-order output", 16, 16, {}, 2, 3, 2, 4},
        {"hybrid output", 16, 16, {}, 5, 3, 5, 8},
        {"second-order input raised to third order", 16, 16, 2, 7, 2, 7, 16},
        {"hybrid input to binaural", 16, 16, 1, 1, 1, 1, 2},
        {"an unknown layout from a state passes", 16, 16, {}, 3, 3, 3, untouched},
        {"an unknown input format from a state passes", 16, 16, 9, {}, 9, 7, untouched},
        {"third order on 9 inputs and 16 outputs passes", 9, 16, {}, 7, 2, 7, untouched},
    };
    juce::Random random(29);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row needs a new instance: with unchanged channel counts prepareToPlay() keeps the
        // formats, so a second 16-channel row would inherit the settings of the first.
        ConverterHost host;
        juce::String error;
        ASSERT_TRUE(host.load(error)) << error;
        ASSERT_TRUE(host.prepare(row.ins, row.outs));
        // Done after the preparation, which would otherwise overwrite both settings.
        if (row.stateInputFormat || row.stateLayout)
            host.changeState(
                [&](juce::XmlElement& e)
                {
                    if (row.stateInputFormat)
                        e.setAttribute("INPUT_FORMAT", *row.stateInputFormat);
                    if (row.stateLayout)
                        e.setAttribute("SPEAKER_LAYOUT", *row.stateLayout);
                });
        auto* yaw = host.host.parameter("Yaw Rotation");
        ASSERT_NE(yaw, nullptr);
        // 0.5 means no yaw, so 0.6 turns the sound field. Without a turn, third order in and out
        // could return its input and fail the check for a change.
        yaw->setValueNotifyingHost(0.6f);

        const int n = std::max(row.ins, row.outs);
        juce::AudioBuffer<float> input(n, 512), output(n, 512);
        // Both buffers are refilled on each pass, so the checks below see the second block only;
        // the first gives the rotator time to fade in.
        for (int block = 0; block < 2; ++block)
        {
            fillNoise(input, random);
            output.makeCopyOf(input);
            host.process(output);
        }
        // Read after the blocks, because processBlock() may have stored a narrower layout.
        EXPECT_EQ(host.attribute("INPUT_FORMAT"), row.inputFormatAfter);
        EXPECT_EQ(host.attribute("SPEAKER_LAYOUT"), row.layoutAfter);
        // A passed block must be identical to its input, so the comparison allows no tolerance.
        if (row.written == untouched)
        {
            // The host's wrapper clears channels that are outputs only; the inputs stay as they came.
            for (int c = 0; c < row.ins; ++c)
                EXPECT_EQ(maxDifference(output, c, input, c), 0.0f) << "channel " << c;
            continue;
        }
        float changed = 0.0f;
        for (int c = 0; c < row.written; ++c)
            changed = std::max(changed, maxDifference(output, c, input, c));
        EXPECT_GT(changed, 1e-3f);
        // A silent output would also differ from the input, so the first channel must carry signal
        // as well.
        EXPECT_GT(peak(output, 0), 1e-3f);
        for (int c = row.written; c < n; ++c)
            EXPECT_EQ(peak(output, c), 0.0f) << "channel " << c;
    }

    // Fewer than 8 inputs are refused.
    EXPECT_FALSE(plugin.prepare(4, 16));
}

// The shell's buffer size is the process's: a second instance prepared for short blocks sets it to 4096 for
// the first one too, which then lets a longer block pass untouched.
TEST_F(ConverterBundle, ABlockLongerThanTheMaximumPassesUntouched)
{
    // The order of the two preparations matters: the later one sets the size in force when the
    // blocks are processed.
    ASSERT_TRUE(plugin.prepare(16, 16, 8192));
    ConverterHost second;
    juce::String error;
    ASSERT_TRUE(second.load(error)) << error;
    ASSERT_TRUE(second.prepare(16, 16, 512));

    juce::Random random(3);
    // One sample over the limit: processBlock() returns when the block exceeds the maximum, so
    // 4097 passes and 4096, used below, is still converted.
    juce::AudioBuffer<float> input(16, 4097), output(16, 4097);
    fillNoise(input, random);
    output.makeCopyOf(input);
    plugin.process(output);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(maxDifference(output, c, input, c), 0.0f) << "channel " << c;

    juce::AudioBuffer<float> shorter(16, 4096);
    fillNoise(shorter, random);
    // The block is overwritten in place, so one input sample is kept for comparison. No rotation
    // is set, but this is the first block converted and the rotator is still fading in, so the
    // sample changes.
    const float before = shorter.getSample(0, 100);
    plugin.process(shorter);
    EXPECT_NE(shorter.getSample(0, 100), before);
}

// Feeds the same noise to two instances with different layouts, so that a setting or buffer shared
// between them would show in the output or in the saved states.
TEST_F(ConverterBundle, InstancesConvertIndependently)
{
    ConverterHost second;
    juce::String error;
    ASSERT_TRUE(second.load(error)) << error;
    ASSERT_TRUE(plugin.prepare(16, 16));
    ASSERT_TRUE(second.prepare(16, 16));
    plugin.changeState([](juce::XmlElement& e) { e.setAttribute("SPEAKER_LAYOUT", 1); });
    second.changeState([](juce::XmlElement& e) { e.setAttribute("SPEAKER_LAYOUT", 2); });

    juce::Random random(5);
    juce::AudioBuffer<float> input(16, 512), a(16, 512), b(16, 512);
    // Only the third block is compared, by which time the fade-in is over.
    for (int block = 0; block < 3; ++block)
    {
        fillNoise(input, random);
        a.makeCopyOf(input);
        b.makeCopyOf(input);
        plugin.process(a);
        second.process(b);
    }
    // Binaural output fills channels 0 and 1 and clears the rest, so signal in 1 and silence in 2
    // mark the boundary. For first order the boundary lies between channels 3 and 4.
    EXPECT_GT(peak(a, 1), 1e-3f);
    EXPECT_EQ(peak(a, 2), 0.0f);
    // No rotation: first-order output is the input's first order once the rotator has faded in.
    for (int c = 0; c < 4; ++c)
        EXPECT_LT(maxDifference(b, c, input, c), 1e-5f) << "channel " << c;
    EXPECT_EQ(peak(b, 4), 0.0f);
    EXPECT_EQ(plugin.attribute("SPEAKER_LAYOUT"), 1);
    EXPECT_EQ(second.attribute("SPEAKER_LAYOUT"), 2);
}

TEST_F(ConverterBundle, SavesItsStateAndRestoresDefaultsForMissingKeys)
{
    ASSERT_TRUE(plugin.prepare(16, 16));
    plugin.host.parameter("Yaw Rotation")->setValueNotifyingHost(0.75f);
    plugin.host.parameter("Gain")->setValueNotifyingHost(0.5f);
    auto state = plugin.stateElement();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->hasTagName("QLN_CONVERTER"));
    // Keys are the parameter names without spaces, and values are normalised: the gain's 0.5
    // stands for 2 dB.
    EXPECT_NEAR(state->getDoubleAttribute("YawRotation"), 0.75, 1e-6);
    EXPECT_NEAR(state->getDoubleAttribute("PitchRotation"), 0.5, 1e-6);
    EXPECT_NEAR(state->getDoubleAttribute("RollRotation"), 0.5, 1e-6);
    EXPECT_NEAR(state->getDoubleAttribute("Gain"), 0.5, 1e-6);
    // Nothing has set these two; preparing with 16 inputs chose layout 7 and format 3.
    EXPECT_EQ(state->getIntAttribute("SPEAKER_LAYOUT"), 7);
    EXPECT_EQ(state->getIntAttribute("INPUT_FORMAT"), 3);

    // With the tag alone, each attribute takes its fallback. Layout 5 and format 2 differ from the
    // 7 and 3 in force, and both parameters were moved off their defaults, so an ignored state
    // would be noticed.
    juce::XmlElement bare("QLN_CONVERTER");
    plugin.restoreElement(bare);
    EXPECT_EQ(plugin.attribute("SPEAKER_LAYOUT"), 5);
    EXPECT_EQ(plugin.attribute("INPUT_FORMAT"), 2);
    EXPECT_NEAR(plugin.host.parameter("Yaw Rotation")->getValue(), 0.5f, 1e-6f);
    EXPECT_NEAR(plugin.host.parameter("Gain")->getValue(), 0.0f, 1e-6f);

    // A state restored before the first preparation keeps its parameters; the preparation chooses the
    // formats.
    ConverterHost fresh;
    juce::String error;
    ASSERT_TRUE(fresh.load(error)) << error;
    juce::XmlElement early("QLN_CONVERTER");
    early.setAttribute("YawRotation", 0.25);
    early.setAttribute("SPEAKER_LAYOUT", 2);
    early.setAttribute("INPUT_FORMAT", 1);
    fresh.restoreElement(early);
    // The first preparation sees new channel counts and replaces the restored layout 2 and format
    // 1 by 6 and 2; it does not set the parameters, so the yaw stays.
    ASSERT_TRUE(fresh.prepare(9, 9));
    EXPECT_EQ(fresh.attribute("SPEAKER_LAYOUT"), 6);
    EXPECT_EQ(fresh.attribute("INPUT_FORMAT"), 2);
    EXPECT_NEAR(fresh.host.parameter("Yaw Rotation")->getValue(), 0.25f, 1e-6f);
}

TEST_F(ConverterBundle, ForeignTruncatedOrOutOfRangeStatesLeaveItWorking)
{
    ASSERT_TRUE(plugin.prepare(16, 16));
    // Layout 2 is neither the preparation's choice nor the fallback for a missing key, so its
    // survival shows that a bad state changed nothing.
    plugin.changeState([](juce::XmlElement& e) { e.setAttribute("SPEAKER_LAYOUT", 2); });
    const auto good = plugin.pluginState();

    // The tag is compared before any attribute is read, so the familiar keys inside have no
    // effect.
    juce::XmlElement foreign("QLN_Tessaura_SPAT");
    foreign.setAttribute("SPEAKER_LAYOUT", 3);
    foreign.setAttribute("YawRotation", 0.9);
    plugin.restoreElement(foreign);
    EXPECT_EQ(plugin.attribute("SPEAKER_LAYOUT"), 2);
    EXPECT_NEAR(plugin.host.parameter("Yaw Rotation")->getValue(), 0.5f, 1e-6f);

    // Half the state and 9 bytes keep the 8-byte header, but its declared length exceeds what
    // follows, a single byte in the second case. Lengths 3 and 0 are shorter than the header
    // itself.
    for (size_t length : {good.getSize() / 2, (size_t)9, (size_t)3, (size_t)0})
    {
        plugin.restorePluginState(juce::MemoryBlock(good.getData(), length));
        EXPECT_EQ(plugin.attribute("SPEAKER_LAYOUT"), 2) << "length " << length;
    }

    juce::XmlElement wild("QLN_CONVERTER");
    // Numbers outside 0 to 1 go to the nearest end: 7.5 and 1e30 become 1, and -3 becomes 0. The
    // roll has no check of its own; the test for finite output covers it.
    wild.setAttribute("YawRotation", 7.5);
    wild.setAttribute("PitchRotation", -3.0);
    wild.setAttribute("RollRotation", "nan");
    wild.setAttribute("Gain", 1e30);
    wild.setAttribute("SPEAKER_LAYOUT", 2);
    wild.setAttribute("INPUT_FORMAT", 3);
    plugin.restoreElement(wild);
    EXPECT_FLOAT_EQ(plugin.host.parameter("Yaw Rotation")->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(plugin.host.parameter("Pitch Rotation")->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(plugin.host.parameter("Gain")->getValue(), 1.0f);

    juce::Random random(7);
    juce::AudioBuffer<float> input(16, 512), output(16, 512);
    for (int block = 0; block < 3; ++block)
    {
        fillNoise(input, random);
        output.makeCopyOf(input);
        plugin.process(output);
    }
    // Yaw 180, pitch -180: a finite rotation of the first order, nothing beyond it.
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(output.getSample(c, i)));
    // Silence is finite too, so the first channel must carry signal; channel 4 is the first one
    // that layout 2 clears.
    EXPECT_GT(peak(output, 0), 1e-3f);
    EXPECT_EQ(peak(output, 4), 0.0f);
}

} // namespace
} // namespace QLN::ConverterTest
