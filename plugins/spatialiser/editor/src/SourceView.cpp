/*
 * Edits one source's parameters through sliders and toggles grouped in cards, with a separate card
 * for ambisonic input. addCard registers a card for layout and its controls for polling, and
 * bindSource and bindAmbisonicInput attach the controls to parameters. refresh then pulls the
 * current values and disables the sliders whose toggle is off. The positioning card is registered
 * by hand, since its title is a plain label with no parameter to poll.
 */
#include "editor/SourceView.h"

#include "editor/SpatialiserViewModel.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN
{
namespace
{
constexpr int sliderHeight = 15;
constexpr int toggleHeight = 19;
} // namespace

SourceView::SourceView()
{
    for (auto* s :
         {&azimuthSlider, &elevationSlider, &distanceSlider, &spreadSlider, &minDistanceSlider,
          &maxDistanceSlider, &distanceFactorSlider, &dopplerLevelSlider, &reflectionLevelSlider,
          &reflectionOrderSlider, &ambiPitchSlider, &ambiRollSlider, &ambiYawSlider, &ambiEnvelopmentSlider,
          &sourceYawSlider, &sourcePitchSlider, &effectLevelSlider, &coverageAngleSlider})
        s->setSize(10, sliderHeight);
    for (auto* t : {&attenuationToggle, &dopplerToggle, &roomToggle, &directionalityToggle})
        t->setSize(10, toggleHeight);
    positioningTitle.setSize(10, sliderHeight);
    bformatTitle.setSize(10, sliderHeight);

    addAndMakeVisible(positioningCard);
    cards.push_back(&positioningCard);
    positioningTitle.setText("POSITIONING", juce::dontSendNotification);
    positioningCard.setComponents(&positioningTitle,
                                  {&azimuthSlider, &elevationSlider, &distanceSlider, &spreadSlider});
    for (auto* s : {&azimuthSlider, &elevationSlider, &distanceSlider, &spreadSlider})
        boundControls.push_back(s);

    // Starts hidden and is left out of cards and boundControls, because setAmbisonicMode shows it
    // in place of those cards and refresh updates its sliders separately.
    addChildComponent(bformatCard);
    bformatCard.setComponents(&bformatTitle,
                              {&ambiRollSlider, &ambiPitchSlider, &ambiYawSlider, &ambiEnvelopmentSlider});
    bformatTitle.setText("B-FORMAT", juce::dontSendNotification);

    addCard(attenuationCard, attenuationToggle,
            {&minDistanceSlider, &maxDistanceSlider, &distanceFactorSlider}, &attenuationToggle,
            {&minDistanceSlider, &maxDistanceSlider, &distanceFactorSlider});
    addCard(directionalityCard, directionalityToggle,
            {&sourceYawSlider, &sourcePitchSlider, &effectLevelSlider, &coverageAngleSlider},
            &directionalityToggle,
            {&sourceYawSlider, &sourcePitchSlider, &effectLevelSlider, &coverageAngleSlider});
    addCard(dopplerCard, dopplerToggle, {&dopplerLevelSlider}, &dopplerToggle, {&dopplerLevelSlider});
    // Must stay the last card added: resized stretches it to the bottom, over anything laid out
    // below it.
    addCard(roomCard, roomToggle, {&reflectionLevelSlider, &reflectionOrderSlider}, &roomToggle,
            {&reflectionLevelSlider, &reflectionOrderSlider});
}

// The toggle is passed twice, as the card's title and as a control to poll. The vectors hold plain
// pointers to members of this view and own nothing. The order of calls sets the order of the cards
// from top to bottom.
void SourceView::addCard(HeightAdaptiveCard& card, juce::Component& title,
                         std::vector<juce::Component*> items, UiObject* titleBinding,
                         std::vector<UiObject*> itemBindings)
{
    addAndMakeVisible(card);
    cards.push_back(&card);
    card.setComponents(&title, std::move(items));
    boundControls.push_back(titleBinding);
    boundControls.insert(boundControls.end(), itemBindings.begin(), itemBindings.end());
}

void SourceView::bindSource(SpatialiserViewModel* model_, int source_)
{
    model = model_;
    source = source_;
    // With a null model, refresh skips the enabling step, which reads parameters through the
    // model.
    bound = model != nullptr;
    if (!bound)
        return;
    // Uses the model and source members, so both have to be set before the first call.
    auto parameter = [this](int position) { return model->getSourceParameter(source, position); };
    using P = SourceParameters;
    azimuthSlider.attachParameter(parameter(P::azimuth));
    elevationSlider.attachParameter(parameter(P::elevation));
    distanceSlider.attachParameter(parameter(P::distance));
    spreadSlider.attachParameter(parameter(P::spread));
    directionalityToggle.attachParameter(parameter(P::directionalToggle));
    directionalityToggle.setLabelText("DIRECTIONALITY");
    sourceYawSlider.attachParameter(parameter(P::directionalSourceYaw));
    sourceYawSlider.setLabelText("Source Yaw");
    sourcePitchSlider.attachParameter(parameter(P::directionalSourcePitch));
    sourcePitchSlider.setLabelText("Source Pitch");
    effectLevelSlider.attachParameter(parameter(P::directionalEffectLevel));
    effectLevelSlider.setLabelText("Effect Level");
    coverageAngleSlider.attachParameter(parameter(P::directionalCoverageAngle));
    coverageAngleSlider.setLabelText("Coverage Angle");
    attenuationToggle.attachParameter(parameter(P::toggleAttenuation));
    minDistanceSlider.attachParameter(parameter(P::minimumDistance));
    maxDistanceSlider.attachParameter(parameter(P::maximumDistance));
    distanceFactorSlider.attachParameter(parameter(P::distanceFactor));
    dopplerToggle.attachParameter(parameter(P::toggleDoppler));
    dopplerToggle.setLabelText("DOPPLER");
    dopplerLevelSlider.attachParameter(parameter(P::dopplerLevel));
    roomToggle.attachParameter(parameter(P::toggleRoom));
    reflectionLevelSlider.attachParameter(parameter(P::reflectionLevel));
    reflectionOrderSlider.attachParameter(parameter(P::reflectionOrder));
}

void SourceView::bindAmbisonicInput(AudioParameter* roll, AudioParameter* pitch, AudioParameter* yaw,
                                    AudioParameter* envelopment)
{
    ambiRollSlider.attachParameter(roll);
    ambiPitchSlider.attachParameter(pitch);
    ambiYawSlider.attachParameter(yaw);
    ambiEnvelopmentSlider.attachParameter(envelopment);
}

// Reached on each tick of the editor's timer through SourceTab::refresh for the pages that have a
// tab, so a change made outside this view shows up without a notification.
void SourceView::refresh()
{
    for (auto* control : boundControls)
        control->updateFromParameter();
    if (bformatCard.isEnabled())
        for (auto* s : {&ambiRollSlider, &ambiPitchSlider, &ambiYawSlider, &ambiEnvelopmentSlider})
            s->updateFromParameter();
    if (!bound)
        return;
    auto isOn = [this](int position)
    {
        auto* p = model->getSourceParameter(source, position);
        // A missing parameter counts as off, so the sliders that depend on it are disabled.
        return p != nullptr && p->getBoolValue();
    };
    using P = SourceParameters;
    const bool attenuation = isOn(P::toggleAttenuation);
    for (auto* s : {&minDistanceSlider, &maxDistanceSlider, &distanceFactorSlider})
        s->setEnabled(attenuation);
    dopplerLevelSlider.setEnabled(isOn(P::toggleDoppler));
    const bool room = isOn(P::toggleRoom);
    reflectionLevelSlider.setEnabled(room);
    reflectionOrderSlider.setEnabled(room);
    const bool directional = isOn(P::directionalToggle);
    for (auto* s : {&sourceYawSlider, &sourcePitchSlider, &effectLevelSlider, &coverageAngleSlider})
        s->setEnabled(directional);
}

// The two layouts exclude each other: true shows the B-format card alone, false shows the others.
void SourceView::setAmbisonicMode(bool ambisonic)
{
    bformatCard.setVisible(ambisonic);
    for (auto* card : cards)
        card->setVisible(!ambisonic);
}

void SourceView::resized()
{
    // The B-format card can share the top position with the first card because the two are not
    // shown together.
    bformatCard.layOutAt(0, 0, getWidth());
    int y = 0;
    for (auto* card : cards)
    {
        card->layOutAt(0, y, getWidth());
        // Leaves 15 pixels between cards: a first card 100 high puts the second at y = 115.
        y = card->getBottom() + 15;
    }
    // Fills the remaining height. In a view 600 high with this card at y = 480 it gets 120; if the
    // cards above already reach past the bottom, the height is 0, not negative.
    roomCard.setBounds(roomCard.getX(), roomCard.getY(), roomCard.getWidth(),
                       juce::jmax(0, getHeight() - roomCard.getY()));
}
} // namespace QLN
