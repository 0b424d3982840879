// The spatialiser bundle as a host sees it: identity, the parameter list, the routing of every input type,
// bypass, and the saved state.

#include "SpatialiserHost.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QLN::SpatialiserTest
{
namespace
{

// Registered while the globals are initialised, before the tests run. The variable exists only to
// make that call happen; googletest owns the environment and deletes it.
const auto* tempFolder = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

// The degree sign as its two UTF-8 bytes. CharPointer_UTF8 is needed because juce::String expects
// plain ASCII from an ordinary char pointer.
const juce::String degrees = juce::String(juce::CharPointer_UTF8("\xc2\xb0"));

// Each test gets a newly loaded plugin, so parameter changes made in one test do not reach the
// next through this instance.
class SpatialiserBundle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        juce::String error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // plugin without checking that it loaded.
        ASSERT_TRUE(plugin.load(error)) << error;
    }

    // Declared before the plugin so that JUCE is initialised first and shut down last, after the
    // plugin has gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    SpatialiserHost plugin;
};

TEST_F(SpatialiserBundle, ReportsItsNameVendorVersionAndCategory)
{
    const auto& d = plugin.host.description();
    EXPECT_EQ(d.name, "Ombra Spatialiser (ambiX)");
    EXPECT_EQ(d.manufacturerName, "Quillon");
    EXPECT_EQ(d.version, "3.3.1");
    EXPECT_EQ(d.category, "Fx|Spatial|Up-Downmix");
    EXPECT_FALSE(d.isInstrument);
    // Third order ambisonics needs (3 + 1) squared = 16 channels.
    EXPECT_EQ(d.numInputChannels, 16);
    EXPECT_EQ(d.numOutputChannels, 16);
}

struct PositionRow
{
    const char* name;
    juce::String label;
    // Normalised to 0..1 as the host sees it, not in the unit of the label: 0.5 is an azimuth of 0
    // degrees.
    float defaultValue;
    int vst3Steps; // 0 continuous, else the VST3 step count
};

// One source's eighteen parameters as a host lists them.
const PositionRow positions[18] = {
    {"Azimuth", degrees, 0.5f, 0},
    {"Elevation", degrees, 0.5f, 0},
    {"Distance", " m", 0.016666665f, 0},
    {"Minimum Distance", " m", 0.0452261f, 0},
    {"Maximum Distance", " m", 1.0f, 0},
    {"Distance Factor", "", 0.0990991f, 0},
    {"Doppler Level", "", 0.0f, 0},
    {"Toggle Attenuation", "", 1.0f, 1},
    {"Toggle Room", "", 0.0f, 1},
    {"Toggle Doppler", "", 0.0f, 1},
    {"Spread", "", 0.0f, 0},
    {"Reflection Order", "", 0.0f, 2},
    {"Reflection Level", " dB", 0.9411765f, 0},
    {"Directional Toggle", "", 0.0f, 1},
    {"Directional Source Yaw", degrees, 0.5f, 0},
    {"Directional Source Pitch", degrees, 0.5f, 0},
    {"Directional Effect Level", "", 0.2f, 0},
    {"Directional Coverage Angle", degrees, 0.4166944f, 0},
};

struct ExpectedParameter
{
    juce::String name;
    juce::String label;
    float defaultValue;
    int vst3Steps;
};

// Takes the source counted from 1 and the position counted from 0: (2, 0) gives "S02: Azimuth".
// The fixed "S0" suits single-digit sources only, which covers the seven here.
ExpectedParameter sourceParameter(int source, int position)
{
    const PositionRow& row = positions[position];
    return {"S0" + juce::String(source) + ": " + row.name, row.label, row.defaultValue, row.vst3Steps};
}

