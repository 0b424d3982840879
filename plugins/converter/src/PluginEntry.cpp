// The entry point JUCE's VST3 wrapper calls to make the plug-in's processor.

#include "converter/QLNConverter.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QLN::Audio::QLNConverter();
}
