/*
 * Checks labels, sliders, switches and number fields: their layout and text, the order in which
 * listeners are called, and the link between a widget and its parameter. The fixture makes one
 * look-and-feel the default and lets a recorder listen to the processor before a test builds its
 * widgets. A parameter added to that processor carries a widget's edits on to the recorder, while
 * updateFromParameter brings the value back without an event. Changes are sent synchronously and
 * mouse events are handed straight to the slider, so results can be checked at once, without
 * running a message loop.
 */
#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "testsupport/TestProcessor.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"
#include "ui/widgets/NumberInput.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/ToggleButton.h"
#include "ui/widgets/WidgetHelpers.h"

using namespace QLN;

namespace
{
// Holds what the widgets and parameters of a test need around them. The members outlive the test
// body, so widgets created as locals are gone before the look-and-feel and the processor.
class WidgetsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        processor.addListener(&host);
    }
    void TearDown() override
    {
        // The recorder is declared last and so destroyed first. Without this call the processor
        // would keep a pointer to it during its own destruction.
        processor.removeListener(&host);
        // The default is a plain pointer to the member lf, so it has to be reset before the
        // fixture goes away.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Adds the parameter to the processor, which then owns it, and returns the pointer for use in
    // the test. The order of calls sets the index: the first parameter gets 0, the next 1. Events
    // reach the recorder only through this processor.
    template <typename P> P* attached(P* p)
    {
        processor.addParameter(p);
        return p;
    }

    QLN::LookAndFeel lf;
    ParameterOnlyProcessor processor;
    HostRecorder host;
};

// juce::Slider has no accessor for its text box, so this takes the first Label among its children.
// It returns null when there is none, hence the ASSERT_NE before the result is used.
juce::Label* textBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// A left-button mouse event on a component, at x in its middle row.
juce::MouseEvent mouseAt(juce::Component& c, float x, float downX, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    const float y = (float)c.getHeight() / 2.0f;
    // downX is where the press began and x where the mouse is now, so a drag from 20 to 100 has a
    // distance of 80. Press and event share one time, which makes the press last no time at all.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, {downX, y}, now, 1, dragged);
}

TEST_F(WidgetsTest, Labels)
{
    Label label("n", "t");
    EXPECT_EQ(label.getFont().getHeight(), 13.0f);
    // Asks the loaded typeface for its name, which shows the font really in use and not just the
    // one requested.
    EXPECT_EQ(label.getFont().getTypefacePtr()->getName(), "Liberation Sans");
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ(label.findColour(juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(0));
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(0, 0, 350, 15));

    InfoLabel info("n", "t");
    EXPECT_EQ(info.getFont().getHeight(), 12.0f);
    EXPECT_EQ(info.findColour(juce::Label::textColourId), Palette::secondaryText);
    // Compared with a fresh juce::Label: unlike Label above, which sets its border to 0, InfoLabel
    // keeps the library's default.
    EXPECT_EQ(info.getBorderSize(), juce::Label().getBorderSize());
    info.setEditable(true);
    // Multi-line input is a property of the editor, which exists only while the label is being
    // edited, so it has to be opened first.
    info.showEditor();
    ASSERT_NE(info.getCurrentTextEditor(), nullptr);
    EXPECT_TRUE(info.getCurrentTextEditor()->isMultiLine());
}

TEST_F(WidgetsTest, SliderLayoutAndColours)
{
    Slider slider("Gain");
    EXPECT_EQ(slider.getBounds(), juce::Rectangle<int>(0, 0, 380, 12));
    EXPECT_EQ(slider.getLabel().getText(), "Gain");
    slider.setSize(380, 20);
    EXPECT_EQ(slider.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 110, 20));
    // Label and slider take 110 + 200 = 310 of the 380 pixels; the rest stays free. The text box
    // position below is relative to the inner slider, where 150 + 50 reaches its right edge.
    EXPECT_EQ(slider.getInternalSlider().getBounds(), juce::Rectangle<int>(110, 0, 200, 20));
    ASSERT_NE(textBoxOf(slider.getInternalSlider()), nullptr);
    EXPECT_EQ(textBoxOf(slider.getInternalSlider())->getBounds(), juce::Rectangle<int>(150, 0, 50, 20));
    EXPECT_TRUE(textBoxOf(slider.getInternalSlider())->isEditable());

    // The accent colour of the look-and-feel becomes the text and track colour.
    QLN::LookAndFeel other;
    // The colour is set before the look is handed over, because the slider picks it up when it is
    // told that its look has changed.
    other.setColour(accentColourId, Palette::seriesGreen);
    slider.setLookAndFeel(&other);
    EXPECT_EQ(slider.getInternalSlider().findColour(juce::Slider::trackColourId), Palette::seriesGreen);
    EXPECT_EQ(slider.getInternalSlider().findColour(juce::Slider::textBoxTextColourId), Palette::seriesGreen);
    // other is declared after the slider and destroyed before it, so the slider must let go of it
    // first.
    slider.setLookAndFeel(nullptr);
}

