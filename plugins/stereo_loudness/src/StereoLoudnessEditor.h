#pragma once

#include "ui/Cards.h"
#include "ui/CrashReports.h"
#include "ui/Footer.h"
#include "ui/Label.h"
#include "ui/Logos.h"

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
