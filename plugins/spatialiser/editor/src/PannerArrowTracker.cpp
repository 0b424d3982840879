/*
 * Draws a directional source's wedge around its puck, turned by the yaw and as wide as the
 * coverage angle. The setters act only on a changed value and go through repaintWedge, which
 * limits painting to the wedge's surroundings. The puck has to outlive this object, whose
 * destructor still calls it.
 */
#include "editor/PannerArrowTracker.h"

#include "editor/PannerTracker.h"

namespace QLN
{
PannerArrowTracker::PannerArrowTracker(int, PannerTracker& puck_) : puck(&puck_)
{
    puck->addComponentListener(this);
}

PannerArrowTracker::~PannerArrowTracker()
{
    puck->removeComponentListener(this);
}

void PannerArrowTracker::setYawDegrees(float degrees)
{
    const float radians = degrees * 0.017453292f;
    if (radians != yawRadians)
    {
        yawRadians = radians;
        repaintWedge();
    }
}

void PannerArrowTracker::setCoverageDegrees(float degrees)
{
    if (degrees != coverageDegrees)
    {
        coverageDegrees = degrees;
        repaintWedge();
    }
}

void PannerArrowTracker::repaintWedge()
{
    juce::Rectangle<int> area;
    // The box of 104 holds the outer radius of 50 on each side plus a margin of 2. The area stays
    // empty for a puck that is not directional; drawnArea then still gets repainted once, which
    // erases the old wedge.
    if (puck->isDirectional())
        area =
            juce::Rectangle<int>(104, 104).withCentre(puck->getBounds().getCentre() - juce::Point<int>(1, 1));
    if (area == drawnArea)
    {
        if (!area.isEmpty())
            repaint(area);
        return;
    }
    if (!drawnArea.isEmpty())
        repaint(drawnArea);
    if (!area.isEmpty())
        repaint(area);
    drawnArea = area;
}

void PannerArrowTracker::paint(juce::Graphics& g)
{
    if (!puck->isDirectional())
        return;
    const auto b = puck->getBounds().toFloat();
    // The arrow overlay sits at (1, 1) in the common parent.
    const float a = b.getX() + b.getWidth() / 2 - 1.0f;
    const float c = b.getY() + b.getHeight() / 2 - 1.0f;
    const auto colour = puck->getColour();
    g.setColour(colour.withAlpha(0.7f));
    g.addTransform(juce::AffineTransform::rotation(yawRadians, a, c));
    g.setGradientFill(juce::ColourGradient(colour.withAlpha(0.8f), a, c - 5.0f, colour.withAlpha(0.0f),
                                           a - 25.0f, c - 25.0f, true));
    // Half the coverage in radians, since the wedge opens equally to both sides: 90 degrees gives
    // pi / 4, or 45 degrees each way.
    const float h = coverageDegrees / 360.0f * juce::MathConstants<float>::pi;
    juce::Path wedge;
    wedge.startNewSubPath(a, c);
    wedge.addCentredArc(a, c, 12.0f, 12.0f, 0.0f, h, -h, false);
    wedge.addCentredArc(a, c, 50.0f, 50.0f, 0.0f, -h, h, false);
    wedge.closeSubPath();
    g.fillPath(wedge);
    juce::Path tip;
    tip.addTriangle(a, c - 20.0f, a + 3.0f, c - 15.0f, a - 3.0f, c - 15.0f);
    g.fillPath(tip);
}
} // namespace QLN