TEST_F(WidgetsTest, SliderTextUsesItsDecimalsAndSuffix)
{
    Slider slider("s");
    slider.setRange(-100.0, 100.0, 0.0);
    slider.setTextValueSuffix(" dB");
    auto& inner = slider.getInternalSlider();
    // Halves are rounded away from zero: 2.5 becomes 3 and -2.5 becomes -3, where rounding to even
    // would give 2 and -2. A small negative value keeps its sign, so -0.04 with one decimal reads
    // -0.0.
    const struct
    {
        int decimals;
        double value;
        const char* text;
    } cases[] = {
        {0, 2.5, "3 dB"}, {0, -2.5, "-3 dB"}, {0, 2.4, "2 dB"}, {2, 2.5, "2.50 dB"}, {1, -0.04, "-0.0 dB"}};
    for (const auto& c : cases)
    {
        slider.setDecimalPlaces(c.decimals);
        EXPECT_EQ(inner.getTextFromValue(c.value), c.text);
    }
    // Rounding changes the value itself and not just its text. The snapping to 3 comes from this
    // switch, as the same 2.5 passes unchanged once it is off.
    slider.setRounding(true);
    EXPECT_EQ(inner.snapValue(2.5, juce::Slider::absoluteDrag), 3.0);
    EXPECT_EQ(inner.snapValue(-2.5, juce::Slider::absoluteDrag), -3.0);
    slider.setRounding(false);
    EXPECT_EQ(inner.snapValue(2.5, juce::Slider::absoluteDrag), 2.5);
}

TEST_F(WidgetsTest, ParameterInfoRefreshesTheTextEvenAtTheSameValue)
{
    Slider slider;
    slider.setSize(380, 15);
    slider.setRange(0.0, 200.0, 0.0);
    // Set to 90 beforehand because the info below also has 90 as its default. juce::Slider skips
    // the text update when the value stays equal, so the new decimals and suffix show only if the
    // text is refreshed separately.
    slider.setValue(90.0, juce::dontSendNotification);
    auto* box = textBoxOf(slider.getInternalSlider());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getText(), "90.00");

    slider.setParameterInfo(
        ParameterInfo("Focus Size", degreeSign, 40.0, 120.0, 90.0, 1, false, continuousSteps, false));
    EXPECT_EQ(box->getText(), "90.0" + degreeSign);
    EXPECT_EQ(slider.getName(), "Focus Size");
    EXPECT_EQ(slider.getLabel().getText(), "Focus Size");
    EXPECT_EQ(slider.getValue(), 90.0);
    EXPECT_EQ(slider.getInternalSlider().getMinimum(), 40.0);
    EXPECT_EQ(slider.getInternalSlider().getDoubleClickReturnValue(), 90.0);
    // The same slider changes from not centred to centred with the next info, so this state
    // follows the parameter and is not fixed when the slider is built.
    EXPECT_FALSE(slider.isCentred());
    slider.setParameterInfo(SpatialiserDescriptors::azimuth);
    EXPECT_TRUE(slider.isCentred());
}
TEST_F(WidgetsTest, NormalisedValueStaysInsideZeroToOne)
{
    Slider slider;
    // The third number is not a step: with steps of 10 the value 15 could not stay at the middle,
    // as the first case expects.
    slider.setRange(10.0, 20.0, 10.0);
    // 15 gives (15 - 10) / (20 - 10) = 0.5. The values 5 and 25 lie outside the range and end at
    // its limits, 0 and 1.
    const std::pair<double, double> cases[] = {{15.0, 0.5}, {5.0, 0.0}, {25.0, 1.0}, {10.0, 0.0}};
    for (const auto& c : cases)
    {
        slider.setValue(c.first, juce::dontSendNotification);
        EXPECT_DOUBLE_EQ(slider.getNormalisedValue(), c.second) << c.first;
    }
    // A range without width has no proportion: 0, not a division by zero.
    slider.setParameterInfo(SpatialiserDescriptors::positioning);
    EXPECT_EQ(slider.getNormalisedValue(), 0.0);
}

