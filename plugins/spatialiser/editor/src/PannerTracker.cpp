/*
 * Draws and handles one numbered puck, shown as a circle or as a resizable rectangle, and keeps it
 * in step with an optional linked partner. The float centre is the reference for its position: a
 * change of size ends in resized(), which puts the component back around that centre. A change of
 * form runs as two short animations, paced by the timer. Grab state and size are passed on to the
 * link, and each exchange stops once both trackers agree.
 */
#include "editor/PannerTracker.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace QLN
{
PannerTracker::PannerPositioner::PannerPositioner(PannerTracker& t)
    : juce::Component::Positioner(t), tracker(t)
{
}

void PannerTracker::PannerPositioner::applyNewBounds(const juce::Rectangle<int>& r)
{
    // Only the size of r is used, so a resize grows evenly about the centre: with centre (100,
    // 80), a 60 by 40 request lands at (70, 60).
    tracker.setBounds((int)tracker.centre.x - r.getWidth() / 2, (int)tracker.centre.y - r.getHeight() / 2,
                      r.getWidth(), r.getHeight());
}

PannerTracker::PannerTracker(int index_) : index(index_)
{
    colour = Palette::seriesColours[(size_t)juce::jlimit(0, (int)Palette::seriesColours.size() - 1, index)];
    constrainer.setSizeLimits(15, 15, 300, 200);
    addChildComponent(border);
    setPositioner(new PannerPositioner(*this));
}

PannerTracker::~PannerTracker()
{
    stopTimer();
    animator.cancelAllAnimations(false);
}

void PannerTracker::setCentre(int x, int y)
{
    centre = {(float)x, (float)y};
    rect.setX((int)(x - rect.getWidth() / 2));
    rect.setY((int)(y - rect.getHeight() / 2));
    // A move alone doesn't trigger resized(), so it is called here to apply the new centre.
    resized();
}

void PannerTracker::setSelected(bool shouldBeSelected)
{
    selected = shouldBeSelected;
    repaint();
}

void PannerTracker::setDirectional(bool shouldBeDirectional)
{
    directional = shouldBeDirectional;
}

void PannerTracker::setRectSize(int width, int height)
{
    rect.setWidth((int)(width * sizeScale));
    rect.setHeight((int)(height * sizeScale));
    setSize(rect.getWidth(), rect.getHeight());
    if (link != nullptr)
        link->setSize(rect.getWidth(), rect.getHeight());
}

void PannerTracker::setFromRectangle(juce::Rectangle<int> r)
{
    // The centre comes first because setRectSize() can trigger resized(), which positions the
    // tracker from it.
    centre = {r.getX() + r.getWidth() * 0.5f, r.getY() + r.getHeight() * 0.5f};
    setRectSize(r.getWidth(), r.getHeight());
}

void PannerTracker::setRectMode(bool target)
{
    // A request made during the shrinking phase is dropped, so a caller that wants another form
    // has to ask again.
    if (target == rectMode || transitionPending)
        return;
    transitionPending = true;
    animator.animateComponent(this, {(int)(centre.x - 2), (int)(centre.y - 2), 4, 4}, 1.0f, 70, false, 10.0,
                              10.0);
    startTimer(10);
}

void PannerTracker::timerCallback()
{
    if (animator.isAnimating(this))
        return;
    if (transitionPending)
    {
        transitionPending = false;
        // The mode flips while the tracker is at its smallest; it then grows to the remembered
        // rectangle or to a 20 by 20 circle.
        rectMode = !rectMode;
        const auto target =
            rectMode ? rect : juce::Rectangle<int>((int)(centre.x - 10), (int)(centre.y - 10), 20, 20);
        animator.animateComponent(this, target, 1.0f, 70, false, 1.0, 1.0);
        return;
    }
    // The animation's last step set the bounds while it still counted as running: lay out once more now, so
    // that a rectangle gets its resize border and remembers its size.
    stopTimer();
    resized();
}

void PannerTracker::setCursors(const juce::MouseCursor& cursor)
{
    setMouseCursor(cursor);
    if (auto* parent = getParentComponent())
        parent->setMouseCursor(cursor);
}

void PannerTracker::setGrabbed(bool value)
{
    // Two trackers linked to each other form a ring, so the walk ends at the first one that
    // already holds the value: from A it sets A, then B, and stops back at A.
    for (PannerTracker* t = this; t != nullptr && t->grabbed != value; t = t->link)
    {
        t->grabbed = value;
        t->setCursors(value ? juce::MouseCursor::NoCursor : juce::MouseCursor::NormalCursor);
    }
}

void PannerTracker::mouseDown(const juce::MouseEvent&)
{
    toFront(true);
}

void PannerTracker::mouseDrag(const juce::MouseEvent& e)
{
    // Jitter up to this distance doesn't grab, so mouseUp() can still treat the press as a click.
    if (!grabbed && e.getDistanceFromDragStart() > 10)
    {
        grabbed = true;
        setCursors(juce::MouseCursor::NoCursor);
        if (link != nullptr)
            link->setGrabbed(true);
    }
}

void PannerTracker::mouseUp(const juce::MouseEvent&)
{
    if (interactionMode != 1)
        return;
    if (!grabbed)
    {
        // A click without a long drag picks the tracker up; it follows the mouse until the next click.
        grabbed = true;
        setCursors(juce::MouseCursor::NoCursor);
        if (link != nullptr)
            link->setGrabbed(true);
        return;
    }
    grabbed = false;
    setCursors(juce::MouseCursor::NormalCursor);
    if (link != nullptr)
        link->setGrabbed(false);
    // Runs last, so the callback finds both trackers already released.
    onRelease(*this);
}

void PannerTracker::mouseMove(const juce::MouseEvent&)
{
    if (interactionMode == 1 && grabbed)
        setCursors(juce::MouseCursor::NoCursor);
    else
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
}

void PannerTracker::resized()
{
    setCentrePosition((int)centre.x, (int)centre.y);
    const bool animating = animator.isAnimating(this);
    // During an animation the bounds are only passing sizes; storing them in rect would lose the
    // size to grow back to.
    if (rectMode && !animating)
    {
        rect = {(int)(centre.x - getWidth() / 2), (int)(centre.y - getHeight() / 2), getWidth(), getHeight()};
        border.setVisible(true);
        border.setBounds(getLocalBounds());
    }
    else
        border.setVisible(false);
    // The link's resized() makes the same call back, which ends there because setSize() with an
    // unchanged size doesn't trigger resized().
    if (link != nullptr && !animating)
        link->setSize(getWidth(), getHeight());
}

void PannerTracker::paint(juce::Graphics& g)
{
    if (rectMode)
        paintRectangle(g);
    else
        paintCircle(g);
}

void PannerTracker::paintCircle(juce::Graphics& g)
{
    g.setColour(colour);
    const auto r = getLocalBounds().toFloat().reduced(1.0f);
    if (grabbed)
    {
        // Each repaint grows the circle by two pixels, so 20 goes up to 32; after release the
        // branch further down brings it back to 20. r was measured before the change, so this
        // frame still draws the old size.
        if (getWidth() < 31)
        {
            setSize(getWidth() + 2, getHeight() + 2);
            repaint();
        }
        const float cx = r.getCentreX(), cy = r.getCentreY();
        juce::Path ticks;
        ticks.startNewSubPath(r.getX(), cy);
        ticks.lineTo(r.getX() + 6.0f, cy);
        ticks.startNewSubPath(r.getRight(), cy);
        ticks.lineTo(r.getRight() - 6.0f, cy);
        ticks.startNewSubPath(cx, r.getY());
        ticks.lineTo(cx, r.getY() + 6.0f);
        ticks.startNewSubPath(cx, r.getBottom());
        ticks.lineTo(cx, r.getBottom() - 6.0f);
        g.strokePath(ticks, juce::PathStrokeType(0.5f));
        g.drawEllipse(r, 2.0f);
        return;
    }
    if (getWidth() > 21)
    {
        setSize(getWidth() - 2, getHeight() - 2);
        repaint();
    }
    // A selected partner counts too, so that both trackers of a pair are drawn filled.
    if (selected || (link != nullptr && link->selected))
    {
        g.fillEllipse(r);
        g.setColour(juce::Colours::black);
    }
    else
        g.drawEllipse(r, 1.0f);
    drawNumber(g, r);
}

void PannerTracker::drawNumber(juce::Graphics& g, juce::Rectangle<float> area)
{
    // The text depends only on index, so the glyphs are laid out again only when the area changes.
    if (area != numberArea)
    {
        numberGlyphs.clear();
        numberGlyphs.addCurtailedLineOfText(juce::Font(arialFamily, 13.0f, juce::Font::plain),
                                            juce::String(index + 1), 0.0f, 0.0f, area.getWidth(), true);
        numberGlyphs.justifyGlyphs(0, numberGlyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(),
                                   area.getHeight(), juce::Justification::centred);
        numberArea = area;
    }
    numberGlyphs.draw(g);
}

void PannerTracker::paintRectangle(juce::Graphics& g)
{
    // The border is a child with its own mouse state, so it has to be asked separately to
    // highlight a rectangle being resized.
    const bool highlighted = grabbed || isMouseButtonDown() || border.isMouseButtonDown();
    const float factor = highlighted ? 1.3f : 1.0f;
    const auto r = getLocalBounds().toFloat().reduced(1.0f);
    g.setColour(colour.withAlpha(0.4f).withMultipliedBrightness(factor));
    g.fillRect(r);
    g.setColour(colour.withMultipliedBrightness(factor));
    g.drawRect(r, 1.0f);
    const float w = (float)getWidth(), h = (float)getHeight();
    if (highlighted)
    {
        g.fillRect(0.0f, 0.0f, 5.0f, 5.0f);
        g.fillRect(w - 5.0f, 0.0f, 5.0f, 5.0f);
        g.fillRect(0.0f, h - 5.0f, 5.0f, 5.0f);
        g.fillRect(w - 5.0f, h - 5.0f, 5.0f, 5.0f);
        g.fillEllipse(w / 2 - 1.5f, h / 2 - 1.5f, 3.0f, 3.0f);
    }
    else
        drawNumber(g, getLocalBounds().toFloat());
}
} // namespace QLN
