// A source page bound to a live spatialiser processor: every control shows and edits its parameter, groups
// follow their switches, the ambisonic card replaces the source cards, and the cards stack down the page.
#include "editor/SourceView.h"
#include "EditorFixture.h"
#include "ui/constants/Palette.h"

using namespace QLN;
using SyntheticInput::pump;

namespace
{
// Source and position both count from 0, so source 2 is the one called source 3 below. The tests
// use the returned pointer without a null check, so both must be in range.
AudioParameter* parameter(QLN::ProcessorViewModel& model, int source, int position)
{
    return model.getSourceParameter(source, position);
}
} // namespace

// The model belongs to the fixture base, which is constructed before the view and destroyed after
// it, so a view bound to &model never outlives it.
class SourceViewTest : public EditorFixture
{
  protected:
    SourceView view;
};

TEST_F(SourceViewTest, EveryControlShowsAndEditsItsParameter)
{
    view.setSize(360, 900);
    // Index 2 rather than 0: a control wired to the first source by mistake would fail the check
    // that source 0 keeps its defaults.
    view.bindSource(&model, 2);
    view.refresh();
    // One row per slider: expected label, range and suffix, then a test value. Each value lies
    // inside its row's range, so it must come back unclamped, as -33.5 does within -180 to 180.
    const struct
    {
        Slider* slider;
        int position;
        const char* label;
        double minimum, maximum;
        const char* suffix;
        double value;
    } sliders[] = {
        {&view.azimuthSlider, SourceParameters::azimuth, "Azimuth", -180, 180, "\xc2\xb0", -33.5},
        {&view.elevationSlider, SourceParameters::elevation, "Elevation", -90, 90, "\xc2\xb0", 12.0},
        {&view.distanceSlider, SourceParameters::distance, "Distance", 1e-7, 60, " m", 7.5},
        {&view.spreadSlider, SourceParameters::spread, "Spread", 0.1, 1, "", 0.55},
        {&view.minDistanceSlider, SourceParameters::minimumDistance, "Min Distance", 0.1, 20, " m", 3.0},
        {&view.maxDistanceSlider, SourceParameters::maximumDistance, "Max Distance", 1, 1000, " m", 500.0},
        {&view.distanceFactorSlider, SourceParameters::distanceFactor, "Factor", 0.01, 10, "", 2.5},
        {&view.dopplerLevelSlider, SourceParameters::dopplerLevel, "Doppler Level", 0.1, 1, "", 0.4},
        {&view.reflectionLevelSlider, SourceParameters::reflectionLevel, "Reflection Level", -96, 6, " dB",
         -12.0},
        {&view.reflectionOrderSlider, SourceParameters::reflectionOrder, "Reflection Order", 1, 3, "", 2.0},
        {&view.sourceYawSlider, SourceParameters::directionalSourceYaw, "Source Yaw", -180, 180, "\xc2\xb0",
         45.0},
        {&view.sourcePitchSlider, SourceParameters::directionalSourcePitch, "Source Pitch", -180, 180,
         "\xc2\xb0", -20.0},
        {&view.effectLevelSlider, SourceParameters::directionalEffectLevel, "Effect Level", 0, 1, "", 0.7},
        {&view.coverageAngleSlider, SourceParameters::directionalCoverageAngle, "Coverage Angle", 0, 360,
         "\xc2\xb0", 90.0},
    };
    for (const auto& c : sliders)
    {
        SCOPED_TRACE(c.label);
        auto& inner = c.slider->getInternalSlider();
        EXPECT_EQ(c.slider->getLabel().getText(), juce::String(juce::CharPointer_UTF8(c.label)));
        EXPECT_NEAR(inner.getMinimum(), c.minimum, 1e-6);
        EXPECT_NEAR(inner.getMaximum(), c.maximum, 1e-6);
        // Some suffixes hold the UTF-8 bytes of a degree sign, which a juce::String made from a
        // plain char pointer would not decode as UTF-8.
        EXPECT_EQ(inner.getTextValueSuffix(), juce::String(juce::CharPointer_UTF8(c.suffix)));
        EXPECT_EQ(c.slider->getParameterIndex(), parameter(model, 2, c.position)->getParameterIndex());
        // Moving the control writes the parameter of source 3.
        inner.setValue(c.value, juce::sendNotificationSync);
        // The synchronous notification runs the slider's listeners before setValue() returns, so
        // the parameter can be read at once, with no message loop in between.
        EXPECT_NEAR(parameter(model, 2, c.position)->getDenormalisedValue(), c.value, 1e-3);
        EXPECT_NEAR(parameter(model, 0, c.position)->getDenormalisedValue(),
                    parameter(model, 0, c.position)->getInfo().defaultValue, 1e-4)
            << "source 1 untouched";
    }
    const struct
    {
        ToggleButton* toggle;
        int position;
        const char* label;
    } toggles[] = {{&view.attenuationToggle, SourceParameters::toggleAttenuation, "ATTENUATION"},
                   {&view.dopplerToggle, SourceParameters::toggleDoppler, "DOPPLER"},
                   {&view.roomToggle, SourceParameters::toggleRoom, "ROOM"},
                   {&view.directionalityToggle, SourceParameters::directionalToggle, "DIRECTIONALITY"}};
    for (const auto& c : toggles)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.toggle->getLabel().getText(), juce::String(c.label));
        const bool before = parameter(model, 2, c.position)->getBoolValue();
        EXPECT_EQ(c.toggle->getToggleState(), before);
        // triggerClick() only posts a message; the click happens while pump() runs the message
        // loop, and without it the parameter would still hold its old value.
        c.toggle->getButton().triggerClick();
        pump(50);
        EXPECT_EQ(parameter(model, 2, c.position)->getBoolValue(), !before);
    }
    EXPECT_EQ(view.positioningTitle.getText(), "POSITIONING");
    // Every control of the five cards is bound, titles first, in card order.
    EXPECT_EQ(view.getBoundControls().size(), 18u);
    EXPECT_EQ(view.getBoundControls()[4], &view.attenuationToggle);
}