// Builds the list in the host's index order, which the other tests rely on when they use bare
// indices. Source 1 shares indices 0 to 19 with the rotation, envelopment and unused entries.
// Sources 2 to 7 follow with 13 each, so position p of source s is at 20 + 13 * (s - 2) + p: S03's
// azimuth is 33. The directional parameters start at 20 + 6 * 13 = 98, five for each source, and
// end at 132.
std::vector<ExpectedParameter> expectedParameters()
{
    const ExpectedParameter unused{"unused", "", 0.0f, 0};
    std::vector<ExpectedParameter> list;
    for (int p = 0; p <= 9; ++p)
        list.push_back(sourceParameter(1, p));
    list.push_back(unused);
    list.push_back({"Ambi Rotation Pitch", degrees, 0.5f, 0});
    list.push_back({"Ambi Rotation Roll", degrees, 0.5f, 0});
    list.push_back({"Ambi Rotation Yaw", degrees, 0.5f, 0});
    list.push_back(sourceParameter(1, 10));
    list.push_back({"Ambi Envelopment", "", 0.1f, 0});
    list.push_back(sourceParameter(1, 11));
    list.push_back(sourceParameter(1, 12));
    list.push_back(unused);
    list.push_back(unused);
    for (int s = 2; s <= 7; ++s)
        for (int p = 0; p <= 12; ++p)
            list.push_back(sourceParameter(s, p));
    for (int s = 1; s <= 7; ++s)
        for (int p = 13; p <= 17; ++p)
            list.push_back(sourceParameter(s, p));
    return list;
}

TEST_F(SpatialiserBundle, ListsItsParametersWithTitlesUnitsStepsAndDefaults)
{
    const auto list = plugin.host.parameters();
    // The 133 parameters of the expected list plus the bypass, which comes last at index 133.
    ASSERT_EQ(list.size(), 134u);
    const auto expected = expectedParameters();
    ASSERT_EQ(expected.size(), 133u);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].index, (int)i);
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].label, expected[i].label);
        EXPECT_NEAR(list[i].defaultValue, expected[i].defaultValue, 1e-6);
        // A new instance must also stand at its defaults, not just report them.
        EXPECT_NEAR(list[i].value, expected[i].defaultValue, 1e-6);
        EXPECT_EQ(list[i].discrete, expected[i].vst3Steps > 0);
        // VST3 counts the steps between values while JUCE counts the values themselves: a toggle
        // has 1 step and 2 values, the reflection order 2 steps and 3 values.
        if (expected[i].vst3Steps > 0)
            EXPECT_EQ(list[i].numSteps, expected[i].vst3Steps + 1);
        else
            EXPECT_EQ(list[i].numSteps, juce::AudioProcessor::getDefaultNumParameterSteps());
        EXPECT_TRUE(list[i].automatable);
    }
    EXPECT_EQ(list[133].name, "Bypass");
}

TEST_F(SpatialiserBundle, ShowsAndReadsValuesAsText)
{
    auto* azimuth = plugin.parameter(0);
    EXPECT_EQ(azimuth->getText(0.5f, 100), "0.0");
    // The azimuth runs from -180 to 180 degrees, so 90 becomes (90 + 180) / 360 = 0.75.
    EXPECT_NEAR(azimuth->getValueForText("90"), 0.75f, 1e-6);
    // The text carries no unit; the host gets that from the parameter's label.
    EXPECT_EQ(plugin.parameter(4)->getText(1.0f, 100), "1000");
    EXPECT_EQ(plugin.parameter(7)->getText(1.0f, 100), "On");
    EXPECT_EQ(plugin.parameter(8)->getText(0.0f, 100), "Off");
    // Index 16 is source 1's reflection order. Its three values sit at 0, 0.5 and 1 and read 1, 2
    // and 3.
    auto* order = plugin.parameter(16);
    EXPECT_EQ(order->getText(0.0f, 100), "1");
    EXPECT_EQ(order->getText(0.5f, 100), "2");
    EXPECT_EQ(order->getText(1.0f, 100), "3");
}

// ---- Routing ----

