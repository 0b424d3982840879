#pragma once

#include "ui/app/AppHooks.h"
#include "ui/look/Logos.h"
#include "ui/widgets/Cards.h"
#include "ui/widgets/Footer.h"
#include "ui/widgets/Label.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{

/** Explains where the stereo loudness plug-in belongs; it has no controls. */
class StereoLoudnessEditor : public juce::AudioProcessorEditor
{
  public:
    explicit StereoLoudnessEditor(juce::AudioProcessor& processor);

    void paint(juce::Graphics& g) override;
    void resized() override;

    static const char* const kDescription;

    // The first editor in a process sets the suite's look and installs the crash hooks.
    juce::SharedResourcePointer<AppHooks> appHooks;
    StereoLoudnessLogo logo;
    HeightAdaptiveCard card;
    Label description;
    QLNFooter footer{true};
};

} // namespace QLN::Audio
