#pragma once

// The spatialiser's own editor, when the build has one; the processor falls back to a generic editor.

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
