#pragma once

// The spatialiser plug-in's editor: the "Input" chooser, a tab per source over the sources' pages and the
// panner view, on a 940 x 903 view that scrolls when the monitor is smaller, kept in step with the processor
// by a 50 ms timer.

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/InputCombo.h"
#include "editor/PannerView.h"
#include "editor/ProcessorViewModel.h"
#include "editor/SourceTab.h"
#include "ui/look/Logos.h"
#include "ui/look/LookAndFeel.h"
#include "ui/widgets/Footer.h"

namespace QLN::UI
{
class SpatialiserViewsEditor : public juce::AudioProcessorEditor, private juce::Timer
{
  public:
    explicit SpatialiserViewsEditor(Audio::QLNSpatialiser& processor);
    ~SpatialiserViewsEditor() override;

    /** The view that the editor scrolls. */
    class View : public juce::Component, public ComboBox::Listener
    {
      public:
        View(Audio::QLNSpatialiser& processor, ProcessorViewModel& model);
        ~View() override;
        void resized() override;
        void paintOverChildren(juce::Graphics& g) override;
        void comboBoxPopupOpened(ComboBox* c) override;
        void comboBoxPopupClosed(ComboBox* c) override;

        InputCombo inputCombo;
        SourceTab sourceTab;
        PannerView pannerView;
        bool popupOpen = false;
        SpatialiserLogo logo;
        QLNFooter footer{true};
    };
    static constexpr int viewWidth = 940, viewHeight = 903;

    InputCombo& getInputCombo() { return view.inputCombo; }
    SourceTab& getSourceTab() { return view.sourceTab; }
    PannerView& getPannerView() { return view.pannerView; }
    Panner2d& getPanner2d() { return view.pannerView.getPanner2d(); }
    Panner3d& getPanner3d() { return view.pannerView.getPanner3d(); }
    /** The page of the current source tab. */
    SourceView& getSourceView();
    View& getView() { return view; }
    juce::Viewport& getViewport() { return viewport; }
    // One tick of the editor's timer: the views take the processor's state.
    void updateFromProcessor();

    void paint(juce::Graphics& g) override;
    void resized() override;

  private:
    void timerCallback() override;

    juce::SharedResourcePointer<LookAndFeel> lookAndFeel;
    ProcessorViewModel model;
    juce::Viewport viewport;
    juce::Rectangle<int> monitorArea;
    View view;
};
} // namespace QLN::UI
