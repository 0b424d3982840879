/*
 * Draws a top-down map with the listener at its centre, and turns puck positions into directions
 * and back through PannerGeometry. What rarely changes (grid, range rings, labels, border) is
 * painted by paintMap into an image that paint keeps until its MapKey differs; the listener's dot
 * and head mark are drawn over it at each paint that reaches them. The map size and the grid flag
 * live in the model: zoomIn, zoomOut and keyPressed write them there, and onRefresh compares them
 * with what was last shown and asks for a repaint.
 */
#include "editor/Panner2d.h"

#include <cmath>

#include "editor/PannerGeometry.h"
#include "editor/SpatialiserViewModel.h"
#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace QLN
{
namespace
{
const juce::Colour panelColour(38, 38, 38);
const juce::Colour frameColour(26, 25, 26);
// The rings are built once in this unit square and scaled by width / 492 in paintMap, so a panner
// 246 pixels wide draws them at half size.
constexpr float designSize = 492.0f;

// One dashed ring of the 492-unit design square: `count` dashes of `dashDegrees` each, spread evenly, each an
// arc band 1.5 units wide whose outline is stroked.
juce::Path dashedRing(float radius, int count, float dashDegrees)
{
    const juce::Point<float> centre(249.0f, 248.0f);
    const float dash = juce::degreesToRadians(dashDegrees);
    juce::Path bands;
    for (int i = 0; i < count; ++i)
    {
        // Dashes start at equal steps round the circle and the rest of each step is the gap: 58
        // dashes of 2.9 degrees start about 6.2 degrees apart, leaving gaps of about 3.3.
        const float start = juce::MathConstants<float>::twoPi * (float)i / (float)count;
        bands.addCentredArc(centre.x, centre.y, radius + 0.75f, radius + 0.75f, 0.0f, start, start + dash,
                            true);
        // The inner arc runs backwards and continues the same sub-path, so the ends of the two
        // arcs are joined and the outline closes into a band instead of crossing itself.
        bands.addCentredArc(centre.x, centre.y, radius - 0.75f, radius - 0.75f, 0.0f, start + dash, start,
                            false);
        bands.closeSubPath();
    }
    return bands;
}

// The two range rings, already stroked (stroke width 0.2 in design units), so painting only fills them.
const juce::Path& rangeRings()
{
    // Built on the first call and shared by later ones, since flattening and stroking 173 dashes
    // is too much work to repeat for each map image.
    static const juce::Path rings = []
    {
        juce::Path outlines = dashedRing(100.0f, 58, 2.9f);
        outlines.addPath(dashedRing(200.0f, 115, 1.4f));
        juce::Path stroked;
        juce::PathStrokeType(0.2f).createStrokedPath(stroked, outlines);
        return stroked;
    }();
    return rings;
}

// The listener's head mark: a curved wedge 20.65 x 10.59 units, convex side up.
const juce::Path& headWedge()
{
    static const juce::Path wedge = []
    {
        juce::Path curves;
        curves.startNewSubPath(0.0f, 10.59f);
        // A quadratic curve reaches halfway to its control point: the middle of this one lies at y
        // = (10.59 - 10.59) / 2 = 0, which gives the wedge its height of 10.59. The lower curve's
        // middle is at about 6.8, which hollows the underside.
        curves.quadraticTo(10.325f, -10.59f, 20.65f, 10.59f);
        curves.quadraticTo(10.325f, 3.0f, 0.0f, 10.59f);
        curves.closeSubPath();
        // As a polygon, so that its bounds are the drawn shape's and not the curves' control points.
        juce::Path p;
        for (juce::PathFlatteningIterator it(curves, {}, 0.05f); it.next();)
        {
            if (p.isEmpty())
                p.startNewSubPath(it.x1, it.y1);
            p.lineTo(it.x2, it.y2);
        }
        p.closeSubPath();
        return p;
    }();
    return wedge;
}
} // namespace

void drawPannerBorder(juce::Graphics& g, juce::Component& panner)
{
    const auto accent = panner.findColour(accentColourId);
    const auto bounds = panner.getLocalBounds();
    // Focus held by a child counts as well. With focus the accent colour goes all round; without
    // it the frame is dark and only the top row of pixels keeps the accent.
    if (panner.hasKeyboardFocus(true))
    {
        g.setColour(accent);
        g.drawRect(bounds, 1);
        return;
    }
    g.setColour(frameColour);
    g.drawRect(bounds, 1);
    g.setColour(accent);
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, (float)bounds.getWidth(), 1.0f));
}