// Writes its id into a log shared by several listeners, which makes the order of calls visible.
// The optional action lets a test change or delete the slider from inside the callback.
struct Recorder : Slider::Listener
{
    explicit Recorder(std::vector<int>& log_, int id_) : log(log_), id(id_) {}
    void sliderValueChanged(Slider* s) override
    {
        // Logged before the action runs, so the entry is there even when the action deletes the
        // slider.
        log.push_back(id);
        if (action)
            action(s);
    }
    std::vector<int>& log;
    int id;
    std::function<void(Slider*)> action;
};

TEST_F(WidgetsTest, ListenersHearLastRegisteredFirst)
{
    Slider slider;
    slider.setRange(0.0, 1.0, 0.0);
    std::vector<int> log;
    Recorder a(log, 1), b(log, 2), c(log, 3);
    slider.addListener(&a);
    slider.addListener(&b);
    // The second registration of b and the null below must both be ignored: the log has one 2 and
    // nothing for the null.
    slider.addListener(&b);
    slider.addListener(nullptr);
    slider.addListener(&c);
    slider.setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));

    // A listener that removes the two others mid-loop: the index is clamped to the new last entry, which
    // here is the listener that has just been called.
    log.clear();
    // The list a, b, c is walked from the end. While c is called at index 2 the list shrinks to c
    // alone, so the next index, 1, is past the end and becomes 0: c is called again and a and b
    // are not.
    c.action = [&](Slider* s)
    {
        s->removeListener(&a);
        s->removeListener(&b);
        // This has to be the last statement, since it destroys the lambda that is running along
        // with its captures. The second call of c then only logs.
        c.action = nullptr;
    };
    slider.setValue(0.7, juce::sendNotificationSync);
    EXPECT_EQ(log, (std::vector<int>{3, 3}));
}

TEST_F(WidgetsTest, ListenerThatDeletesTheSliderStopsTheLoop)
{
    // Created with new because the listener deletes it. After the setValue below, the pointer must
    // not be used again.
    auto* slider = new Slider();
    slider->setRange(0.0, 1.0, 0.0);
    std::vector<int> log;
    Recorder first(log, 1), last(log, 2);
    last.action = [](Slider* s) { delete s; };
    slider->addListener(&first);
    slider->addListener(&last);
    // The change enters through the inner slider, which is deleted along with the outer one, so
    // its own notification code has to cope with that as well as the listener loop. first is never
    // reached.
    slider->getInternalSlider().setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(log, (std::vector<int>{2}));
}

TEST_F(WidgetsTest, SliderDragIsOneGestureAndEveryStepReachesTheHost)
{
    auto* parameter = attached(makeAudioParameter(SpatialiserDescriptors::factor));
    Slider slider;
    slider.setSize(380, 15);
    slider.attachParameter(parameter);
    EXPECT_EQ(slider.getParameterIndex(), 0);
    EXPECT_EQ(slider.getLabel().getText(), "Factor");
    EXPECT_EQ(slider.getValue(), 1.0);
    // Drops whatever binding may have recorded, so that the counts below belong to the drag alone.
    host.events.clear();

    auto& inner = slider.getInternalSlider();
    // The handlers are called directly in the order of a real drag. The press opens the gesture
    // and the release closes it, so both are needed for the single b and e.
    inner.mouseDown(mouseAt(inner, 20.0f, 20.0f, false));
    for (float x : {40.0f, 60.0f, 80.0f, 100.0f})
        inner.mouseDrag(mouseAt(inner, x, 20.0f, true));
    inner.mouseUp(mouseAt(inner, 100.0f, 20.0f, true));

    ASSERT_GE(host.events.size(), 3u);
    EXPECT_EQ(host.events.front().kind, 'b');
    EXPECT_EQ(host.events.back().kind, 'e');
    EXPECT_EQ(host.count('b'), 1);
    EXPECT_EQ(host.count('e'), 1);
    // At least four, one for each drag step; the press may add another because it can move the
    // value too.
    EXPECT_GE(host.count('v'), 4);
    // The parameter works with normalised floats, so the value comes back with a small conversion
    // error.
    EXPECT_NEAR(parameter->getDenormalisedValue(), slider.getValue(), 1e-5);
    EXPECT_GT(slider.getValue(), 1.0);

    // A change without a drag still reaches the host, with no gesture.
    host.events.clear();
    slider.setValue(2.0, juce::sendNotificationSync);
    EXPECT_EQ(host.count('v'), 1);
    EXPECT_EQ(host.count('b'), 0);
    EXPECT_NEAR(parameter->getDenormalisedValue(), 2.0, 1e-6);

    // Showing the parameter's value sends nothing anywhere.
    parameter->setValue(0.0f);
    // Cleared after the direct setValue, whose own event is not meant here: only
    // updateFromParameter has to stay silent.
    host.events.clear();
    slider.updateFromParameter();
    // Normalised 0 is the lower end of this parameter's range, 0.01 and not 0.
    EXPECT_NEAR(slider.getValue(), 0.01, 1e-9);
    EXPECT_TRUE(host.events.empty());

    slider.attachParameter(nullptr);
    EXPECT_EQ(slider.getParameterIndex(), -1);
    // With the parameter detached the slider still takes the value, but the parameter has to stay
    // at 0.01.
    slider.setValue(5.0, juce::sendNotificationSync);
    EXPECT_NEAR(parameter->getDenormalisedValue(), 0.01, 1e-6);
}