enum class Expect
{
    Identity,     // the rendered channels equal the input (unit weights, no rotation), the rest silent
    Envelopment1, // ACN 0 x 1.9, ACN 1 to 3 x 0.1, the rest silent
    FumaToAmbix,  // W x sqrt 2, then Y, Z, X; the rest silent
    Sound,        // the ambisonic channels carry signal
    Silent,       // every output channel is silent
    PassThrough,  // the inputs pass unchanged, the output channels above them are silent
    BypassClears, // the input channels pass, the channels above them are silent
};

struct RoutingRow
{
    const char* what;
    int inputType;
    int ins;
    int outs;
    int blockSize;
    unsigned noiseOn; // bit c: input channel c carries noise (others silent)
    Expect expect;
    int rendered = 0; // channels the transformation paths write
    bool bypass = false;
    // A negative value means the row has no setting of its own; the test then uses 0.1, the
    // parameter's default.
    float envelopment = -1.0f;
};

// The input bus is as wide as the output or wider; a track of fewer channels feeds the first inputs (bit c
// of noiseOn) and leaves the others silent, as a host maps it.
const RoutingRow routingRows[] = {
    {"third order in, third order out", 11, 16, 16, 512, 0xFFFF, Expect::Identity, 16},
    {"third order in, second order out", 11, 16, 9, 512, 0xFFFF, Expect::Identity, 9},
    {"second order in", 10, 16, 16, 512, 0xFFFF, Expect::Identity, 9},
    {"first order ambiX in", 9, 16, 16, 512, 0xFFFF, Expect::Identity, 4},
    {"first order FuMa in", 3, 16, 16, 512, 0xF, Expect::FumaToAmbix, 4},
    {"envelopment 1", 11, 16, 16, 512, 0xFFFF, Expect::Envelopment1, 16, false, 1.0f},
    {"Left from the left", 0, 16, 16, 512, 0x1, Expect::Sound},
    {"Left ignores the right", 0, 16, 16, 512, 0x2, Expect::Silent},
    {"Right ignores the left", 1, 16, 16, 512, 0x1, Expect::Silent},
    {"Right from the right", 1, 16, 16, 512, 0x2, Expect::Sound},
    {"Mixdown from the left", 2, 16, 16, 512, 0x1, Expect::Sound},
    {"Mixdown from the right", 2, 16, 16, 512, 0x2, Expect::Sound},
    {"Stereo", 4, 16, 16, 512, 0x3, Expect::Sound},
    {"4.0", 5, 16, 16, 512, 0xF, Expect::Sound},
    {"5.0", 6, 16, 16, 512, 0x1F, Expect::Sound},
    {"6.0", 7, 9, 9, 512, 0x3F, Expect::Sound},
    {"7.0", 8, 16, 16, 512, 0x7F, Expect::Sound},
    {"mono into second order", 0, 9, 9, 512, 0x1, Expect::Sound},
    {"bypass", 4, 16, 16, 512, 0xFFFF, Expect::BypassClears, 0, true},
};

// Fills the channels whose mask bit is set with noise between -0.25 and 0.25 and the others with
// zeros: 0x2 sounds channel 1 alone. Silent channels draw no random numbers, so the noise depends
// on the mask as well as on the seed.
void fillNoise(juce::AudioBuffer<float>& buffer, unsigned mask, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, (mask >> c) & 1u ? random.nextFloat() * 0.5f - 0.25f : 0.0f);
}

float peak(const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude(channel, 0, b.getNumSamples());
}

// The largest sample difference between channel ca of a and channel cb of b, with b multiplied by
// scale first. The length is taken from a, so b must have at least as many samples.
float maxDifference(const juce::AudioBuffer<float>& a, int ca, const juce::AudioBuffer<float>& b, int cb,
                    float scale = 1.0f)
{
    float m = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        m = std::max(m, std::abs(a.getSample(ca, i) - scale * b.getSample(cb, i)));
    return m;
}

