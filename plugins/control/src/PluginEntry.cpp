// The entry point JUCE's VST3 wrapper calls to make the plug-in's processor: the live control plug-in, or a
// placeholder when the process has one already.

#include "ControlPlugin.h"
#include "plugincommon/Noop.h"
#include "plugincommon/SingleInstance.h"
#include "ui/look/Logos.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    using namespace QLN::Audio;
    return createSingleInstance<ControlPlugin, Noop<QLN::ControlLogo>>(ControlPlugin::instancePointer);
}