Panner2d::Panner2d(SpatialiserViewModel* model_) : PannerUI(model_, true)
{
    // The map covers the whole panner: nothing behind it needs painting when a puck moves.
    setOpaque(true);
}

float Panner2d::getMapSize() const
{
    // Without a model the map takes 10, the same value as the smallest size zoomIn allows, so the
    // geometry gets a usable range either way.
    return model != nullptr ? model->getMapSize() : 10.0f;
}

juce::Point<float> Panner2d::aedToPoint(const Aed& aed)
{
    return PannerGeometry::topDownAedToPoint(aed, getMapSize(), (float)getWidth(), (float)getHeight());
}

Aed Panner2d::pointToAed(juce::Point<float> p)
{
    return PannerGeometry::topDownPointToAed(p, getMapSize(), (float)getWidth(), (float)getHeight());
}

juce::String Panner2d::formatPuckLabel(const Aed& aed)
{
    return PannerGeometry::topDownLabel(aed);
}

void Panner2d::onRefresh()
{
    if (model == nullptr)
        return;
    const bool grid = model->panner2dGridVisible().load();
    // Only a change shows: the map is repainted when the grid flag or the map size (a restored state) moved.
    if (grid != gridVisible || getMapSize() != shownMapSize)
    {
        // paintMap and mapKey read this copy, not the model's flag. shownMapSize is left alone
        // here: paint sets it when it rebuilds the image, so a changed size keeps asking for a
        // repaint until it has been drawn.
        gridVisible = grid;
        repaint();
    }
}

void Panner2d::setListenerHeading(float radians)
{
    if (radians == listenerHeading)
        return;
    listenerHeading = radians;
    // Only the middle half in each direction is repainted, because the heading turns nothing but
    // the head mark. It is not part of MapKey either, so the cached map is reused.
    repaint(getLocalBounds().withSizeKeepingCentre(getWidth() / 2, getHeight() / 2));
}

void Panner2d::zoomIn()
{
    if (model == nullptr)
        return;
    // Steps of 10 that stop at 10: a size of 15 becomes 10, and 10 stays as it is. zoomOut stops
    // at 100 in the same way.
    model->setMapSize(juce::jmax(model->getMapSize() - 10.0f, 10.0f));
    repaint();
}

void Panner2d::zoomOut()
{
    if (model == nullptr)
        return;
    model->setMapSize(juce::jmin(model->getMapSize() + 10.0f, 100.0f));
    repaint();
}

void Panner2d::setSourceDirectional(int sourceIndex, bool directional)
{
    if (sourceIndex < 0 || sourceIndex >= maxSources)
        return;
    if (pucks[sourceIndex]->isDirectional() == directional)
        return;
    // The flag is set before repaintWedge, which works out the area to paint from its puck's flag;
    // the other way round the wedge would be painted for the old state.
    pucks[sourceIndex]->setDirectional(directional);
    twins[sourceIndex]->setDirectional(directional);
    arrows[sourceIndex]->repaintWedge();
}

bool Panner2d::keyPressed(const juce::KeyPress& key)
{
    if (model != nullptr && key.getTextDescription() == "G")
    {
        auto& flag = model->panner2dGridVisible();
        bool current = flag.load();
        // A failed exchange loads the flag's present value into current, so the loop tries again
        // with that and flips the flag exactly once, even when another thread writes it in
        // between.
        while (!flag.compare_exchange_weak(current, !current))
        {
        }
    }
    // The key is reported as unused even after the toggle, so it travels on to the parents. The
    // grid on screen follows at the next onRefresh.
    return false;
}

Panner2d::MapKey Panner2d::mapKey(float scale)
{
    // Anything paintMap reads that can change has to be listed here, or paint goes on showing an
    // image made with the old value.
    return {getWidth(),
            getHeight(),
            scale,
            getMapSize(),
            gridVisible,
            hasKeyboardFocus(true),
            accentColour.getARGB()};
}