// Ardour asks for as many inputs as a track connects and then hands over the bus's full width anyway: a
// narrower input bus accepted there silences every block. The input is never narrower than the output.
TEST_F(SpatialiserBundle, AcceptsOnlyInputsAsWideAsTheOutput)
{
    struct Row
    {
        int ins, outs;
        bool accepted;
    };
    // The last two rows have more inputs than outputs and must still be refused: an output of 8 or
    // 10 channels is neither the 9 of second order nor the 16 of third order.
    for (const Row& row : {Row{16, 16, true}, Row{16, 9, true}, Row{9, 9, true}, Row{1, 16, false},
                           Row{2, 16, false}, Row{4, 16, false}, Row{5, 16, false}, Row{7, 9, false},
                           Row{9, 16, false}, Row{16, 8, false}, Row{16, 10, false}})
    {
        SCOPED_TRACE(std::to_string(row.ins) + " in, " + std::to_string(row.outs) + " out");
        EXPECT_EQ(plugin.prepare(row.ins, row.outs), row.accepted);
    }
}

TEST_F(SpatialiserBundle, RoutesEveryInputTypeAsItsTableSays)
{
    // The rows share one plugin instance, so whatever a row changes has to be set again by the
    // next one.
    for (const RoutingRow& row : routingRows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(plugin.prepare(row.ins, row.outs, std::min(row.blockSize, 512)));
        ASSERT_TRUE(plugin.setInputType(row.inputType));
        auto* envelopment = plugin.parameter(15);
        // Written for each row, also when the row has no value of its own. Otherwise the 1.0 of
        // the envelopment row would stay on for the rows after it, and the same holds for the
        // bypass below.
        envelopment->setValueNotifyingHost(row.envelopment >= 0.0f ? row.envelopment : 0.1f);
        plugin.host.instance()->getBypassParameter()->setValueNotifyingHost(row.bypass ? 1.0f : 0.0f);

        // processBlock works in place, so one buffer must be wide enough for the inputs and the
        // outputs.
        const int channels = std::max(row.ins, row.outs);
        juce::AudioBuffer<float> input(channels, row.blockSize), output(channels, row.blockSize);
        // Seeded anew for each row, so a row gets the same noise wherever it stands in the table.
        juce::Random random(7);
        // Past the fade-in of the transformations and the spatialisers' ramps.
        for (int block = 0; block < 6; ++block)
        {
            fillNoise(input, row.noiseOn, random);
            // The plugin overwrites output, while input keeps the block as it was sent. After the
            // loop the two hold the sixth block before and after rendering, and the checks compare
            // them sample by sample, so a path that added a delay would fail.
            output.makeCopyOf(input);
            plugin.host.instance()->processBlock(output, *std::make_unique<juce::MidiBuffer>());
        }

        // The ambisonic width of the output: 16 channels for third order, otherwise 9 for second
        // order.
        const int ambi = row.outs >= 16 ? 16 : 9;
        switch (row.expect)
        {
        case Expect::Identity:
            // At the default envelopment of 0.1 the weights are 1, so the signal comes back within
            // rounding. The channels above the rendered ones must be exactly zero: second order in
            // with 16 outputs leaves 9 to 15 silent.
            for (int c = 0; c < row.rendered; ++c)
                EXPECT_LT(maxDifference(output, c, input, c), 1e-5f) << "channel " << c;
            for (int c = row.rendered; c < row.outs; ++c)
                EXPECT_EQ(peak(output, c), 0.0f) << "channel " << c;
            break;
        case Expect::Envelopment1:
            EXPECT_LT(maxDifference(output, 0, input, 0, 1.9f), 1e-5f);
            for (int c = 1; c < 4; ++c)
                EXPECT_LT(maxDifference(output, c, input, c, 0.1f), 1e-5f) << "channel " << c;
            for (int c = 4; c < channels; ++c)
                EXPECT_LT(peak(output, c), 1e-6f) << "channel " << c;
            break;
        case Expect::FumaToAmbix:
            // FuMa orders its channels W, X, Y, Z and stores W lower by a factor of sqrt 2; ambiX
            // orders them W, Y, Z, X. Output 1 is therefore compared with input 2, output 2 with
            // input 3 and output 3 with input 1.
            EXPECT_LT(maxDifference(output, 0, input, 0, std::sqrt(2.0f)), 1e-5f);
            EXPECT_LT(maxDifference(output, 1, input, 2), 1e-5f);
            EXPECT_LT(maxDifference(output, 2, input, 3), 1e-5f);
            EXPECT_LT(maxDifference(output, 3, input, 1), 1e-5f);
            for (int c = 4; c < channels; ++c)
                EXPECT_EQ(peak(output, c), 0.0f) << "channel " << c;
            break;
        case Expect::Sound:
            // Channel 0 is the omnidirectional component, which carries signal wherever the source
            // stands. The other channels may be near zero for some directions, so they are only
            // checked for finite values.
            EXPECT_GT(peak(output, 0), 0.01f);
            for (int c = 0; c < ambi; ++c)
                EXPECT_TRUE(std::isfinite(peak(output, c)));
            break;
        case Expect::Silent:
            for (int c = 0; c < ambi; ++c)
                EXPECT_LT(peak(output, c), 1e-6f) << "channel " << c;
            break;
        case Expect::PassThrough:
        case Expect::BypassClears:
            // Compared for exact equality, since a bypassed signal must not be altered even by
            // rounding.
            for (int c = 0; c < row.ins; ++c)
                EXPECT_EQ(maxDifference(output, c, input, c), 0.0f) << "channel " << c;
            for (int c = row.ins; c < row.outs; ++c)
                EXPECT_EQ(peak(output, c), 0.0f) << "channel " << c;
            break;
        }
    }
}

