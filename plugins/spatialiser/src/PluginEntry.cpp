// The entry point JUCE's VST3 wrapper calls to make the plug-in's processor, handing it the editor library's
// editor; the process's video renderer shows the editor library's breakout view and window.

#include "editor/BreakoutWindow.h"
#include "plugincommon/PluginCrashReport.h"
#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    QLN::PluginCrashReport::install(QLN::PluginCrashReport::spatialiserModule);
    QLN::installBreakoutFactories();
    return new QLN::Audio::QLNSpatialiser(&QLN::UI::createSpatialiserEditor);
}
