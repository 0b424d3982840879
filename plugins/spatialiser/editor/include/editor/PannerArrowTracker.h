#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
class PannerTracker;

// Draws a directional source's arrow tip and coverage wedge over its puck. A large transparent overlay placed
// at (1, 1) in the panner; it takes no mouse clicks.
class PannerArrowTracker : public juce::Component, private juce::ComponentListener
{
  public:
    PannerArrowTracker(int index, PannerTracker& puck);
    ~PannerArrowTracker() override;

    void setYawDegrees(float degrees);
    void setCoverageDegrees(float degrees);
    float getYawRadians() const { return yawRadians; }
    float getCoverageDegrees() const { return coverageDegrees; }

    // Repaints where the wedge was and where it is now; the panner calls it when the puck's direction flag
    // changes (moves of the puck are followed without a call).
    void repaintWedge();

    void paint(juce::Graphics& g) override;

  private:
    void componentMovedOrResized(juce::Component&, bool, bool) override { repaintWedge(); }

    juce::Rectangle<int> drawnArea;
    float yawRadians = 0.0f;
    float coverageDegrees = 0.0f;
    PannerTracker* puck;
};
} // namespace QLN