// The shell's buffer size is the process's: a second instance prepared for short blocks sets it to 4096 for
// the first one too, which then lets a longer block pass untouched.
TEST_F(SpatialiserBundle, ABlockLongerThanTheShellsBufferPassesUntouched)
{
    ASSERT_TRUE(plugin.prepare(16, 16, 8192));
    ASSERT_TRUE(plugin.setInputType(11));
    SpatialiserHost second;
    juce::String error;
    ASSERT_TRUE(second.load(error)) << error;
    ASSERT_TRUE(second.prepare(16, 16, 512));

    // One sample more than the shared 4096, yet far below the 8192 the first instance was prepared
    // for. Only the second instance's prepare can make this block too long.
    juce::AudioBuffer<float> input(16, 4097), output(16, 4097);
    juce::Random random(11);
    fillNoise(input, 0xFFFF, random);
    output.makeCopyOf(input);
    juce::MidiBuffer midi;
    plugin.host.instance()->processBlock(output, midi);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(maxDifference(output, c, input, c), 0.0f) << "channel " << c;

    // A block the shell's buffer holds is rendered again.
    juce::AudioBuffer<float> shorter(16, 4096);
    fillNoise(shorter, 0xFFFF, random);
    // Kept before the call because processBlock overwrites the buffer.
    const float before = shorter.getSample(0, 100);
    plugin.host.instance()->processBlock(shorter, midi);
    // Once settled, input type 11 gives back its input, so rendering could not be told from
    // passing through. The fade-in is what makes sample 100 differ here.
    EXPECT_NE(shorter.getSample(0, 100), before); // the first block fades in
}

TEST_F(SpatialiserBundle, AMonoSourceAtTheSidesGivesOppositeLeftRightComponents)
{
    ASSERT_TRUE(plugin.prepare(16, 16));
    // Renders a sine from the given azimuth and multiplies ACN 1, the left-right component, by ACN
    // 0, summed over the last block. ACN 0 serves as the phase reference, so the sign of the sum
    // tells the side. The sine goes into channel 0, which the default input type 0 listens to.
    auto acn1At = [&](float normalisedAzimuth)
    {
        plugin.parameter(0)->setValueNotifyingHost(normalisedAzimuth);
        juce::AudioBuffer<float> buffer(16, 512);
        double sum = 0.0;
        // Eight blocks give the spatialiser time to move from the previous azimuth, as the same
        // instance serves both calls. The sine's phase runs on across the blocks, so their borders
        // add no clicks.
        for (int block = 0; block < 8; ++block)
        {
            buffer.clear();
            for (int i = 0; i < 512; ++i)
                buffer.setSample(0, i, (float)std::sin(0.05 * (block * 512 + i)));
            juce::MidiBuffer midi;
            plugin.host.instance()->processBlock(buffer, midi);
        }
        for (int i = 0; i < 512; ++i)
            sum += (double)buffer.getSample(1, i) * buffer.getSample(0, i);
        return sum;
    };
    const double right = acn1At(0.75f); // +90
    const double left = acn1At(0.25f);  // -90
    EXPECT_NE(right, 0.0);
    // A negative product means opposite signs, whichever side is the positive one.
    EXPECT_LT(right * left, 0.0);
}

