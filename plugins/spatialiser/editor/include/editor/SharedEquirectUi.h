#pragma once

// What the two equirectangular video views share: the opacity popup with its slider, the cached latitude and
// longitude grid drawn over the video, and the darkening of the video that the opacity sets.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Slider.h"

namespace QLN
{
class SharedEquirectUi
{
  public:
    // The popup that holds the opacity slider; brought to the front when clicked.
    class OpacitySliderPopup : public juce::Component
    {
      public:
        OpacitySliderPopup();
        Slider& getSlider() { return slider; }
        void paint(juce::Graphics& g) override;
        void resized() override;
        void mouseDown(const juce::MouseEvent&) override { toFront(true); }

      private:
        Slider slider;
    };

    // The grid overlay of one view: its image (none until the first rebuild), the darkening of the video
    // (0 to 0.7) and whether the grid shows.
    struct EquirectGrid
    {
        juce::Image image;
        float overlayAlpha = 0.7f;
        bool gridShown = true;
    };

    SharedEquirectUi();

    OpacitySliderPopup& getOpacityPopup() { return opacityPopup; }
    Slider& getOpacitySlider() { return opacityPopup.getSlider(); }
    // The popup in the parent's top-right corner, 241 x 44.
    void layoutOpacityPopup(const juce::Component& parent);
    void showOpacityPopup(bool show);

    // Replaces the grid image by one of the given size with the grid drawn into it.
    void rebuildGrid(EquirectGrid& grid, float width, float height);
    void setGridShown(EquirectGrid& grid, bool shown) { grid.gridShown = shown; }
    void paintGrid(const EquirectGrid& grid, juce::Graphics& g);
    // overlayAlpha = the opacity (0 to 100) as a share of its range, times 0.7.
    void setOverlayOpacity(EquirectGrid& grid, float value);
    // The grid: azimuth lines every 45 degrees, elevation lines at 0, +-45 and +-90, with their labels.
    static void drawGrid(juce::Graphics& g, float width, float height);

  private:
    OpacitySliderPopup opacityPopup;
};
} // namespace QLN
