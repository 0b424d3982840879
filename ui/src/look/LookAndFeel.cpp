/*
 * Draws the suite's JUCE widgets as flat blocks, thin frames and striped slider tracks. The
 * constructor fills the colour table, and many draw methods read it through findColour on the
 * component, so a single component can override a colour. Sizes and drawing depend on each other:
 * the slider layout makes room for the thumb and the text box, the track is striped up to the
 * thumb position, and the tab metrics make the round tabs possible. The slider's text box is a
 * label of its own kind that paints number and unit separately.
 */
#include "ui/look/LookAndFeel.h"

#include <cmath>

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Slider.h"

namespace QLN
{
namespace
{
// Disabled components are drawn at this opacity.
float alphaFor(const juce::Component& c)
{
    // JUCE reports a component as disabled when one of its parents is, so a label fades together
    // with the panel it sits on.
    return c.isEnabled() ? 1.0f : 0.35f;
}

juce::Font arial(float height)
{
    return juce::Font(arialFamily, height, juce::Font::plain);
}

// Text box creation and slider layout share this test, so both treat a slider as a bar or neither
// does.
bool isBarStyle(const juce::Slider& slider)
{
    return slider.getSliderStyle() == juce::Slider::LinearBar ||
           slider.getSliderStyle() == juce::Slider::LinearBarVertical;
}
} // namespace

LookAndFeel::LookAndFeel()
{
    // Fonts that ask for JUCE's default sans-serif face get this family too.
    setDefaultSansSerifTypefaceName(arialFamily);

    setColour(juce::ScrollBar::thumbColourId, Palette::cardHeaderGrey);
    setColour(juce::HyperlinkButton::textColourId, juce::Colours::lightblue);
    setColour(juce::TextButton::buttonColourId, Palette::accentBlue);
    setColour(juce::TextButton::buttonOnColourId, Palette::accentBlue);
    setColour(juce::TextButton::textColourOnId, Palette::primaryText);
    setColour(juce::TextButton::textColourOffId, Palette::primaryText);
    setColour(juce::Slider::thumbColourId, juce::Colours::white);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxHighlightColourId, juce::Colours::lightgrey);
    setColour(juce::Slider::textBoxTextColourId, Palette::accentBlue);
    setColour(juce::Slider::trackColourId, Palette::accentBlue);
    setColour(juce::TextEditor::textColourId, Palette::cardBackground);
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // These lookups read entries of this same table, so the slider text box colours have to be set
    // before them.
    setColour(juce::TextEditor::outlineColourId, findColour(juce::Slider::textBoxOutlineColourId));
    setColour(juce::TextEditor::highlightColourId, findColour(juce::Slider::textBoxHighlightColourId));
    setColour(juce::TextEditor::backgroundColourId, findColour(juce::Slider::textBoxBackgroundColourId));
    setColour(juce::TooltipWindow::backgroundColourId, Palette::lightGrey);
    setColour(juce::TooltipWindow::textColourId, Palette::translucentWhite);
    setColour(juce::AlertWindow::backgroundColourId, Palette::cardBackground);
    setColour(juce::AlertWindow::textColourId, Palette::primaryText);
    // The suite's own colour ID, read by the switch, the tick box and the tabs.
    setColour(accentColourId, Palette::accentBlue);
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    // Fonts created elsewhere under the name "Arial" are sent to the suite's family. The copy
    // keeps height and style, so a bold font still asks for a bold face. Calling the base class
    // directly avoids coming back into this method.
    if (font.getTypefaceName() == "Arial")
    {
        juce::Font substitute(font);
        substitute.setTypefaceName(arialFamily);
        return juce::LookAndFeel_V3::getTypefaceForFont(substitute);
    }
    return juce::LookAndFeel_V3::getTypefaceForFont(font);
}

int LookAndFeel::getDefaultScrollbarWidth()
{
    return 15;
}

void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                       const juce::Colour& background, bool highlighted, bool down)
{
    auto colour = background;
    // A pressed button is usually under the mouse as well, so the press is tested first. It shifts
    // the colour by 0.02, less than the 0.05 for hovering.
    if (down)
        colour = colour.contrasting(0.02f);
    else if (highlighted)
        colour = colour.contrasting(0.05f);
    g.setColour(colour);
    g.fillRect(button.getLocalBounds());
    // Other button classes fail the cast and get no outline. The frame comes after the fill, which
    // would otherwise cover it.
    if (auto* action = dynamic_cast<ActionTextButton*>(&button); action != nullptr && action->hasOutline())
    {
        g.setColour(action->getOutlineColour());
        g.drawRect(button.getLocalBounds(), 1);
    }
}

