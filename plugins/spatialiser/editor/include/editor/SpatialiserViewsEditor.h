#pragma once

// The spatialiser plug-in's editor as far as the source views go: the 2D and 3D panners, a tab per source
// and the selected source's page, kept in step with the processor by a 50 ms timer.

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/Panner2d.h"
#include "editor/Panner3d.h"
#include "editor/ProcessorViewModel.h"
#include "editor/SourceView.h"
#include "ui/look/LookAndFeel.h"

namespace QLN::UI
{
class SpatialiserViewsEditor : public juce::AudioProcessorEditor,
                               private juce::Timer,
                               private juce::ChangeListener
{
  public:
    explicit SpatialiserViewsEditor(Audio::QLNSpatialiser& processor);
    ~SpatialiserViewsEditor() override;

    Panner2d& getPanner2d() { return panner2d; }
    Panner3d& getPanner3d() { return panner3d; }
    SourceView& getSourceView() { return sourceView; }
    juce::TabbedButtonBar& getSourceTabs() { return tabs; }
    // One tick of the editor's timer: the views take the processor's state.
    void updateFromProcessor();

    void paint(juce::Graphics& g) override;
    void resized() override;

  private:
    void timerCallback() override { updateFromProcessor(); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::SharedResourcePointer<LookAndFeel> lookAndFeel;
    ProcessorViewModel model;
    Panner2d panner2d{&model};
    Panner3d panner3d{&model};
    juce::TabbedButtonBar tabs{juce::TabbedButtonBar::TabsAtTop};
    SourceView sourceView;
    int boundSource = -1;
};
} // namespace QLN::UI
