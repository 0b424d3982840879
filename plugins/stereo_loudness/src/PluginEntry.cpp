// The entry point JUCE's VST3 wrapper calls to make the plug-in's processor: the live stereo loudness
// plug-in, or a placeholder when the process has one already.

#include "StereoLoudness.h"
#include "plugincommon/Noop.h"
#include "plugincommon/PluginCrashReport.h"
#include "plugincommon/SingleInstance.h"
#include "ui/look/Logos.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    using namespace QLN::Audio;
    QLN::PluginCrashReport::install(QLN::PluginCrashReport::stereoLoudnessModule);
    return createSingleInstance<StereoLoudness, Noop<QLN::StereoLoudnessLogo>>(
        StereoLoudness::instancePointer);
}
