// The entry point JUCE's VST3 wrapper calls to make the plug-in's processor, handing it the editor library's
// editor.

#include "plugincommon/PluginCrashReport.h"
#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    QLN::PluginCrashReport::install(QLN::PluginCrashReport::spatialiserModule);
    return new QLN::Audio::QLNSpatialiser(&QLN::UI::createSpatialiserEditor);
}
