#pragma once

// The spatialiser editor's panning area: the equirectangular video panner with its toolbar (opacity, grid,
// tracking) and the tracker-failure icon on top; below it the 2D panner or, by the 2D/3D button, the 3D
// panner, with the second toolbar (zoom, grid, arrange, 2D/3D, 3D rotation). The buttons' states live in the
// processor, saved with the plug-in, and are pulled back on every update.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Panner2d.h"
#include "editor/Panner3d.h"
#include "editor/PannerEquirect.h"
#include "ui/widgets/Buttons.h"

namespace QLN
{
class ProcessorViewModel;
class SharedGlRenderer;
namespace Audio
{
class QLNSpatialiser;
}

class PannerView : public juce::Component, public juce::Button::Listener, public juce::ChangeListener
{
  public:
    explicit PannerView(ProcessorViewModel* model);
    ~PannerView() override;

    /** The buttons and the panners take the processor's state. Message thread, every 50 ms. */
    void updateFromProcessor();
    void setListenerYaw(float radians);

    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* b) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    Panner2d& getPanner2d() { return panner2d; }
    Panner3d& getPanner3d() { return panner3d; }
    PannerEquirect& getPannerEquirect() { return pannerEquirect; }
    ToolbarButton& getOpacityButton() { return opacityButton; }
    ToolbarButton& getEquirectGridButton() { return equirectGridButton; }
    ToolbarButton& getTrackingButton() { return trackingButton; }
    ToolbarButton& getZoomInButton() { return zoomInButton; }
    ToolbarButton& getZoomOutButton() { return zoomOutButton; }
    ToolbarButton& getPannerGridButton() { return pannerGridButton; }
    ToolbarButton& getArrangeButton() { return arrangeButton; }
    ToolbarButton& getToggle3dButton() { return toggle3dButton; }
    ToolbarButton& getRotateButton() { return rotateButton; }
    juce::DrawableButton& getTrackerFailButton() { return *trackerFailButton; }

  private:
    std::shared_ptr<SharedGlRenderer> renderer;
    Audio::QLNSpatialiser* processor;
    Panner2d panner2d;
    PannerEquirect pannerEquirect;
    Panner3d panner3d;
    VerticalToolbar equirectToolbar, pannerToolbar;
    ToolbarButton opacityButton{"opacity"}, equirectGridButton{"equirectGrid"}, trackingButton{"tracking"},
        zoomInButton{"zoomIn"}, zoomOutButton{"zoomOut"}, pannerGridButton{"pannerGrid"},
        arrangeButton{"arrange"}, toggle3dButton{"toggle3d"}, rotateButton{"rotate"};
    std::unique_ptr<juce::DrawableButton> trackerFailButton;
};
} // namespace QLN
