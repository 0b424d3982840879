/*
 * Connects the pucks on a view with the source parameters of the model, in both directions.
 * refresh() takes the input type, selection and coordinates from the model and arranges the pucks,
 * while mouse movement goes through dragPucks() and puckMoved(), which turn the new centre into
 * coordinates and write them back. Parameter gestures open during the first movement and close in
 * mouseUp(). With wrapAround on, a twin stands in for the part of a puck that crosses the left or
 * right edge. Without a model, values read as zero and nothing is written.
 */
#include "editor/PannerUI.h"

#include "editor/PannerGeometry.h"
#include "editor/SpatialiserViewModel.h"
#include "ui/constants/Palette.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/services/Settings.h"

namespace QLN
{
PannerUI::PannerUI(SpatialiserViewModel* model_, bool addPucksAsChildren) : model(model_)
{
    for (int i = 0; i < maxSources; ++i)
    {
        auto* puck = pucks.add(new PannerTracker(i));
        puck->setBounds(50, 50, 20, 20);
        puck->addMouseListener(this, true);
        if (addPucksAsChildren)
            addChildComponent(puck);
        auto* twin = twins.add(new PannerTracker(i));
        twin->setBounds(50, 50, 20, 20);
        twin->addMouseListener(this, true);
        if (addPucksAsChildren)
            addChildComponent(twin);
        puck->setLink(twin);
        twin->setLink(puck);
        auto* arrow = arrows.add(new PannerArrowTracker(i, *puck));
        arrow->setBounds(1, 1, 1000, 1000);
        // Arrows cover a large area above the pucks, so they must let clicks through.
        arrow->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(arrow);
    }
    // Global listening keeps events coming when the pointer is outside this view. One event can
    // then arrive here more than once, so the handlers have to tolerate repeats.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    setWantsKeyboardFocus(true);
    accentColour = findColour(accentColourId);
}

PannerUI::~PannerUI()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    // Each arrow was built with a reference to its puck, so the arrows go first.
    arrows.clear();
    twins.clear();
    pucks.clear();
}

AudioParameter* PannerUI::sourceParameter(int source, int position) const
{
    return model != nullptr ? model->getSourceParameter(source, position) : nullptr;
}

float PannerUI::sourceValue(int source, int position) const
{
    auto* p = sourceParameter(source, position);
    return p != nullptr ? (float)p->getDenormalisedValue() : 0.0f;
}

void PannerUI::refresh()
{
    onRefresh();
    if (model == nullptr)
        return;
    updateVisiblePucks(model->getInputType());
    setSelectedSource(model->selectedSource().load());
    updatePucksFromParameters();
}

void PannerUI::updateVisiblePucks(int inputType)
{
    const int count = visibleSourceCount(inputType);
    for (int i = 0; i < maxSources; ++i)
    {
        if (i < count)
        {
            // Repeating this on each refresh costs little: setRectMode() ignores a mode already
            // reached, and a request dropped in mid-transition is made again here.
            pucks[i]->setRectMode(rectMode[(size_t)i] != 0);
            pucks[i]->setVisible(true);
            twins[i]->setRectMode(rectMode[(size_t)i] != 0);
            arrows[i]->setVisible(true);
        }
        else
        {
            pucks[i]->setVisible(false);
            arrows[i]->setVisible(false);
        }
    }
}

void PannerUI::setSelectedSource(int source)
{
    // setSelected() repaints, so it is called only on a change. A source that matches no index
    // deselects every puck.
    for (auto* puck : pucks)
        if (puck->isSelected() != (source == puck->getIndex()))
            puck->setSelected(source == puck->getIndex());
}

