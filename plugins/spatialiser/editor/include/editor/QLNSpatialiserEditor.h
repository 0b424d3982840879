#pragma once

// The spatialiser plug-in's editor: one scrolling view with the "Input" chooser, a tab per source over the
// sources' pages, the panner view, the loaded video's name with its unload button, the instance name (in
// REAPER), the button that shows the breakout window, the logo and the footer. The 940 x 903 view scrolls
// when the monitor is smaller; a 50 ms timer keeps it in step with the processor, the listener's yaw and
// the monitor, and the process's video renderer tells it when its video or window changed.

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/InputCombo.h"
#include "editor/PannerView.h"
#include "editor/ProcessorViewModel.h"
#include "editor/SourceTab.h"
#include "pluginshell/PluginShellClient.h"
#include "ui/app/AppHooks.h"
#include "ui/look/Logos.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Footer.h"
#include "ui/widgets/Label.h"

namespace QLN
{
class SharedGlRenderer;
}

namespace QLN::UI
{
class QLNSpatialiserEditor : public juce::AudioProcessorEditor,
                             private juce::Timer,
                             public juce::ChangeListener
{
  public:
    explicit QLNSpatialiserEditor(Audio::QLNSpatialiser& processor);
    ~QLNSpatialiserEditor() override;

    /** The content the editor scrolls. */
    class SpatialiserView : public juce::Component,
                            public ComboBox::Listener,
                            public juce::Button::Listener,
                            public juce::Label::Listener,
                            public juce::ChangeListener
    {
      public:
        explicit SpatialiserView(Audio::QLNSpatialiser& processor);
        ~SpatialiserView() override;

        /** The loaded video's file name with a button that unloads it from the process's renderer. */
        class VideoLoader : public juce::Component, public juce::Button::Listener
        {
          public:
            VideoLoader();
            ~VideoLoader() override;
            void paint(juce::Graphics& g) override;
            void resized() override;
            void buttonClicked(juce::Button* b) override;

            ActionTextButton unloadButton;
        };

        void resized() override;
        void paint(juce::Graphics& g) override;
        void paintOverChildren(juce::Graphics& g) override;
        void comboBoxPopupOpened(ComboBox* c) override;
        void comboBoxPopupClosed(ComboBox* c) override;
        void buttonClicked(juce::Button* b) override;
        void labelTextChanged(juce::Label* l) override;
        void changeListenerCallback(juce::ChangeBroadcaster* source) override;

        /** Whether the editor runs in REAPER, where the instance name can be edited. */
        static bool hostIsReaper();
        /** The host program's path names REAPER (JUCE's host detection knows it only on Windows and macOS).
         */
        static bool isReaperPath(const juce::String& hostPath);

        Audio::QLNSpatialiser* processor;
        // The processor as the source pages and the panners see it.
        ProcessorViewModel model;
        InputCombo inputCombo;
        VideoLoader videoLoader;
        SourceTab sourceTab;
        PannerView pannerView;
        bool popupOpen = false;
        // Reads the listener's yaw from the process's plug-in shell.
        PluginShellClient shellClient;
        std::shared_ptr<SharedGlRenderer> videoRenderer;
        SpatialiserLogo logo;
        QLNFooter footer{true};
        ToolbarButton breakoutButton{juce::String()};
        Label nameLabel;
        Label instanceNameLabel;
    };

    static constexpr int viewWidth = 940, viewHeight = 903, scrollBarThickness = 15;

    /** The editor's size for a view on a monitor's usable area: the view and the vertical scroll bar, at
        most 80 % of the monitor's width and 90 % of its height. An area without a size limits nothing. */
    static juce::Rectangle<int> sizeFor(juce::Rectangle<int> viewBounds, juce::Rectangle<int> monitor);

    InputCombo& getInputCombo() { return view.inputCombo; }
    SourceTab& getSourceTab() { return view.sourceTab; }
    PannerView& getPannerView() { return view.pannerView; }
    Panner2d& getPanner2d() { return view.pannerView.getPanner2d(); }
    Panner3d& getPanner3d() { return view.pannerView.getPanner3d(); }
    /** The page of the current source tab. */
    SourceView& getSourceView();
    SpatialiserView& getView() { return view; }
    juce::Viewport& getViewport() { return viewport; }
    /** One tick's updates: the source pages, the listener's yaw and the panners take the current state. */
    void updateFromProcessor();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    int getControlParameterIndex(juce::Component& c) override;
    bool keyPressed(const juce::KeyPress& key) override;

  protected:
    /** The usable area of the monitor that holds the editor. */
    virtual juce::Rectangle<int> readMonitorArea();

  private:
    void timerCallback() override;
    void setUpScrollBars();

    juce::SharedResourcePointer<AppHooks> appHooks;
    std::shared_ptr<SharedGlRenderer> videoRenderer;
    juce::Viewport viewport;
    Audio::QLNSpatialiser* processor;
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;
    juce::Rectangle<int> monitorArea;
    SpatialiserView view;
};
} // namespace QLN::UI