// ---- State ----

TEST_F(SpatialiserBundle, WritesItsStateAsTaggedBinaryXml)
{
    const auto bytes = plugin.pluginState();
    ASSERT_GT(bytes.getSize(), 8u);
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    EXPECT_EQ(std::memcmp(data, "VC2!", 4), 0);
    // The wrapping is a four-byte mark, the text length with its lowest byte first, then the text.
    // The bytes 02 01 00 00 mean 258. The top byte is widened to unsigned before the shift so that
    // it cannot run into the sign bit of an int.
    const std::uint32_t length = data[4] | data[5] << 8 | data[6] << 16 | (std::uint32_t)data[7] << 24;
    // Strictly less, so that the zero byte after the text, read below, is still inside the block.
    ASSERT_LT(8u + length, bytes.getSize());
    const std::string xml(reinterpret_cast<const char*>(data + 8), length);
    EXPECT_EQ(data[8 + length], 0); // the text ends with a zero byte, JUCE's own data may follow
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_NE(xml.find("<QLN_Tessaura_SPAT "), std::string::npos);

    auto element = plugin.stateElement();
    ASSERT_NE(element, nullptr);
    // The 133 parameters give 131 attributes because the three named "unused" write to the same
    // key. The bypass is not saved among them.
    EXPECT_EQ(element->getTagName(), "QLN_Tessaura_SPAT");
    // The parameters, six of the editor's and the shared video renderer's two (its window is closed).
    EXPECT_EQ(element->getNumAttributes(), 131 + 6 + 2);
    for (const char* key :
         {"S01:Azimuth", "S03:MaximumDistance", "S07:DirectionalCoverageAngle", "AmbiRotationPitch",
          "AmbiEnvelopment", "unused", "loadedVideo", "loadedVideoFormat"})
        EXPECT_TRUE(element->hasAttribute(key)) << key;
    EXPECT_EQ(element->getDoubleAttribute("MapSize"), 10.0);
    // The fallback of -1 tells a missing attribute apart from a saved 0.
    EXPECT_EQ(element->getIntAttribute("InputType", -1), 0);
    EXPECT_EQ(element->getIntAttribute("EquirectGridVisible", -1), 1);
    EXPECT_EQ(element->getIntAttribute("Panner2dGridVisible", -1), 1);
    EXPECT_EQ(element->getIntAttribute("Panner3dVisible", -1), 0);
    EXPECT_EQ(element->getIntAttribute("panner3dRotationDeg", -1), 0);
    EXPECT_NEAR(element->getDoubleAttribute("S01:Distance"), 0.016666665, 1e-8);
}