juce::Font LookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return arial(13.0f);
}

void LookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const auto w = (float)button.getWidth();
    g.setColour(on ? Palette::midGrey : Palette::cardBackground);
    g.fillRect(button.getLocalBounds());

    juce::Colour knob = on ? button.findColour(accentColourId) : juce::Colours::white;
    // Placed after the on/off choice so that a disabled switch has a grey knob in both states; its
    // position still shows the state.
    if (!button.isEnabled())
        knob = Palette::iconGrey;
    g.setColour(knob);
    // The knob is a square with half the button's width as its side. On a button of 30 by 15 it
    // fills the height and starts at x = 15 when on and at 0 when off.
    g.fillRect(on ? w / 2.0f : 0.0f, 0.0f, w / 2.0f, w / 2.0f);
}

void LookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                              float h, bool ticked, bool isEnabled, bool, bool)
{
    g.setColour(juce::Colours::white.withAlpha(0.75f));
    g.drawRect(x, y, w, h, 1.0f);
    if (!ticked)
        return;
    // The tick has its own small coordinate system, scaled to the box and moved down by 3/14 of
    // its height. In a box of 14 by 14 at the origin its points land on (3, 6), (6, 9) and (12,
    // 3). The transform acts on the points before stroking, so the line stays 2 pixels thick at
    // other sizes.
    juce::Path tick;
    tick.startNewSubPath(1.5f, 3.0f);
    tick.lineTo(3.0f, 6.0f);
    tick.lineTo(6.0f, 0.0f);
    g.setColour(isEnabled ? component.findColour(accentColourId) : juce::Colours::grey);
    g.strokePath(tick, juce::PathStrokeType(2.0f),
                 juce::AffineTransform::scale(w / 7.0f, h / 14.0f).translated(x, y + h * 3.0f / 14.0f));
}

juce::Font LookAndFeel::getAlertWindowMessageFont()
{
    return arial(14.0f);
}

juce::Font LookAndFeel::getAlertWindowFont()
{
    return arial(14.0f);
}

void LookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(Palette::cardBackground);
}

void LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                    const juce::String& text, const juce::String& shortcutKeyText,
                                    const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // Leaves a dark and a light row around the middle: with a height of 10, four rows are
        // skipped and the lines fall on rows 4 and 5.
        r.removeFromTop(r.getHeight() / 2 - 1);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(r.removeFromTop(1));
        g.setColour(juce::Colour(0x66ffffff));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    auto r = area.reduced(1);
    juce::Colour textColour = juce::Colours::white;
    // A ticked item keeps the highlighted look even when the mouse is elsewhere.
    if (isHighlighted || isTicked)
    {
        g.setColour(Palette::cardHeaderGrey);
        g.fillRect(r);
        textColour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(textColour);
    // Has to follow setColour, which would replace the reduced opacity.
    if (!isActive)
        g.setOpacity(0.3f);

    auto font = getPopupMenuFont();
    // Limits the font to the row height divided by 1.3: a row of 13 pixels allows a height of 10,
    // while the normal 13 needs about 17 pixels.
    const auto maxFontHeight = (float)area.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    // This space is taken from every item that is not a separator, with or without an icon, so the
    // texts line up. A row 22 high leaves 20 after the margin, so 25 pixels go to the icon column;
    // the insets reduce that to 17.1, and the square gets a side of about 10.3.
    auto iconArea = r.removeFromLeft((r.getHeight() * 5) / 4).reduced(3).toFloat();
    iconArea.removeFromLeft(iconArea.getWidth() * 0.1f);
    const float side = iconArea.getWidth() * 0.6f;
    const auto square = juce::Rectangle<float>(side, side).withCentre(iconArea.getCentre());
    // An icon takes precedence: a ticked item that has one shows its tick through the row
    // highlight alone. Icons smaller than the square are not enlarged.
    if (icon != nullptr)
    {
        icon->drawWithin(
            g, square, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        g.setColour(Palette::actionBlue);
        g.fillEllipse(square);
        const auto tick = getTickShape(1.0f);
        g.setColour(Palette::cardBackground);
        // The tick is first fitted to the circle's square and then halved around its centre, which
        // leaves a blue margin around it.
        g.fillPath(tick, tick.getTransformToScaleToFit(square, true)
                             .scaled(0.5f, 0.5f, square.getCentreX(), square.getCentreY()));
        // The arrow and the text below use the current colour, which the tick has just changed.
        g.setColour(textColour);
    }

    if (hasSubMenu)
    {
        const float h = 0.6f * font.getAscent();
        // Cut off before the text is drawn, so the text cannot run under the arrow.
        const auto strip = r.removeFromRight((int)h);
        const float x = (float)strip.getX();
        const float cy = (float)r.getCentreY();
        juce::Path arrow;
        arrow.addTriangle(x, cy - h * 0.5f, x, cy + h * 0.5f, x + 0.6f * h, cy);
        g.fillPath(arrow);
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
    {
        // Works on a copy at three quarters of the size, so 13 becomes 9.75.
        auto shortcutFont = font;
        shortcutFont.setHeight(font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void LookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    g.setFont(getPopupMenuFont());
    g.setColour(Palette::secondaryText);
    // The text sits at the bottom of the upper 80 % of the row: with a height of 20 it ends at 16,
    // leaving 4 pixels before the first item.
    g.drawFittedText(sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                     (int)((float)area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return arial(13.0f);
}

void LookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                        juce::MenuBarComponent&)
{
    g.setColour(Palette::headerBase);
    g.fillRect(0, 0, width, height);
}

juce::Font LookAndFeel::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return arial(13.0f);
}

void LookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex,
                                  const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen, bool,
                                  juce::MenuBarComponent& bar)
{
    // A disabled bar gets no highlight, even under the mouse.
    if (bar.isEnabled() && (isMenuOpen || isMouseOverItem))
        g.fillAll(Palette::headerHighlight);
    g.setColour(Palette::primaryText.withMultipliedAlpha(bar.isEnabled() ? 1.0f : 0.5f));
    g.setFont(getMenuBarFont(bar, itemIndex, itemText));
    g.drawFittedText(itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

void LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                               int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    // Passing false counts focus on the box itself, not on its children. The focused frame is 2
    // pixels thick instead of 1.
    if (box.isEnabled() && box.hasKeyboardFocus(false))
    {
        g.setColour(box.findColour(juce::ComboBox::buttonColourId));
        g.drawRect(0, 0, width, height, 2);
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::outlineColourId));
        g.drawRect(0, 0, width, height, 1);
    }

    // The arrow's centre lies 10 pixels left of the button's right edge, whatever the button's
    // width: for a button from 80 to 100 it spans 86 to 94. Vertically it reaches 2.5 pixels above
    // and below the middle.
    const float f = (float)(buttonX + buttonW - 15);
    const float e = (float)(buttonY + buttonH / 2) - 2.5f;
    juce::Path arrow;
    arrow.startNewSubPath(f + 1.0f, e);
    arrow.lineTo(f + 5.0f, e + 5.0f);
    arrow.lineTo(f + 9.0f, e);
    g.setColour(
        box.findColour(juce::ComboBox::arrowColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.3f));
    g.strokePath(arrow, juce::PathStrokeType(2.0f));
}

juce::Font LookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return arial(13.0f);
}

void LookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // Keeps roughly a square at the right end free for the arrow: in a box of 100 by 20 the text
    // runs from 4 to 87.
    label.setBounds(4, 1, box.getWidth() - box.getHeight() + 3, box.getHeight() - 2);
    label.setMinimumHorizontalScale(1.0f);
    label.setFont(getComboBoxFont(box));
}

void LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // During editing the text editor lies over the label, so drawing text here would show it
    // twice.
    if (label.isBeingEdited())
        return;
    const float alpha = alphaFor(label);
    g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
    g.setFont(getLabelFont(label));
    const auto textArea = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    // One line at a minimum scale of 1.0 means that long text is cut short and not squeezed.
    g.drawFittedText(label.getText(), textArea, label.getJustificationType(), 1, 1.0f);
    g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    g.drawRect(label.getLocalBounds());
}

juce::Font LookAndFeel::getLabelFont(juce::Label& label)
{
    return label.getFont();
}

