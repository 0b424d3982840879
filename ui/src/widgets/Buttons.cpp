/*
 * Draws the buttons of the interface and stacks them in a vertical toolbar. ShapeButton adds
 * disabled and toggled colours, a background and edge lines to JUCE's shape button by choosing the
 * base class's colours at each paint. ToolbarButton builds on it with a second shape for the
 * toggled state and takes its toggled colour from the look and feel. The toolbar makes its
 * children square and as wide as itself, and uses the same accent colour for its top line.
 */
#include "ui/widgets/Buttons.h"

#include "ui/constants/Palette.h"
#include "ui/widgets/Cards.h"

namespace QLN
{
// The white colours given to the base class are placeholders; paintButton replaces them before the
// base class draws.
ShapeButton::ShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colours::white, juce::Colours::white, juce::Colours::white),
      background(Palette::cardBackground), normal(juce::Colours::transparentBlack),
      over(juce::Colours::transparentBlack), down(juce::Colours::transparentBlack),
      disabled(juce::Colours::transparentBlack), toggledOn(juce::Colours::transparentBlack)
{
    // The button is drawn from a cached image, so the setters must call repaint() for a change to
    // show.
    setBufferedToImage(true);
}

void ShapeButton::setColours(juce::Colour n, juce::Colour o, juce::Colour d, juce::Colour dis,
                             juce::Colour on, juce::Colour back)
{
    normal = n;
    over = o;
    down = d;
    disabled = dis;
    toggledOn = on;
    background = back;
    repaint();
}

void ShapeButton::setEdgeLines(bool right, bool left)
{
    rightEdgeLine = right;
    leftEdgeLine = left;
    repaint();
}

void ShapeButton::paintButton(juce::Graphics& g, bool isOver, bool isDown)
{
    const bool on = getToggleState();
    // Disabled wins over toggled, and toggled wins over the normal colour.
    juce::Colour shapeNormal = on ? toggledOn : normal;
    if (!isEnabled())
        shapeNormal = disabled;
    // The base class knows three colours and no disabled or toggled state, so the choice is made
    // again on each paint. While toggled on, hovering keeps the toggled colour.
    juce::ShapeButton::setColours(shapeNormal, on ? toggledOn : over, down);

    auto back = background;
    // A fully transparent background stays transparent; contrasting() would lay a faint tint over
    // it.
    if (back.getAlpha() != 0)
    {
        if (isDown)
            back = back.contrasting(0.02f);
        else if (isOver || on)
            back = back.contrasting(0.05f);
    }
    g.fillAll(back);

    const int w = getWidth();
    const int h = getHeight();
    g.setColour(Palette::iconGrey);
    if (leftEdgeLine)
        g.fillRect(0, 4, 2, h - 8);
    if (rightEdgeLine)
        g.fillRect(w - 2, 4, 2, h - 8);

    juce::ShapeButton::paintButton(g, isOver, isDown);
}

ToolbarButton::ToolbarButton(const juce::String& name) : ShapeButton(name)
{
    // The initial colours come from the same code that later reacts to a change of look and feel.
    lookAndFeelChanged();
}

void ToolbarButton::setShapes(const juce::Path& n, const juce::Path& t)
{
    normalShape = n;
    toggledShape = t;
    // The shapes are copied into the same members, so their addresses do not change. Without this
    // reset paintButton would take the new shape for the one already shown.
    shownShape = nullptr;
    repaint();
}

void ToolbarButton::setToggleable(bool toggleable)
{
    setClickingTogglesState(toggleable);
}

void ToolbarButton::resized()
{
    // The border follows the width alone: at 40 pixels it is 12 on each side, which leaves 16 for
    // the shape.
    const int border = (int)(0.3 * getWidth());
    setBorderSize(juce::BorderSize<int>(border));
}

void ToolbarButton::paintButton(juce::Graphics& g, bool isOver, bool isDown)
{
    const juce::Path* shape = getClickingTogglesState() && getToggleState() ? &toggledShape : &normalShape;
    // setShape repaints, so it is only called when the shape changes.
    if (shape != shownShape)
    {
        shownShape = shape;
        // The button keeps its size, and the shape is scaled in proportion without a drop shadow.
        setShape(*shape, false, true, false);
    }
    ShapeButton::paintButton(g, isOver, isDown);
}

void ToolbarButton::lookAndFeelChanged()
{
    // This overwrites the five shape colours given to setColours earlier, but leaves the
    // background as it was.
    normal = over = down = juce::Colours::white;
    disabled = Palette::iconGrey;
    toggledOn = accentColourOf(*this, Palette::accentBlue);
    repaint();
}

CancelButton::CancelButton(const juce::String& name) : juce::Button(name)
{
    setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    setSize(400, 400);
}

void CancelButton::paintButton(juce::Graphics& g, bool isOver, bool)
{
    g.fillAll(findColour(juce::TextButton::buttonColourId));
    const auto bounds = getLocalBounds().toFloat();
    // Sizes derive from the height: at 400 the circle is 200 across and the cross spans 80, both
    // centred in the button.
    const float diameter = (float)getHeight() / 2.0f;
    const auto circle = juce::Rectangle<float>(diameter, diameter).withCentre(bounds.getCentre());
    const juce::Colour fill(57, 57, 57);
    g.setColour(isOver ? fill.brighter(0.08f) : fill);
    g.fillEllipse(circle);

    const auto cross =
        juce::Rectangle<float>(0.4f * diameter, 0.4f * diameter).withCentre(bounds.getCentre());
    g.setColour(juce::Colour(220, 220, 220));
    g.drawLine(cross.getX(), cross.getY(), cross.getRight(), cross.getBottom(), 1.0f);
    g.drawLine(cross.getRight(), cross.getY(), cross.getX(), cross.getBottom(), 1.0f);
}

ActionTextButton::ActionTextButton() : juce::TextButton(juce::String())
{
    setColour(juce::TextButton::buttonColourId, Palette::actionBlue);
    setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    // Marking both sides as connected makes the look and feel draw square corners.
    setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
}

void ActionTextButton::setOutline(bool shown, juce::Colour colour)
{
    outline = shown;
    outlineColour = colour;
    repaint();
}

VerticalToolbar::VerticalToolbar() : accent(Palette::accentBlue) {}

// The buttons are added as children but stay owned by the caller. They are stacked in the order
// given, and a second call adds to those already there.
void VerticalToolbar::setButtons(std::vector<juce::Component*> buttons)
{
    for (auto* b : buttons)
        addAndMakeVisible(b);
    resized();
}

void VerticalToolbar::resized()
{
    const int side = getWidth();
    int y = 2;
    // Each square is followed by a gap of 2: with a width of 40 the buttons start at 2, 44 and 86.
    for (auto* child : getChildren())
    {
        child->setBounds(0, y, side, side);
        y += side + 2;
    }
}

void VerticalToolbar::paint(juce::Graphics& g)
{
    g.fillAll(Palette::cardBackground);
    paintAccentLine(g, getWidth(), accent);
}

void VerticalToolbar::lookAndFeelChanged()
{
    // The current accent is the fallback, so a look and feel without that colour leaves it
    // unchanged.
    accent = accentColourOf(*this, accent);
    repaint();
}
} // namespace QLN