// A parameter missing from the state goes back to its default, whereas a missing editor value such
// as MapSize keeps what it currently has.
TEST_F(SpatialiserBundle, RestoresAStateAndKeepsAbsentParametersAtTheirDefaults)
{
    ASSERT_TRUE(plugin.changeState(
        [](juce::XmlElement& e)
        {
            e.setAttribute("S02:Azimuth", 0.75);
            e.setAttribute("InputType", 4);
            e.setAttribute("panner3dRotationDeg", 270);
            e.setAttribute("MapSize", 40.0);
            e.removeAttribute("S03:Azimuth");
        },
        "InputType"));
    // Index 20 is S02's azimuth, the first entry after the 20 that source 1 shares.
    EXPECT_FLOAT_EQ(plugin.parameter(20)->getValue(), 0.75f);
    // Moved off its default first: if the restore merely left the absent parameter alone, it would
    // stay at 0.9 instead of returning to 0.5.
    plugin.parameter(33)->setValueNotifyingHost(0.9f); // S03: Azimuth
    ASSERT_TRUE(plugin.changeState([](juce::XmlElement& e) { e.removeAttribute("S03:Azimuth"); }));
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return plugin.parameter(33)->getValue() == 0.5f; }));
    auto element = plugin.stateElement();
    // These three were set by the first change and must still hold after the second.
    EXPECT_EQ(element->getIntAttribute("InputType"), 4);
    EXPECT_EQ(element->getIntAttribute("panner3dRotationDeg"), 270);
    EXPECT_EQ(element->getDoubleAttribute("MapSize"), 40.0);
}

// States that are not ours, or are damaged, change nothing; values out of range are clamped and values that
// are not numbers skipped.
TEST_F(SpatialiserBundle, ForeignOrCorruptStatesChangeNothingOrClamp)
{
    // Away from the default of 0.5, so that a rejected state which reset the parameters would show
    // up in the comparison.
    plugin.parameter(0)->setValueNotifyingHost(0.6f);
    const auto good = plugin.pluginState();
    const auto before = plugin.stateElement()->toString();

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("SOMEONE_ELSE"), foreign);
    // Keeps a valid header whose length now reaches past the end of the data.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    juce::MemoryBlock garbage(1 << 20);
    juce::Random random(3);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char)random.nextInt(256);
    juce::MemoryBlock magicWithHugeLength(good.getData(), 8);
    // Sets the highest byte of the length, which then claims at least 0x7F000000 bytes, about 2.1
    // billion, with no text behind the header. The value still fits a signed 32-bit integer, so a
    // check for negative lengths alone would not catch it.
    static_cast<unsigned char*>(magicWithHugeLength.getData())[7] = 0x7F;

    for (const auto* bytes : {&foreign, &truncated, &garbage, &magicWithHugeLength})
    {
        plugin.restorePluginState(*bytes);
        EXPECT_EQ(plugin.stateElement()->toString(), before);
    }

    // Mixes bad values with one good one, the rotation of 90, so the state is accepted as a whole
    // and each value is judged on its own.
    ASSERT_TRUE(plugin.changeState(
        [](juce::XmlElement& e)
        {
            e.setAttribute("S01:Azimuth", "nan");
            e.setAttribute("S01:Elevation", 5.0);
            e.setAttribute("S01:Distance", -3.0);
            e.setAttribute("S02:Elevation", "inf");
            e.setAttribute("MapSize", "nan");
            e.setAttribute("InputType", 99);
            e.setAttribute("panner3dRotationDeg", 90);
        },
        "panner3dRotationDeg"));
    // "nan" is skipped, so the azimuth keeps its 0.6 and does not fall back to the default. The
    // finite 5.0 and -3.0 are clamped to 1 and 0 instead.
    EXPECT_FLOAT_EQ(plugin.parameter(0)->getValue(), 0.6f);
    EXPECT_EQ(plugin.parameter(1)->getValue(), 1.0f);
    EXPECT_EQ(plugin.parameter(2)->getValue(), 0.0f);
    // Index 21 is S02's elevation. "inf" counts as not a number and is skipped; clamping it would
    // have given 1.
    EXPECT_FLOAT_EQ(plugin.parameter(21)->getValue(), 0.5f);
    auto element = plugin.stateElement();
    EXPECT_EQ(element->getDoubleAttribute("MapSize"), 10.0);
    // An input type outside the known range is ignored, not clamped to the nearest one, so 99
    // leaves type 0 in place.
    EXPECT_EQ(element->getIntAttribute("InputType"), 0);
}

} // namespace
} // namespace QLN::SpatialiserTest