void Panner2d::paintMap(juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    g.fillAll(panelColour);
    g.setColour(juce::Colours::white.withAlpha(0.39f));
    g.setFont(juce::Font(arialFamily, 10.0f, juce::Font::plain));
    if (gridVisible)
    {
        const float midX = (float)proportionOfWidth(0.5f), midY = (float)proportionOfHeight(0.5f);
        juce::Path lines;
        // Each segment is added as a rectangle one unit wide and strokePath traces its outline, so
        // a grid line appears as two hairlines, like the edges of the ring dashes.
        lines.addLineSegment({0.0f, midY, w, midY}, 1.0f);
        lines.addLineSegment({midX, 0.0f, midX, h}, 1.0f);
        lines.addLineSegment({0.0f, 0.0f, w, h}, 1.0f);
        lines.addLineSegment({0.0f, h, w, 0.0f}, 1.0f);
        g.strokePath(lines, juce::PathStrokeType(0.2f));
        const float rows[] = {0.038f, 0.505f, 0.925f};
        const char* right[] = {"45", "90", "135"};
        const char* left[] = {"-45", "-90", "-135"};
        for (int i = 0; i < 3; ++i)
        {
            const int y = proportionOfHeight(rows[i]);
            g.drawText(juce::String(right[i]) + degreeSign, getWidth() - 30, y, 30, 10,
                       juce::Justification::topRight, true);
            g.drawText(juce::String(left[i]) + degreeSign, 0, y, 30, 10, juce::Justification::topLeft, true);
        }
        const int x = proportionOfWidth(0.51f), bw = proportionOfWidth(0.1f), bh = proportionOfHeight(0.1f);
        g.drawText("0" + degreeSign, x, proportionOfHeight(0.005f), bw, bh, juce::Justification::topLeft,
                   true);
        g.drawText("180" + degreeSign, x, proportionOfHeight(0.97f), bw, bh, juce::Justification::topLeft,
                   true);
    }
    // Both axes are scaled by the width, which keeps the rings round whatever the height is.
    g.fillPath(rangeRings(), juce::AffineTransform::scale(w / designSize, w / designSize));
    const float mapSize = getMapSize();
    const int x = proportionOfWidth(0.51f), bw = proportionOfWidth(0.1f), bh = proportionOfHeight(0.1f);
    // The map size is the full width, so half of it is the range to the edge. With a map size of
    // 10 the outer ring is labelled 10 * 0.5 * 0.8 = 4 and the inner one 2.
    g.drawText(juce::String(mapSize * 0.5f * 0.8f, 0) + " m", x, proportionOfHeight(0.06f), bw, bh,
               juce::Justification::topLeft, true);
    g.drawText(juce::String(mapSize * 0.5f * 0.4f, 0) + " m", x, proportionOfHeight(0.26f), bw, bh,
               juce::Justification::topLeft, true);
    drawPannerBorder(g, *this);
}

void Panner2d::paint(juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto key = mapKey(scale);
    if (!(key == mapImageKey) || !mapImage.isValid())
    {
        const int pw = juce::roundToInt((float)getWidth() * scale),
                  ph = juce::roundToInt((float)getHeight() * scale);
        if (pw > 0 && ph > 0)
        {
            // The image is not cleared first, because paintMap begins by filling all of it. It is
            // sized in physical pixels, so a width of 492 at scale 1.5 gives 738, and the
            // transform below lets paintMap keep using component units.
            mapImage = juce::Image(juce::Image::RGB, pw, ph, false);
            juce::Graphics ig(mapImage);
            ig.addTransform(juce::AffineTransform::scale(scale));
            paintMap(ig);
        }
        mapImageKey = key;
        shownMapSize = getMapSize();
    }
    if (!mapImage.isValid())
        paintMap(g);
    else if (scale == 1.0f)
    {
        // As an image fill, the map is copied rectangle by rectangle of what needs painting.
        g.setFillType(juce::FillType(mapImage, {}));
        g.fillRect(getLocalBounds());
    }
    else
        g.drawImage(mapImage, getLocalBounds().toFloat());

    // The listener and its head mark, when the area being painted reaches them.
    const auto centre = getLocalBounds().toFloat().getCentre();
    // The head box reaches 8.4 + 10.5 = 18.9 above the centre and 10.5 to each side, so its far
    // corners are about 21.6 away. That is less than 25, so this square holds the mark at any
    // heading.
    if (!g.clipRegionIntersects(juce::Rectangle<int>(50, 50).withCentre(centre.toInt())))
        return;
    g.setColour(juce::Colours::white);
    g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(centre));
    const auto headBox =
        juce::Rectangle<float>(21.0f, 21.0f).withCentre(centre.translated(0.0f, -1.2f * 7.0f));
    const auto& wedge = headWedge();
    const auto fit = wedge.getTransformToScaleToFit(headBox, true, juce::Justification::centred);
    // The wedge is first fitted above the dot and then turned about the panner's centre, so it
    // circles the dot and points up at heading 0.
    g.fillPath(wedge, fit.followedBy(juce::AffineTransform::rotation(listenerHeading, centre.x, centre.y)));
}
} // namespace QLN