void PannerUI::updatePucksFromParameters()
{
    if (model == nullptr)
        return;
    for (int i = 0; i < maxSources; ++i)
    {
        const Aed aed{sourceValue(i, SourceParameters::azimuth), sourceValue(i, SourceParameters::elevation),
                      sourceValue(i, SourceParameters::distance)};
        const auto p = aedToPoint(aed);
        // Moving a component costs a round trip to the window system: pucks already in place stay.
        const juce::Point<float> centre((float)(int)p.x, (float)(int)p.y);
        // Both sides are whole pixels: a target of (120.7, 80.2) becomes (120, 80), just as
        // setCentre() stores it, so an unmoved puck compares equal.
        if (pucks[i]->getCentre() != centre)
            pucks[i]->setCentre((int)p.x, (int)p.y);
        arrows[i]->setYawDegrees(sourceValue(i, SourceParameters::directionalSourceYaw));
        arrows[i]->setCoverageDegrees(sourceValue(i, SourceParameters::directionalCoverageAngle));
    }
}

juce::Array<juce::Component*> PannerUI::getPuckComponents()
{
    juce::Array<juce::Component*> result;
    for (auto* puck : pucks)
        result.add(puck);
    return result;
}

void PannerUI::removePucksFrom(juce::Component& parent)
{
    for (auto* puck : pucks)
        parent.removeChildComponent(puck);
}

void PannerUI::setGridVisible(bool visible)
{
    gridVisible = visible;
    repaint();
}

bool PannerUI::isRectMode(int source) const
{
    return source >= 0 && source < maxSources && rectMode[(size_t)source] != 0;
}

void PannerUI::mouseDown(const juce::MouseEvent& e)
{
    for (auto* puck : pucks)
    {
        if (!puck->isMouseButtonDown())
            continue;
        puck->mouseDown(e);
        // Only the model is told here; the puck's own selected flag follows at the next refresh().
        if (model != nullptr)
            model->selectedSource().store(puck->getIndex());
        puck->repaint();
    }
}

void PannerUI::mouseMove(const juce::MouseEvent& e)
{
    dragPucks(e);
}

void PannerUI::mouseDrag(const juce::MouseEvent& e)
{
    dragPucks(e);
}

void PannerUI::dragPucks(const juce::MouseEvent& e)
{
    for (auto* puck : pucks)
    {
        // A grabbed puck follows the pointer without a pressed button. Dragging a twin works this
        // way too, because the twin passes its grab on to the puck.
        if (!puck->isMouseButtonDown() && !puck->isGrabbed())
            continue;
        puck->toFront(false);
        auto p = e.source.getScreenPosition();
        const auto bounds = getScreenBounds().toFloat();
        const auto confined = PannerGeometry::confinePointer(p, bounds, wrapAround);
        if (confined != p)
        {
            // The real pointer is moved as well, so that the next event continues from the
            // confined place.
            if (auto* source = juce::Desktop::getInstance().getMouseSource(e.source.getIndex()))
                source->setScreenPosition(confined);
            p = confined;
        }
        p -= getScreenPosition().toFloat();
        const auto modifiers = e.source.getCurrentModifiers();
        // Shift locks the vertical position and Ctrl the horizontal one; with both held, Shift
        // wins.
        if (modifiers.isShiftDown())
            p.y = puck->getCentre().y;
        else if (modifiers.isCtrlDown())
            p.x = puck->getCentre().x;
        puck->setCentre((int)p.x, (int)p.y);
        puckMoved(*puck);
        // The flag lets one gesture span the whole movement, however many events it takes.
        if (!puck->isGestureOpen())
        {
            puck->setGestureOpen(true);
            beginPuckGesture(*puck);
        }
    }
}

void PannerUI::mouseUp(const juce::MouseEvent&)
{
    for (auto* puck : pucks)
    {
        // A release anywhere can arrive here, so only pucks with an open gesture react, and a
        // repeated event finds the flag already cleared.
        if (!puck->isGestureOpen())
            continue;
        puck->setGestureOpen(false);
        endPuckGesture(*puck);
        puck->repaint();
    }
}

void PannerUI::puckMoved(PannerTracker& puck)
{
    if (model == nullptr)
        return;
    const auto aed = pointToAed(puck.getCentre());
    puck.setLabel(formatPuckLabel(aed));
    applyAzimuthElevation(puck.getIndex(), aed.azimuth, aed.elevation);
    if (controlsDistance())
        if (auto* p = sourceParameter(puck.getIndex(), SourceParameters::distance))
            p->setDenormalisedValue(aed.distance, false);
}

