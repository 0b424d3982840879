/*
 * Gives JUCE's widgets their suite-wide drawing, fonts and metrics: widgets call these virtual
 * methods when they paint or lay themselves out, and whatever is not overridden keeps the
 * LookAndFeel_V3 behaviour. Drawing and measuring therefore work as pairs, often with one half
 * inherited, so a changed font or size can affect a layout computed elsewhere. Sliders take the
 * most from here: their layout, text box, track and thumb come from separate methods that must
 * agree with each other.
 */
#pragma once

// The suite's dark, flat look. One instance is made JUCE's default when an application starts or a
// plug-in's first editor opens; JUCE deletes it at shutdown.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Label.h"

namespace QLN
{
// Because of DeletedAtShutdown the instance must be created with new and must have no other owner,
// or it would be deleted twice.
class LookAndFeel : public juce::LookAndFeel_V3, public juce::DeletedAtShutdown
{
  public:
    LookAndFeel();

    // "Arial" is not installed here: its metric-compatible stand-in is used instead.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    int getDefaultScrollbarWidth() override;

    // Draws only the background; JUCE then calls drawButtonText, which is inherited and asks
    // getTextButtonFont for its font.
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    // Receives a plain Component, so the state to show comes from the arguments and not from a
    // toggle button.
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;

    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    // icon and textColour may be null: the item then has no icon, or no text colour of its own.
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics&, const juce::Rectangle<int>& area,
                                    const juce::String& sectionName) override;
    // The inherited item measuring uses this font too, so a larger one also widens and heightens
    // menus.
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent&) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    // Must set the label's bounds, leaving the arrow area uncovered; JUCE calls it whenever the
    // box is laid out.
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;

    // The three positions are pixels along the track, not slider values. The inherited
    // drawLinearSlider paints bar styles itself and otherwise calls this first and the thumb
    // method second, so the thumb lies on top.
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    // Must return a new label on each call, since the slider takes ownership and deletes it.
    juce::Label* createSliderTextBox(juce::Slider&) override;
    // Returns separate rectangles for the track and the text box; the track needs room for the
    // thumb radius at its ends.
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    void drawResizableFrame(juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonSpaceAroundImage() override;
    int getTabButtonOverlap(int tabDepth) override;
    // tabDepth is the bar's thickness, which is a tab's height in a horizontal bar.
    int getTabButtonBestWidth(juce::TabBarButton&, int tabDepth) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

    // By JUCE's convention a progress outside 0..1 means that the amount done is unknown.
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
};

// The text box of every slider: the value with 0, 1 or 2 decimals by its size, then the unit.
class SliderLabel : public Label
{
  public:
    explicit SliderLabel(juce::Slider& owner);
    void paint(juce::Graphics&) override;

    // Decimals shown for a value: 0 for a whole value above 100 in size, 1 above 10, else 2.
    static int decimalsFor(double value);

    // Not owned. A slider deletes its text box with itself, so a label used in any other way must
    // not outlive this slider.
    juce::Slider* slider;
};
} // namespace QLN