TEST_F(SourceViewTest, SwitchedOffGroupsAreDisabledButFollowAutomation)
{
    view.setSize(360, 900);
    EXPECT_FALSE(view.isBound());
    view.refresh(); // before binding: nothing changes
    EXPECT_TRUE(view.minDistanceSlider.isEnabled());
    EXPECT_TRUE(view.sourceYawSlider.isEnabled());

    view.bindSource(&model, 0);
    // Each switch with the sliders it enables: 3 + 1 + 2 + 4 = 10 of the 14. Azimuth, elevation,
    // distance and spread are in no group.
    const struct
    {
        int toggle;
        std::vector<Slider*> group;
    } groups[] = {
        {SourceParameters::toggleAttenuation,
         {&view.minDistanceSlider, &view.maxDistanceSlider, &view.distanceFactorSlider}},
        {SourceParameters::toggleDoppler, {&view.dopplerLevelSlider}},
        {SourceParameters::toggleRoom, {&view.reflectionLevelSlider, &view.reflectionOrderSlider}},
        {SourceParameters::directionalToggle,
         {&view.sourceYawSlider, &view.sourcePitchSlider, &view.effectLevelSlider,
          &view.coverageAngleSlider}},
    };
    // Off, on, off takes each group through both changes whatever state its switch starts in. The
    // parameter is written directly, so the sliders must be right as soon as refresh() returns.
    for (const auto& g : groups)
        for (bool on : {false, true, false})
        {
            parameter(model, 0, g.toggle)->setBoolValue(on);
            view.refresh();
            for (auto* s : g.group)
                EXPECT_EQ(s->isEnabled(), on) << g.toggle;
        }
    // Attenuation off: the distance sliders still show what automation writes.
    parameter(model, 0, SourceParameters::toggleAttenuation)->setBoolValue(false);
    parameter(model, 0, SourceParameters::maximumDistance)->setDenormalisedValue(250.0f, false);
    // One refresh() must both disable the slider and move it to 250; skipping disabled controls
    // when values are updated would leave a stale number on show.
    view.refresh();
    EXPECT_FALSE(view.maxDistanceSlider.isEnabled());
    EXPECT_NEAR(view.maxDistanceSlider.getValue(), 250.0, 1e-3);
    EXPECT_FALSE(view.attenuationToggle.getToggleState());
}