void PannerUI::applyAzimuthElevation(int source, float azimuth, float elevation)
{
    if (model == nullptr)
        return;
    if (controlsAzimuth())
        if (auto* p = sourceParameter(source, SourceParameters::azimuth))
            p->setDenormalisedValue(azimuth, false);
    if (controlsElevation())
        if (auto* p = sourceParameter(source, SourceParameters::elevation))
            p->setDenormalisedValue(elevation, false);
}

void PannerUI::setGesture(int source, bool open)
{
    if (model == nullptr)
        return;
    // The same conditions guard the value writes, so a gesture covers just the parameters this
    // view controls.
    const std::pair<bool, int> order[] = {{controlsAzimuth(), SourceParameters::azimuth},
                                          {controlsDistance(), SourceParameters::distance},
                                          {controlsElevation(), SourceParameters::elevation}};
    for (const auto& [controlled, position] : order)
        if (controlled)
            if (auto* p = sourceParameter(source, position))
                p->setGesture(open);
}

void PannerUI::beginPuckGesture(PannerTracker& puck)
{
    setGesture(puck.getIndex(), true);
}

void PannerUI::endPuckGesture(PannerTracker& puck)
{
    setGesture(puck.getIndex(), false);
}

void PannerUI::lookAndFeelChanged()
{
    accentColour = findColour(accentColourId);
}

void PannerUI::paintOverChildren(juce::Graphics& g)
{
    PannerTracker* selected = nullptr;
    for (auto* puck : pucks)
    {
        // updateVisiblePucks() shows pucks from index 0 up without gaps, so the first hidden one
        // ends the search.
        if (!puck->isVisible())
            break;
        if (puck->isSelected())
        {
            selected = puck;
            break;
        }
    }
    if (selected == nullptr || !(selected->isGrabbed() || selected->isMouseButtonDown()) ||
        selected->getLabel().isEmpty())
        return;
    const auto b = selected->getBounds().toFloat();
    const float cx = b.getX() + b.getWidth() / 2;
    // For puck bounds of (100, 80, 20, 20) the box spans x 85 to 135 and y 55 to 75, and the
    // bubble's tip is at (110, 80).
    const juce::Rectangle<float> box(cx - 25.0f, b.getY() - 25.0f, 50.0f, 20.0f);
    juce::Path bubble;
    bubble.addBubble(box.reduced(2.0f).getIntersection(getLocalBounds().toFloat()),
                     getLocalBounds().toFloat(), {cx, b.getY()}, 0.0f, 3.0f);
    g.setColour(juce::Colours::white);
    g.fillPath(bubble);
    g.setFont(juce::Font(arialFamily, 12.0f, juce::Font::plain));
    g.setColour(juce::Colours::black);
    g.drawText(selected->getLabel(), box, juce::Justification::centred, true);
}

void PannerUI::childBoundsChanged(juce::Component* child)
{
    if (!wrapAround)
        return;
    // Placing a twin below leads back here for the twin itself; it isn't in pucks, so that call
    // ends at the check.
    const int i = pucks.indexOf(dynamic_cast<PannerTracker*>(child));
    if (i < 0)
        return;
    auto* puck = pucks[i];
    auto* twin = twins[i];
    const int w = puck->getWidth();
    const int x = puck->getX();
    // A puck at least its own width from both sides needs no twin: in a view 400 wide, a puck 20
    // wide hides it for x from 20 to 360.
    if (x >= w && x + w <= getWidth() - w)
    {
        twin->setVisible(false);
        return;
    }
    // The twin sits one view width away: with the puck at x 390 it lies at -10, so its right half
    // shows at the left edge.
    const auto shifted = puck->getBounds().translated(x > getWidth() / 2 ? -getWidth() : getWidth(), 0);
    twin->setVisible(true);
    // The centre has to be set first, since resized() would otherwise pull the twin back to its
    // old one.
    twin->setCentre(shifted.getCentreX(), shifted.getCentreY());
    if (twin->isRectMode())
        twin->setFromRectangle(shifted);
    else
        twin->setBounds(shifted);
}
} // namespace QLN