// Draws the track as stripes 1 pixel wide, one every 2 pixels. Each stripe goes into one of two
// paths, so a track needs at most two fills however many stripes it has.
void LookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float, float, const juce::Slider::SliderStyle,
                                             juce::Slider& slider)
{
    const float alpha = alphaFor(slider);
    // Stripes take 80 % of the height, centred: at a height of 20 they are 16 high and start 2
    // pixels down.
    const float barHeight = 0.8f * (float)height;
    const float barTop = (float)y + ((float)height - barHeight) / 2.0f;
    const int count = width / 2;
    juce::Path filled, empty;

    // The centred flag belongs to the suite's slider, which is the parent of the JUCE slider drawn
    // here. A JUCE slider used elsewhere fails the cast and is filled from the left.
    auto* owner = dynamic_cast<QLN::Slider*>(slider.getParentComponent());
    if (owner != nullptr && owner->isCentred())
    {
        // The fill runs between the thumb and the middle of the track, where the thumb stands at the
        // middle of the range.
        const int centre = (int)((float)x + (float)width / 2.0f);
        // Taking the smaller position makes the same test work on both sides of the middle. With x
        // = 1, width = 100 and the thumb at 71, the centre is 51 and the length 20, so the stripes
        // from 52 to 70 are filled. With the thumb at the centre the length is 0 and nothing is
        // filled.
        const float lo = juce::jmin((float)centre, sliderPos);
        const int length = (int)std::abs(sliderPos - (float)centre);
        const int start = (int)((float)x - 0.5f * (float)getSliderThumbRadius(slider));
        for (int i = 0; i < count; ++i)
        {
            const int position = start + 2 * i;
            const bool isFilled = lo < (float)position && (float)position < lo + (float)length;
            (isFilled ? filled : empty).addRectangle((float)position, barTop, 1.0f, barHeight);
        }
    }
    else
    {
        const int start = (int)((float)x + 0.5f);
        // Two pixels of thumb position make one filled stripe. With x = 1 and the thumb at 41, 20
        // stripes are filled, the last one at 39.
        const int filledCount = (int)(sliderPos / 2.0f);
        for (int i = 0; i < count; ++i)
            (i < filledCount ? filled : empty).addRectangle((float)(start + 2 * i), barTop, 1.0f, barHeight);
    }

    g.setColour(Palette::translucentWhite.withMultipliedAlpha(alpha));
    g.fillPath(empty);
    if (!filled.isEmpty())
    {
        g.setColour(slider.findColour(juce::Slider::trackColourId).withMultipliedAlpha(alpha));
        g.fillPath(filled);
    }
}

void LookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int, int y, int, int height, float sliderPos,
                                        float, float, const juce::Slider::SliderStyle, juce::Slider& slider)
{
    // White has no saturation, so this factor leaves the default thumb as it is; it shows when a
    // slider has a coloured thumb.
    juce::Colour colour = slider.findColour(juce::Slider::thumbColourId)
                              .withMultipliedSaturation(slider.hasKeyboardFocus(false) ? 1.3f : 0.9f);
    if (slider.isMouseOverOrDragging())
        colour = colour.contrasting(0.1f);
    // Comes last so that grey replaces the focus and hover shades.
    if (!slider.isEnabled())
        colour = Palette::iconGrey;
    g.setColour(colour);
    g.fillRect(sliderPos - 1.0f, (float)y + (float)(height / 2) - (float)height / 2.0f, 2.0f, (float)height);
}

int LookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    // The slider layout trims the track by this value and the centred track shifts its first
    // stripe by half of it, so a new value moves both.
    return 1;
}

// The slider takes ownership of the returned label. Colours are copied from the slider at this
// moment, so the label keeps them until the slider creates its box anew.
juce::Label* LookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = new SliderLabel(slider);
    const bool bar = isBarStyle(slider);
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
    label->setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // In the bar styles the box lies over the whole bar, so a background of its own would hide the
    // value.
    label->setColour(juce::Label::backgroundColourId,
                     bar ? juce::Colours::transparentBlack
                         : slider.findColour(juce::Slider::textBoxBackgroundColourId));
    label->setColour(juce::Label::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId,
                     slider.findColour(juce::Slider::textBoxBackgroundColourId).withAlpha(bar ? 0.7f : 1.0f));
    label->setColour(juce::TextEditor::outlineColourId,
                     slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::highlightColourId,
                     slider.findColour(juce::Slider::textBoxHighlightColourId));
    label->setJustificationType(juce::Justification::centredRight);
    // SliderLabel lays its text out over the full width, so a border here would shift the editor's
    // text against it.
    label->setBorderSize(juce::BorderSize<int>(0));
    label->setFont(arial(13.0f));
    return label;
}