TEST_F(SourceViewTest, TheAmbisonicInputReplacesTheSourceCards)
{
    view.setSize(360, 900);
    view.bindSource(&model, 0);
    // The order is roll, pitch, yaw, envelopment, matching indices 0 to 3 and the labels below.
    // Binding alone must not show the card; the mode switch does.
    view.bindAmbisonicInput(model.getAmbisonicParameter(0), model.getAmbisonicParameter(1),
                            model.getAmbisonicParameter(2), model.getAmbisonicParameter(3));
    EXPECT_FALSE(view.getBformatCard().isVisible());
    view.setAmbisonicMode(true);
    EXPECT_TRUE(view.getBformatCard().isVisible());
    for (auto* card : view.getCards())
        EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(view.bformatTitle.getText(), "B-FORMAT");
    const char* labels[] = {"Source Roll", "Source Pitch", "Source Yaw", "Envelopment"};
    Slider* sliders[] = {&view.ambiRollSlider, &view.ambiPitchSlider, &view.ambiYawSlider,
                         &view.ambiEnvelopmentSlider};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(sliders[i]->getLabel().getText(), labels[i]);
        // Gives roll 30, pitch 60, yaw 90 and envelopment 0.5. The values differ, so a yaw or
        // envelopment slider bound to another of the four fails below.
        model.getAmbisonicParameter(i)->setDenormalisedValue(i == 3 ? 0.5f : 30.0f * (i + 1), false);
    }
    view.refresh();
    EXPECT_NEAR(view.ambiYawSlider.getValue(), 90.0, 1e-3);
    EXPECT_NEAR(view.ambiEnvelopmentSlider.getValue(), 0.5, 1e-3);
    view.setAmbisonicMode(false);
    EXPECT_FALSE(view.getBformatCard().isVisible());
    for (auto* card : view.getCards())
        EXPECT_TRUE(card->isVisible());
}

TEST_F(SourceViewTest, CardsStackDownThePageAndTheRoomCardReachesItsBottom)
{
    view.bindSource(&model, 0);
    view.setSize(360, 1200);
    const auto& cards = view.getCards();
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[0], &view.positioningCard);
    EXPECT_EQ(cards[2], &view.directionalityCard);
    EXPECT_EQ(cards[0]->getY(), 0);
    // Starts at 1 because each card is measured from the one before: a card ending at y = 200 puts
    // the next at 215.
    for (size_t i = 1; i < cards.size(); ++i)
    {
        EXPECT_EQ(cards[i]->getY(), cards[i - 1]->getBottom() + 15) << i;
        EXPECT_EQ(cards[i]->getWidth(), 360);
    }
    EXPECT_EQ(view.roomCard.getBottom(), 1200);
    // The room card's top on a tall page is the reference for the shorter pages: one that ends 40
    // pixels below it leaves the card a 40-pixel strip.
    const int roomTop = view.roomCard.getY();
    view.setSize(360, roomTop + 40);
    EXPECT_EQ(view.roomCard.getBottom(), roomTop + 40);
    // The page now ends 100 pixels above where the room card started, so the card's height must
    // stop at 0 and not go negative.
    view.setSize(360, roomTop - 100);
    EXPECT_EQ(view.roomCard.getHeight(), 0) << "a page shorter than the cards";
}