TEST_F(WidgetsTest, NonAutomatableParameterNeverReachesTheHost)
{
    auto* parameter = attached(makeAudioParameter(SpatialiserDescriptors::equirectOpacity));
    int changes = 0;
    // onChange is the parameter's own callback. It shows that the edits arrive at the parameter
    // even though the host hears nothing, not even the start of a gesture.
    parameter->onChange = [&](AudioParameter*, double) { ++changes; };
    Slider slider;
    slider.setSize(380, 15);
    slider.attachParameter(parameter);
    host.events.clear();

    auto& inner = slider.getInternalSlider();
    inner.mouseDown(mouseAt(inner, 20.0f, 20.0f, false));
    inner.mouseDrag(mouseAt(inner, 90.0f, 20.0f, true));
    inner.mouseUp(mouseAt(inner, 90.0f, 20.0f, true));
    EXPECT_TRUE(host.events.empty());
    EXPECT_GE(changes, 1);
    EXPECT_NEAR(parameter->getDenormalisedValue(), slider.getValue(), 1e-4);
}

TEST_F(WidgetsTest, SwitchBindsOnlyToOnOffParameters)
{
    ToggleButton toggle("t");
    EXPECT_EQ(toggle.getBounds(), juce::Rectangle<int>(0, 0, 360, 15));
    EXPECT_EQ(toggle.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 110, 15));
    // The switch is 4 pixels lower than the row and twice as wide as it is high: 15 - 4 = 11 and 2
    // * 11 = 22.
    EXPECT_EQ(toggle.getButton().getBounds(), juce::Rectangle<int>(110, 2, 22, 11));
    // The proportion is taken from the full width, 360 * 0.5 = 180, and the switch moves along to
    // the label's new right edge.
    toggle.setLabelWidthProportion(0.5f);
    EXPECT_EQ(toggle.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 180, 15));
    EXPECT_EQ(toggle.getButton().getX(), 180);

    // A plain parameter leaves the switch unbound, even one described as on/off.
    auto* plain = attached(makeAudioParameter(SpatialiserDescriptors::room));
    toggle.attachParameter(plain);
    EXPECT_EQ(toggle.getParameterIndex(), -1);
    // The label said "t" before, so attaching a parameter that cannot be bound also clears the
    // text.
    EXPECT_EQ(toggle.getLabel().getText(), "");
    toggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_FALSE(plain->getBoolValue());
    EXPECT_TRUE(host.events.empty());

    auto* on = attached(makeToggleAudioParameter(SpatialiserDescriptors::attenuation));
    toggle.attachParameter(on);
    // The index is 1 because the plain parameter was added first and keeps 0, although the switch
    // never bound to it.
    EXPECT_EQ(toggle.getParameterIndex(), 1);
    EXPECT_EQ(toggle.getLabel().getText(), "ATTENUATION");
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_EQ(toggle.getNormalisedValue(), 1.0);

    toggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(on->getBoolValue());
    // The events were not cleared after attaching, so this one value covers both steps: binding
    // and switching together send a single change.
    EXPECT_EQ(host.count('v'), 1);

    // Changes the parameter behind the switch's back; the switch follows only when
    // updateFromParameter is called.
    on->setValue(1.0f);
    host.events.clear();
    toggle.updateFromParameter();
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_TRUE(host.events.empty());
}

