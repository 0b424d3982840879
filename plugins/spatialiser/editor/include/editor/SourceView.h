#pragma once

// One page of the source tabs: the controls of one source's eighteen parameters, grouped in cards, with
// each switchable group enabled only while its switch is on. The first page also carries the ambisonic
// input's controls, which replace the source cards while the input is ambisonic.

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Cards.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/ToggleButton.h"

namespace QLN
{
class AudioParameter;
class SpatialiserViewModel;

class SourceView : public juce::Component
{
  public:
    SourceView();

    // Binds every source control to source `source` of the model (0 to 6).
    void bindSource(SpatialiserViewModel* model, int source);
    void bindAmbisonicInput(AudioParameter* roll, AudioParameter* pitch, AudioParameter* yaw,
                            AudioParameter* envelopment);
    // Shows the parameters' values and enables each group while its switch is on.
    void refresh();
    void setAmbisonicMode(bool ambisonic);

    void resized() override;

    // For the editor's layout and the tests.
    const std::vector<HeightAdaptiveCard*>& getCards() const { return cards; }
    HeightAdaptiveCard& getBformatCard() { return bformatCard; }
    const std::vector<UiObject*>& getBoundControls() const { return boundControls; }
    bool isBound() const { return bound; }

    Label positioningTitle;
    Slider azimuthSlider, elevationSlider, distanceSlider, spreadSlider;
    HeightAdaptiveCard positioningCard;
    ToggleButton attenuationToggle;
    Slider minDistanceSlider, maxDistanceSlider, distanceFactorSlider;
    HeightAdaptiveCard attenuationCard;
    ToggleButton dopplerToggle;
    Slider dopplerLevelSlider;
    HeightAdaptiveCard dopplerCard;
    ToggleButton roomToggle;
    Slider reflectionLevelSlider, reflectionOrderSlider;
    HeightAdaptiveCard roomCard;
    Label bformatTitle;
    Slider ambiPitchSlider, ambiRollSlider, ambiYawSlider, ambiEnvelopmentSlider;
    HeightAdaptiveCard bformatCard;
    ToggleButton directionalityToggle;
    Slider sourceYawSlider, sourcePitchSlider, effectLevelSlider, coverageAngleSlider;
    HeightAdaptiveCard directionalityCard;

  private:
    void addCard(HeightAdaptiveCard& card, juce::Component& title, std::vector<juce::Component*> items,
                 UiObject* titleBinding, std::vector<UiObject*> itemBindings);

    std::vector<UiObject*> boundControls;
    std::vector<HeightAdaptiveCard*> cards;
    SpatialiserViewModel* model = nullptr;
    int source = -1;
    bool bound = false;
};
} // namespace QLN
