#pragma once

// The content of the breakout window: a header with the projection selector ("360 View", "Global
// Equirect") and the head-tracking source selector, the breakout player framed by an accent line, a button
// that closes the window and a vertical toolbar (opacity, grid, headset playback). The process's video
// renderer makes the one view of the process and keeps it while the window comes and goes; the view owns
// the browser of OSC orientation sources that fills the head-tracking selector.
//
// The view remembers its last size in each projection and writes both, with the projection, into the
// plug-in state. It is never smaller than 650 x 300, and the equirectangular projection keeps a 2:1 shape.

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/BreakoutPlayer.h"
#include "ui/app/AppHooks.h"
#include "ui/look/Logos.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/Slider.h"
#include "video/SharedGlRenderer.h"

namespace QLN
{
class LookAndFeel;
class OscServiceBrowser;

class BreakoutView : public juce::Component,
                     public ComboBox::Listener,
                     public juce::Button::Listener,
                     public Slider::Listener,
                     public SharedGlRenderer::BreakoutContent
{
  public:
    // The logo and the two selectors; draws nothing itself.
    class Header : public juce::Component
    {
      public:
        Header();
        void paint(juce::Graphics&) override {}
        void resized() override;

        SpatialiserLogo logo;
        ComboBox viewCombo;
        ComboBox headTrackingCombo;
    };

    static constexpr int kMinWidth = 650;
    static constexpr int kMinHeight = 300;

    BreakoutView();
    ~BreakoutView() override;

    BreakoutPlayer& getPlayer() { return player; }
    int getProjection() const { return projection; }

    // The close button's action (the renderer hides the window with it).
    void setOnClose(std::function<void()> onClose) override;
    // 1 "360 View", 2 "Global Equirect"; anything else shows black. Takes that projection's last size.
    void setProjection(int p);

    void saveState(juce::XmlElement& element) override;
    void restoreState(const juce::XmlElement& element) override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // Seen for every press of the process: closes the opacity popup when the press lies outside it.
    void mouseDown(const juce::MouseEvent& e) override;

    void comboBoxChanged(ComboBox* combo, int selectedItemIndex, juce::String itemText) override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(Slider* slider) override;

    // For the tests and the window.
    Header& getHeader() { return header; }
    ToolbarButton& getCloseButton() { return closeButton; }
    ToolbarButton& getOpacityButton() { return opacityButton; }
    ToolbarButton& getGridButton() { return gridButton; }
    ToolbarButton& getHeadsetButton() { return headsetButton; }
    ToolbarButton& getLoudnessButton() { return loudnessButton; }
    OscServiceBrowser* getServiceBrowser() { return serviceBrowser.get(); }
    juce::Point<int> getSphericalSize() const { return sphericalSize; }
    juce::Point<int> getEquiSize() const { return equiSize; }

  private:
    const juce::Identifier windowXKey{"windowX"}, windowYKey{"windowY"}, equiWidthKey{"EquiWidth"},
        equiHeightKey{"EquiHeight"}, sphericalWidthKey{"SphericalWidth"},
        sphericalHeightKey{"SphericalHeight"}, windowVisibleKey{"windowVisible"}, windowProjKey{"windowProj"};
    juce::SharedResourcePointer<AppHooks> appHooks;
    // The view's own look; it outlives every child that draws with it.
    std::unique_ptr<LookAndFeel> lookAndFeel;
    const int border = 1;
    Header header;
    BreakoutPlayer player;
    int projection = 1;
    VerticalToolbar toolbar;
    ToolbarButton closeButton{{}}, headsetButton{{}}, loudnessButton{{}}, gridButton{{}}, opacityButton{{}};
    std::function<void()> onClose = [] {};
    juce::Point<int> sphericalSize, equiSize;
    // Last: stopped (with its browse thread) before the selector and anything its replies touch go.
    std::unique_ptr<OscServiceBrowser> serviceBrowser;
};
} // namespace QLN
