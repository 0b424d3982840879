#pragma once

// The top-down view of the horizontal plane around the listener: the map with its grid and range rings, the
// listener's head mark, and a puck per source whose drag writes the source's azimuth and distance.

#include "editor/PannerUI.h"

namespace QLN
{
// The frame every panner draws: the accent colour all round while the panner (or a child) has the keyboard
// focus; otherwise a dark frame with an accent line along the top.
void drawPannerBorder(juce::Graphics& g, juce::Component& panner);

class Panner2d : public PannerUI
{
  public:
    explicit Panner2d(SpatialiserViewModel* model);

    juce::Point<float> aedToPoint(const Aed& aed) override;
    Aed pointToAed(juce::Point<float> p) override;
    bool controlsAzimuth() override { return true; }
    bool controlsElevation() override { return false; }
    bool controlsDistance() override { return true; }
    juce::String formatPuckLabel(const Aed& aed) override;
    void onRefresh() override;

    void setListenerHeading(float radians);
    float getListenerHeading() const { return listenerHeading; }
    void zoomIn();
    void zoomOut();
    void setSourceDirectional(int sourceIndex, bool directional);
    // Width of the map in metres: the model's, or 10 without one.
    float getMapSize() const;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType) override { repaint(); }
    void focusLost(FocusChangeType) override { repaint(); }

  private:
    // The map without the listener: background, grid, rings, their labels and the border; kept in an image
    // until its size, scale, map size, grid flag, focus or accent colour change.
    void paintMap(juce::Graphics& g);
    struct MapKey
    {
        int width = 0, height = 0;
        float scale = 0.0f, mapSize = 0.0f;
        bool grid = false, focused = false;
        juce::uint32 accent = 0;
        bool operator==(const MapKey& o) const
        {
            return width == o.width && height == o.height && scale == o.scale && mapSize == o.mapSize &&
                   grid == o.grid && focused == o.focused && accent == o.accent;
        }
    };
    MapKey mapKey(float scale);

    float listenerHeading = 0.0f;
    juce::Image mapImage;
    MapKey mapImageKey;
    float shownMapSize = -1.0f;
};
} // namespace QLN
