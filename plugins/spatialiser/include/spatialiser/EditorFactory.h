#pragma once

// The spatialiser's own editor, made by the editor library (plugins/spatialiser/editor), which builds on the
// processor. The processor does not call it: the bundle's entry point hands it to the processor as its
// editor factory, and a processor without one shows JUCE's generic editor.

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{
class QLNSpatialiser;
}

namespace QLN::UI
{
// Defined by the editor library; a new editor for the processor.
juce::AudioProcessorEditor* createSpatialiserEditor(QLN::Audio::QLNSpatialiser& processor);
} // namespace QLN::UI
