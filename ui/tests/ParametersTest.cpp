/*
 * Tests the audio parameters and the descriptors they are built from. A parameter has a normalised
 * value, where 0 to 1 spans its range, and a denormalised one in real units; the tests follow
 * conversions between the two and to text. The fixture attaches parameters to a processor and
 * counts what a host would hear: 'v' for a value, 'b' and 'e' for the begin and end of a gesture.
 * Other tests use unattached parameters to show what still works without a host.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testsupport/TestProcessor.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"

using namespace QLN;

namespace
{
// Decoded explicitly from UTF-8, because a plain juce::String literal is expected to hold ASCII.
const juce::String deg(juce::CharPointer_UTF8("\xc2\xb0"));
// Step count that marks a parameter as continuous.
constexpr int cont = 0x7fffffff;

TEST(ParameterInfo, MakersFillEveryField)
{
    // Nine arguments fill ten fields. The one left out is centred, which stays false although both
    // bool arguments are true.
    const ParameterInfo full("n", "u", -1.0, 2.0, 0.5, 3, true, 7, true);
    EXPECT_EQ(full.name, "n");
    EXPECT_EQ(full.label, "u");
    EXPECT_EQ(full.minValue, -1.0);
    EXPECT_EQ(full.maxValue, 2.0);
    EXPECT_EQ(full.defaultValue, 0.5);
    EXPECT_EQ(full.decimals, 3);
    EXPECT_FALSE(full.centred);
    EXPECT_TRUE(full.automatable);
    EXPECT_EQ(full.numSteps, 7);
    EXPECT_TRUE(full.discrete);

    const auto on = makeToggleParameterInfo("t", true, true);
    EXPECT_EQ(on.defaultValue, 1.0);
    EXPECT_EQ(makeToggleParameterInfo("t", false, false).defaultValue, 0.0);
    EXPECT_EQ(makeDecibelParameterInfo("d", -6.0, 6.0, 0.0, false).numSteps, cont);
    EXPECT_EQ(makeRotationParameterInfo("r", true, 33.0).defaultValue, 33.0);
}

// One expected descriptor. The reference avoids a copy, and textAtDefault is what getText returns
// for the default with the descriptor's decimals.
struct DescriptorCase
{
    const ParameterInfo& info;
    const char* name;
    juce::String label;
    double min, max, def;
    int decimals;
    bool centred, automatable;
    int steps;
    bool discrete;
    const char* textAtDefault;
};

TEST(SpatialiserDescriptors, TableMatchesValueForValue)
{
    namespace S = SpatialiserDescriptors;
    // The numbers are compared without a tolerance, so the lower limit of distance has to be
    // written out in full; 1e-7 would fail. The last two rows are headings, with an empty range
    // and no steps.
    const DescriptorCase cases[] = {
        {S::azimuth, "Azimuth", deg, -180, 180, 0, 1, true, true, cont, false, "0.0"},
        {S::elevation, "Elevation", deg, -90, 90, 0, 1, true, true, cont, false, "0.0"},
        {S::distance, "Distance", " m", 1.0000000116860974e-7, 60, 1, 1, false, true, cont, false, "1.0"},
        {S::minDistance, "Min Distance", " m", 0.1, 20, 1, 1, false, true, cont, false, "1.0"},
        {S::maxDistance, "Max Distance", " m", 1, 1000, 1000, 0, false, true, cont, false, "1000"},
        {S::factor, "Factor", "", 0.01, 10, 1, 2, false, true, cont, false, "1.00"},
        {S::dopplerLevel, "Doppler Level", "", 0.1, 1, 0.1, 2, false, true, cont, false, "0.10"},
        {S::attenuation, "ATTENUATION", "", 0, 1, 1, 0, false, true, 2, false, "1"},
        {S::room, "ROOM", "", 0, 1, 0, 0, false, true, 2, false, "0"},
        {S::doppler, "DOPPLER", "", 0, 1, 0, 0, false, true, 2, false, "0"},
        {S::spread, "Spread", "", 0.1, 1, 0.1, 2, false, true, cont, false, "0.10"},
        {S::reflectionOrder, "Reflection Order", "", 1, 3, 1, 0, false, true, 3, true, "1"},
        {S::reflectionLevel, "Reflection Level", " dB", -96, 6, 0, 1, false, true, cont, false, "0.0"},
        {S::directionalToggle, "Directional Toggle", "", 0, 1, 0, 0, false, true, 2, false, "0"},
        {S::directionalSourceYaw, "Directional Source Yaw", deg, -180, 180, 0, 1, true, true, cont, false,
         "0.0"},
        {S::directionalSourcePitch, "Directional Source Pitch", deg, -180, 180, 0, 1, true, true, cont, false,
         "0.0"},
        {S::directionalEffectLevel, "Directional Effect Level", "", 0, 1, 0.2, 1, false, true, cont, false,
         "0.2"},
        {S::directionalCoverageAngle, "Directional Coverage Angle", deg, 0, 360, 150.01, 1, false, true, cont,
         false, "150.0"},
        {S::sourceYaw, "Source Yaw", deg, -180, 180, 0, 1, true, true, cont, false, "0.0"},
        {S::sourcePitch, "Source Pitch", deg, -180, 180, 0, 1, true, true, cont, false, "0.0"},
        {S::sourceRoll, "Source Roll", deg, -180, 180, 0, 1, true, true, cont, false, "0.0"},
        {S::envelopment, "Envelopment", "", 0, 1, 0.1, 2, false, true, cont, false, "0.10"},
        {S::unused, "unused", "", 0, 1, 0, 1, false, true, cont, false, "0.0"},
        {S::equirectOpacity, "Equirect Opacity", "%", 0, 100, 40, 0, false, false, cont, false, "40"},
        {S::positioning, "POSITIONING", "", 0, 0, 0, 0, false, false, 0, false, "0"},
        {S::bFormat, "B-FORMAT", "", 0, 0, 0, 0, false, false, 0, false, "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.info.name.toRawUTF8(), c.name);
        EXPECT_STREQ(c.info.label.toRawUTF8(), c.label.toRawUTF8());
        EXPECT_EQ(c.info.minValue, c.min);
        EXPECT_EQ(c.info.maxValue, c.max);
        EXPECT_EQ(c.info.defaultValue, c.def);
        EXPECT_EQ(c.info.decimals, c.decimals);
        EXPECT_EQ(c.info.centred, c.centred);
        EXPECT_EQ(c.info.automatable, c.automatable);
        EXPECT_EQ(c.info.numSteps, c.steps);
        EXPECT_EQ(c.info.discrete, c.discrete);

        // Built from a copy, so the shared descriptor stays as it is.
        const AudioParameter p((ParameterInfo(c.info)));
        // getText takes a normalised value. The default of 150.01 comes back as "150.0" because
        // that descriptor shows one decimal.
        EXPECT_EQ(p.getText(p.getDefaultValue(), 0), c.textAtDefault);
        // A default such as 150.01 would miss this tight comparison after a trip through a float,
        // so the check also covers the precision kept inside. Headings, where the maximum is not
        // above the minimum, give 0.
        EXPECT_DOUBLE_EQ(p.getDenormalisedValue(), c.max > c.min ? c.def : 0.0);
    }
}

TEST(SpatialiserDescriptors, ReflectionOrderStepsAreWholeNumbers)
{
    AudioParameter p((ParameterInfo(SpatialiserDescriptors::reflectionOrder)));
    for (int step = 0; step < 3; ++step)
    {
        // Three steps have two gaps between them, so the normalised values are 0, 0.5 and 1. On
        // the range 1 to 3 they become 1, 2 and 3.
        p.setValue((float)step / 2.0f);
        EXPECT_EQ(p.getDenormalisedValue(), 1.0 + step);
    }
}

// Supplies a processor with a recording listener. Tests that need a host pass their parameter
// through attach(); the others create one on the stack.
class AudioParameterTest : public ::testing::Test
{
  protected:
    // Attached parameters belong to the processor; the recorder hears what a host would hear.
    AudioParameter* attach(AudioParameter* p)
    {
        // The processor takes ownership here, so a test must not delete the parameter or pass one
        // that lives on the stack.
        processor.addParameter(p);
        return p;
    }
    void SetUp() override { processor.addListener(&host); }
    // Members are destroyed in reverse order, host before processor, so the listener has to be
    // removed while both still exist.
    void TearDown() override { processor.removeListener(&host); }

    ParameterOnlyProcessor processor;
    HostRecorder host;
};

TEST_F(AudioParameterTest, StartsAtTheNormalisedDefault)
{
    const AudioParameter p((ParameterInfo(SpatialiserDescriptors::directionalCoverageAngle)));
    // No processor holds this parameter, hence the index of -1.
    EXPECT_EQ(p.getParameterIndex(), -1);
    EXPECT_EQ(p.uiPropertyId, 0xFFFF);
    // The range starts at 0, so normalising is a plain division: 150.01 / 360 is about 0.4167.
    EXPECT_FLOAT_EQ(p.getValue(), (float)(150.01 / 360.0));
    EXPECT_FLOAT_EQ(p.getDefaultValue(), (float)(150.01 / 360.0));
    // The length argument does not shorten the name: 3 still returns all of it.
    EXPECT_EQ(p.getName(3), "Directional Coverage Angle");
    EXPECT_EQ(p.getLabel(), deg);
}

TEST_F(AudioParameterTest, SetValueCallsOnChangeOnlyForAChange)
{
    AudioParameter p((ParameterInfo(SpatialiserDescriptors::azimuth)));
    std::vector<double> seen;
    p.onChange = [&](AudioParameter* who, double v)
    {
        EXPECT_EQ(who, &p);
        seen.push_back(v);
    };
    // Azimuth runs from -180 to 180 with a default of 0, which is 0.5 when normalised. Setting 0.5
    // is therefore no change.
    p.setValue(0.5f);
    EXPECT_TRUE(seen.empty());
    p.setValue(0.75f);
    ASSERT_EQ(seen.size(), 1u);
    // -180 + 0.75 * 360 = 90.
    EXPECT_DOUBLE_EQ(seen[0], 90.0);

    // Stored unclamped; the callback and the text see the clamped end.
    p.setValue(1.7f);
    // Unclamped, 1.7 would stand for -180 + 612 = 432 degrees, so the callback, the text and the
    // denormalised value all stop at 180.
    EXPECT_FLOAT_EQ(p.getValue(), 1.7f);
    EXPECT_DOUBLE_EQ(seen.back(), 180.0);
    EXPECT_EQ(p.getText(1.7f, 0), "180.0");
    EXPECT_DOUBLE_EQ(p.getDenormalisedValue(), 180.0);

    // Non-finite values never reach the parameter.
    const auto before = seen.size();
    p.setValue(std::numeric_limits<float>::quiet_NaN());
    p.setValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(seen.size(), before);
    EXPECT_FLOAT_EQ(p.getValue(), 1.7f);
}

TEST_F(AudioParameterTest, TextConversions)
{
    const AudioParameter azimuth((ParameterInfo(SpatialiserDescriptors::azimuth)));
    EXPECT_EQ(azimuth.getText(0.5f, 0), "0.0");
    // (90 + 180) / 360 = 0.75.
    EXPECT_FLOAT_EQ(azimuth.getValueForText("90"), 0.75f);
    // 720 is first limited to 180, the top of the range.
    EXPECT_FLOAT_EQ(azimuth.getValueForText("720"), 1.0f);
    // Text without a number counts as 0 degrees, which lies in the middle of the range.
    EXPECT_FLOAT_EQ(azimuth.getValueForText("abc"), 0.5f);
    // "nan" does parse as a number, so it needs its own rule: the current value is returned and no
    // NaN gets out.
    EXPECT_FLOAT_EQ(azimuth.getValueForText("nan"), azimuth.getValue());

    const AudioParameter maxDistance((ParameterInfo(SpatialiserDescriptors::maxDistance)));
    EXPECT_EQ(maxDistance.getText(maxDistance.getDefaultValue(), 0), "1000");

    const ToggleAudioParameter toggle((ParameterInfo(SpatialiserDescriptors::room)));
    EXPECT_EQ(toggle.getNumSteps(), 2);
    EXPECT_TRUE(toggle.isDiscrete());
    // A toggle accepts digits as well as words, and the case of the words shown here does not
    // matter.
    EXPECT_FLOAT_EQ(toggle.getValueForText("1"), 1.0f);
    EXPECT_FLOAT_EQ(toggle.getValueForText("On"), 1.0f);
    EXPECT_FLOAT_EQ(toggle.getValueForText("off"), 0.0f);
    // On begins strictly above one half, so 0.51 is On and 0.5 is still Off.
    EXPECT_EQ(toggle.getText(0.51f, 0), "On");
    EXPECT_EQ(toggle.getText(0.5f, 0), "Off");
}

TEST_F(AudioParameterTest, ToggleAtExactlyHalfIsOff)
{
    ToggleAudioParameter toggle((ParameterInfo(SpatialiserDescriptors::room)));
    // Checks the same threshold on a stored value, where the bool and the text have to agree.
    toggle.setValue(0.5f);
    EXPECT_FALSE(toggle.getBoolValue());
    EXPECT_EQ(toggle.getText(toggle.getValue(), 0), "Off");
}

TEST_F(AudioParameterTest, DenormalisedValueOutsideTheRangeFiresOnce)
{
    auto* p = attach(makeAudioParameter(SpatialiserDescriptors::distance));
    int calls = 0;
    p->onChange = [&](AudioParameter*, double v)
    {
        ++calls;
        EXPECT_DOUBLE_EQ(v, 60.0);
    };
    // Distance ends at 60, so 500 is stored as 60 and fires. 90 is limited to 60 as well, which is
    // no change, so the callback stays silent.
    p->setDenormalisedValue(500.0f, false);
    p->setDenormalisedValue(90.0f, false);
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(p->getDenormalisedValue(), 60.0);
    // NaN is dropped here just as in setValue, even with notification requested.
    p->setDenormalisedValue(std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ(calls, 1);
}

// When a value change reaches the host: automatable, attached, and notify or an open gesture.
TEST_F(AudioParameterTest, HostHearsOfAChangeOnlyWhenItShould)
{
    const struct
    {
        bool automatable, attached, notify, gesture;
        int hostValues;
    } cases[] = {
        {true, true, true, false, 1},  {true, true, false, true, 1},  {true, true, false, false, 0},
        {true, false, true, false, 0}, {false, true, true, false, 0}, {false, true, true, true, 0},
    };
    // Each row gets its own processor and recorder, so the counts start at zero.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.automatable << c.attached << c.notify << c.gesture);
        ParameterOnlyProcessor owner;
        HostRecorder recorder;
        owner.addListener(&recorder);
        // A copy, so that changing automatable does not alter the shared descriptor.
        auto info = SpatialiserDescriptors::factor;
        info.automatable = c.automatable;
        // Owns the parameter only in the rows without a processor. In the others addParameter
        // takes it, and it is deleted once either way.
        std::unique_ptr<AudioParameter> loose;
        AudioParameter* p = makeAudioParameter(info);
        if (c.attached)
            owner.addParameter(p);
        else
            loose.reset(p);
        int changes = 0;
        p->onChange = [&](AudioParameter*, double) { ++changes; };
        if (c.gesture)
            p->setGesture(true);
        p->setDenormalisedValue(5.0f, c.notify);
        // The factor goes from 1 to 5 in every row, so onChange fires once whatever the host gets
        // to hear.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(recorder.count('v'), c.hostValues);
        if (c.gesture)
            p->setGesture(false);
        // The recorder is destroyed before owner, so it must not stay registered.
        owner.removeListener(&recorder);
    }
}

TEST_F(AudioParameterTest, GesturesOpenOnceAndNeverWhenNotAutomatable)
{
    auto* p = attach(makeAudioParameter(SpatialiserDescriptors::factor));
    // The second begin finds the gesture already open and is ignored, as is the second end once it
    // is closed. A host expects the two to come in pairs.
    p->setGesture(true);
    p->setGesture(true);
    p->setGesture(false);
    p->setGesture(false);
    EXPECT_EQ(host.count('b'), 1);
    EXPECT_EQ(host.count('e'), 1);

    auto* quiet = attach(makeAudioParameter(SpatialiserDescriptors::equirectOpacity));
    quiet->setGesture(true);
    quiet->setGesture(false);
    // Still the single begin from the first parameter; the one that is not automatable added
    // nothing.
    EXPECT_EQ(host.count('b'), 1);
    int changes = 0;
    quiet->onChange = [&](AudioParameter*, double) { ++changes; };
    quiet->setDenormalisedValue(80.0f, true);
    // The descriptor blocks the host only: onChange fires, although no 'v' is recorded even with
    // notification requested.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(host.count('v'), 0);
}

TEST_F(AudioParameterTest, BoolValue)
{
    auto* attached = attach(makeToggleAudioParameter(SpatialiserDescriptors::room));
    attached->setBoolValue(true);
    EXPECT_TRUE(attached->getBoolValue());
    // The room toggle starts off, so switching it on is a real change and is reported.
    EXPECT_EQ(host.count('v'), 1);

    ToggleAudioParameter loose((ParameterInfo(SpatialiserDescriptors::room)));
    loose.setBoolValue(true);
    EXPECT_TRUE(loose.getBoolValue());
    // The count is still 1, since the unattached toggle changed its value with no host to tell.
    EXPECT_EQ(host.count('v'), 1);
}

TEST_F(AudioParameterTest, SilentValuesSkipOnChange)
{
    // Automatable without a gesture: nothing hears of it.
    auto* p = attach(makeAudioParameter(SpatialiserDescriptors::factor));
    int changes = 0;
    p->onChange = [&](AudioParameter*, double) { ++changes; };
    p->setValueSilently(5.0f);
    // 5 normalises to 4.99 / 9.99, which has no exact binary form, so a small tolerance is
    // allowed.
    EXPECT_NEAR(p->getDenormalisedValue(), 5.0, 1e-6);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(host.count('v'), 0);

    // With a gesture open the host hears it, onChange does not, and callbacks work again afterwards.
    p->setGesture(true);
    p->setValueSilently(2.0f);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(host.count('v'), 1);
    p->setGesture(false);
    // 0 is a normalised value and stands for 0.01 here. That differs from the 2 set before, so
    // onChange has to fire if the silence ended with the earlier call.
    p->setValue(0.0f);
    EXPECT_EQ(changes, 1);

    // Not automatable but attached: the host hears it too.
    auto* q = attach(makeAudioParameter(SpatialiserDescriptors::equirectOpacity));
    q->setValueSilently(70.0f);
    // One event from the open gesture and one from q. setDenormalisedValue on the same descriptor
    // tells the host nothing, so the silent setter follows a rule of its own.
    EXPECT_EQ(host.count('v'), 2);
}

TEST_F(AudioParameterTest, RenamingKeepsTheDescriptor)
{
    AudioParameter p((ParameterInfo(SpatialiserDescriptors::sourceYaw)));
    p.setName("Yaw 2");
    // The new name belongs to the parameter alone; getInfo still returns the name it was built
    // with.
    EXPECT_EQ(p.getName(100), "Yaw 2");
    EXPECT_EQ(p.getInfo().name, "Source Yaw");
}

TEST_F(AudioParameterTest, HeadingsHaveNoRange)
{
    AudioParameter heading((ParameterInfo(SpatialiserDescriptors::positioning)));
    // Minimum and maximum are both 0, so normalising by division would mean 0 / 0. The value and
    // the default are defined as 0 instead.
    EXPECT_EQ(heading.getValue(), 0.0f);
    EXPECT_EQ(heading.getDefaultValue(), 0.0f);
    // Typed text meets the same empty range, and the result must still be a number.
    EXPECT_FALSE(std::isnan(heading.getValueForText("3")));
}
} // namespace