TEST_F(WidgetsTest, SwitchIsDrawnAsAKnob)
{
    ToggleButton toggle("t");
    toggle.setSize(200, 24);
    toggle.setToggleState(true, juce::dontSendNotification);
    const auto image = ImageProbe::snapshot(toggle, juce::Colours::black);
    // Switch at (110, 2, 40, 20): grey track on the left, accent knob on the right half.
    EXPECT_EQ(image.getPixelAt(115, 12), Palette::midGrey);
    // x 140 is 30 pixels into the 40-pixel switch, where the knob sits when it is on. Row 12 is
    // the middle of its height, 2 + 20 / 2.
    EXPECT_EQ(image.getPixelAt(140, 12), Palette::accentBlue);
}

TEST_F(WidgetsTest, NumberInputClampsAndWritesItsValue)
{
    NumberInput input;
    input.setSize(350, 15);
    EXPECT_EQ(input.getNumberBox().getBounds(), juce::Rectangle<int>(230, 0, 110, 15));
    input.setParameterInfo(ParameterInfo("Level", "", 0.0, 1.0, 0.5, 1, false, continuousSteps, false));
    EXPECT_EQ(input.getNumberBox().getText(), "0.5");

    juce::Value value;
    // The field keeps using this Value: typed numbers are written into it, and updateFromParameter
    // further down reads from it.
    input.setValueObject(&value);
    const struct
    {
        bool integerOnly;
        const char* typed;
        const char* shown;
        double stored;
    } cases[] = {{true, "-5", "0.0", 0.0},
                 {true, "7", "1.0", 1.0},
                 {false, "0.25", "0.2", 0.25},
                 {false, "abc", "0.0", 0.0},
                 {true, "0.9", "0.0", 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        input.setIntegerOnly(c.integerOnly);
        // Setting the text with a synchronous notification runs the same handling as finished
        // typing, without opening an editor and its character filter.
        input.getNumberBox().setText(c.typed, juce::sendNotificationSync);
        EXPECT_EQ(input.getNumberBox().getText(), c.shown);
        EXPECT_DOUBLE_EQ((double)value.getValue(), c.stored);
    }

    value = 0.7;
    input.setIntegerOnly(true);
    input.updateFromParameter();
    // Here 0.7 is rounded to the nearest whole number, unlike typed text, which is cut: a typed
    // 0.9 gave 0 above.
    EXPECT_EQ(input.getNumberBox().getText(), "1.0");
    // A Value object is not a parameter, so the index stays at -1 although the field is bound to
    // something.
    EXPECT_EQ(input.getParameterIndex(), -1);
    EXPECT_DOUBLE_EQ(input.getNormalisedValue(), 1.0);
}

TEST_F(WidgetsTest, NumberBoxEditorTakesTheRestrictions)
{
    NumberInput input;
    // The limits on characters and length belong to the text editor, so they take effect only once
    // it is open.
    input.getNumberBox().showEditor();
    auto* editor = input.getNumberBox().getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->insertTextAtCaret("-12.5x67");
    // The point and the x are filtered out, leaving -12567, and the limit of four characters, sign
    // included, cuts this to -125.
    EXPECT_EQ(editor->getText(), "-125");
}

TEST_F(WidgetsTest, Helpers)
{
    Slider a, b;
    // The 2.0 serves as the current value and as the one a double click returns to; the last
    // number is the count of decimals, hence "2.0 m".
    setSliderRanges({&a, &b}, -10.0, 10.0, 2.0, " m", 1);
    for (auto* s : {&a, &b})
    {
        EXPECT_EQ(s->getValue(), 2.0);
        EXPECT_EQ(s->getInternalSlider().getMaximum(), 10.0);
        EXPECT_EQ(s->getInternalSlider().getDoubleClickReturnValue(), 2.0);
        EXPECT_EQ(s->getInternalSlider().getTextFromValue(2.0), "2.0 m");
    }
    ToggleButton t;
    // One list holds a slider and a switch, each paired with its description. Nothing is attached
    // here: the label and the starting state come from the description alone.
    applyParameterInfos({{&a, SpatialiserDescriptors::distance}, {&t, SpatialiserDescriptors::attenuation}});
    EXPECT_EQ(a.getLabel().getText(), "Distance");
    EXPECT_TRUE(t.getToggleState());
}
} // namespace