juce::Slider::SliderLayout LookAndFeel::getSliderLayout(juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    const auto local = slider.getLocalBounds();
    const auto position = slider.getTextBoxPosition();
    const bool bar = isBarStyle(slider);
    const bool aboveOrBelow =
        position == juce::Slider::TextBoxAbove || position == juce::Slider::TextBoxBelow;

    const int boxWidth = slider.getTextBoxWidth();
    // A box above or below leaves at least 15 pixels for the track when the slider is that high:
    // at a height of 40, a box of 30 shrinks to 25. Below a height of 15 the difference is
    // negative and the outer limit makes it 0.
    const int boxHeight = juce::jmax(
        0, juce::jmin(slider.getTextBoxHeight(), aboveOrBelow ? local.getHeight() - 15 : local.getHeight()));

    if (position != juce::Slider::NoTextBox)
    {
        if (bar)
            layout.textBoxBounds = local;
        else
        {
            // Starts from the centred position; the tests below then move the box along one axis,
            // so a box at the side stays centred vertically and one above or below stays centred
            // horizontally.
            int bx = (local.getWidth() - boxWidth) / 2;
            int by = (local.getHeight() - boxHeight) / 2;
            if (position == juce::Slider::TextBoxLeft)
                bx = 0;
            else if (position == juce::Slider::TextBoxRight)
                bx = local.getWidth() - boxWidth;
            if (position == juce::Slider::TextBoxAbove)
                by = 0;
            else if (position == juce::Slider::TextBoxBelow)
                by = local.getHeight() - boxHeight;
            layout.textBoxBounds = {bx, by, boxWidth, boxHeight};
        }
    }

    layout.sliderBounds = local;
    // A bar shares its full area with the text box, so neither the box nor the thumb radius may be
    // taken off.
    if (bar)
        return layout;
    if (position == juce::Slider::TextBoxLeft)
        layout.sliderBounds.removeFromLeft(boxWidth);
    else if (position == juce::Slider::TextBoxRight)
        layout.sliderBounds.removeFromRight(boxWidth);
    else if (position == juce::Slider::TextBoxAbove)
        layout.sliderBounds.removeFromTop(boxHeight);
    else if (position == juce::Slider::TextBoxBelow)
        layout.sliderBounds.removeFromBottom(boxHeight);

    const int radius = getSliderThumbRadius(slider);
    // A horizontal track gives up the radius at its left end, a vertical one at both ends. A
    // slider of 200 by 20 with a box 50 wide at the right ends up with a track from x = 1 to 150.
    if (slider.isHorizontal())
        layout.sliderBounds.removeFromLeft(radius);
    else if (slider.isVertical())
        layout.sliderBounds.reduce(0, radius);
    return layout;
}

// Leaves the resize border unpainted; it still reacts to the mouse.
void LookAndFeel::drawResizableFrame(juce::Graphics&, int, int, const juce::BorderSize<int>&) {}

void LookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll(Palette::lightGrey);
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, arial(12.0f), Palette::cardBackground);
    juce::TextLayout layout;
    // Long text breaks at 500 pixels at most, into lines of similar length.
    layout.createLayoutWithBalancedLineLengths(s, 500.0f);
    layout.draw(g, juce::Rectangle<float>((float)width, (float)height));
}

int LookAndFeel::getTabButtonSpaceAroundImage()
{
    // With no extra space, a tab's active area is the whole button, which keeps the ellipse in
    // drawTabButton round.
    return 0;
}

int LookAndFeel::getTabButtonOverlap(int)
{
    // A negative overlap sets neighbouring tabs 5 pixels apart.
    return -5;
}

int LookAndFeel::getTabButtonBestWidth(juce::TabBarButton&, int tabDepth)
{
    // Makes each tab as wide as the strip is deep, so that its ellipse becomes a circle.
    return tabDepth;
}

void LookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    const bool selected = button.isFrontTab();
    g.setColour(selected ? button.findColour(accentColourId) : Palette::cardHeaderGrey);
    g.fillEllipse(button.getActiveArea().toFloat());

    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(button.getButtonText().trim(), arial(selected ? 16.0f : 13.0f),
             selected ? Palette::black : Palette::slateGrey);
    juce::TextLayout layout;
    // Text wider than the tab's text area wraps onto further lines inside the circle.
    layout.createLayout(s, (float)button.getTextArea().getWidth());
    layout.draw(g, button.getTextArea().toFloat());
}

// Keeps the base class from drawing its own shading behind the selected tab.
void LookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) {}

void LookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                  double progress, const juce::String& textToShow)
{
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = juce::Colours::lightgrey;
    g.fillAll(background);

    // Progress of exactly 1.0 takes the other branch, as negative values do. In a bar 102 wide,
    // 0.5 gives a lozenge of 50 inside the margin of 1 pixel.
    if (progress >= 0.0 && progress < 1.0)
    {
        drawGlassLozenge(g, 1.0f, 1.0f, (float)juce::jlimit(0.0, width - 2.0, progress * (width - 2.0)),
                         (float)(height - 2), foreground, 0.5f, 0.0f, true, true, true, true);
    }
    else
    {
        // The moving stripes of an unknown or finished amount.
        g.setColour(foreground);
        const int stripeWidth = height * 2;
        // The clock drives the movement, so no state is kept between calls: the stripes shift one
        // pixel every 15 ms. At a height of 10 the pattern repeats after 20 pixels, or 300 ms.
        const int offset = (int)(juce::Time::getMillisecondCounter() / 15) % stripeWidth;
        juce::Path stripes;
        // Runs past the right edge because the foot of each slanted stripe lies half a period left
        // of its top.
        for (float x = (float)-offset; x < (float)(width + stripeWidth); x += (float)stripeWidth)
            stripes.addQuadrilateral(x, 0.0f, x + (float)stripeWidth * 0.5f, 0.0f, x, (float)height,
                                     x - (float)stripeWidth * 0.5f, (float)height);

        // The full lozenge is drawn into an image that then serves as the fill of the stripes, so
        // each stripe shows its part of one continuous shape.
        juce::Image tile(juce::Image::ARGB, width, height, true);
        {
            // The inner scope ends the drawing into the tile before the tile is used as a fill.
            juce::Graphics tileGraphics(tile);
            drawGlassLozenge(tileGraphics, 1.0f, 1.0f, (float)(width - 2), (float)(height - 2), foreground,
                             0.5f, 0.0f, true, true, true, true);
        }
        g.setTiledImageFill(tile, 0, 0, 0.85f);
        g.fillPath(stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // Picks a colour that stands out from both, since the text may cross the edge between bar
        // and background.
        g.setColour(juce::Colour::contrasting(background, foreground));
        g.setFont(arial(13.0f));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

// The slider owns this label, so the stored pointer stays valid for the label's lifetime.
SliderLabel::SliderLabel(juce::Slider& owner) : Label({}, {}), slider(&owner) {}

int SliderLabel::decimalsFor(double v)
{
    // The sign is ignored and both limits are exclusive: 150 gives 0 decimals, 150.5 and 100 give
    // 1, and 10 gives 2, shown as "10.00".
    if (v == std::floor(v) && std::abs(v) > 100.0)
        return 0;
    return std::abs(v) > 10.0 ? 1 : 2;
}

// Replaces the usual label drawing, so drawLabel is not involved. The number is formatted from the
// slider's current value, not from the label's text.
void SliderLabel::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(findColour(juce::Label::textColourId).withMultipliedAlpha(alphaFor(*this)));
    g.setFont(getLookAndFeel().getLabelFont(*this));

    const double v = slider->getValue();
    const int decimals = decimalsFor(v);
    // Zero decimals occur for whole values alone, so the cast drops nothing.
    const juce::String number = decimals == 0 ? juce::String((juce::int64)v) : juce::String(v, decimals);
    // The number ends at two thirds of the width and the unit starts 2 pixels later, so the units
    // of equally wide sliders line up. At a width of 60 the number has 0 to 40 and the unit 42 to
    // 60.
    g.drawText(number, 0, 0, 2 * w / 3, h, juce::Justification::centredRight, true);
    g.drawText(slider->getTextValueSuffix().trim(), 2 * w / 3 + 2, 0, w / 3 - 2, h,
               juce::Justification::centredLeft, true);
}
} // namespace QLN
