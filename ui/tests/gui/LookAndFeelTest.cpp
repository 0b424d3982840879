/*
 * Checks the application's look-and-feel in two ways: by asking it for colours, fonts and
 * measures, and by letting it paint into small images whose pixels are then probed. The fixture
 * makes one instance the default, so widgets created in a test use it without being told. Drawing
 * tests mostly call a draw function directly with chosen flags, or take a snapshot of a whole
 * component, and compare selected points or counts with the palette. The probed points lie away
 * from text and rounded edges where an exact colour is expected, and tolerances are used where
 * anti-aliasing blends it.
 */
#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"
#include "ui/widgets/Slider.h"

using ImageProbe::at;

namespace
{
// Opaque black, so the brightness of a white stroke painted over it is directly its opacity.
const juce::Colour background(0, 0, 0);

class LookAndFeelTest : public ::testing::Test
{
  protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel(&lf); }
    // JUCE keeps only a pointer to the default, so it has to be cleared before the member lf is
    // destroyed with the fixture.
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    QLN::LookAndFeel lf;
};

TEST_F(LookAndFeelTest, ColourTable)
{
    const std::pair<int, juce::Colour> cases[] = {
        {juce::ScrollBar::thumbColourId, Palette::cardHeaderGrey},
        {juce::HyperlinkButton::textColourId, juce::Colours::lightblue},
        {juce::TextButton::buttonColourId, Palette::accentBlue},
        {juce::TextButton::buttonOnColourId, Palette::accentBlue},
        {juce::TextButton::textColourOnId, Palette::primaryText},
        {juce::TextButton::textColourOffId, Palette::primaryText},
        {juce::Slider::thumbColourId, juce::Colours::white},
        {juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxHighlightColourId, juce::Colours::lightgrey},
        {juce::Slider::textBoxTextColourId, Palette::accentBlue},
        {juce::Slider::trackColourId, Palette::accentBlue},
        {juce::TextEditor::textColourId, Palette::cardBackground},
        {juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack},
        {juce::TextEditor::outlineColourId, juce::Colours::transparentBlack},
        {juce::TextEditor::highlightColourId, juce::Colours::lightgrey},
        {juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack},
        {juce::TooltipWindow::backgroundColourId, Palette::lightGrey},
        {juce::TooltipWindow::textColourId, Palette::translucentWhite},
        {juce::AlertWindow::backgroundColourId, Palette::cardBackground},
        {juce::AlertWindow::textColourId, Palette::primaryText},
        {10000, Palette::accentBlue},
    };
    // The id is printed in hex on failure, the form in which JUCE's headers list their colour ids.
    for (const auto& c : cases)
        EXPECT_EQ(lf.findColour(c.first), c.second) << std::hex << c.first;
}

TEST_F(LookAndFeelTest, FontsAreArialAndResolveToLiberationSans)
{
    juce::TextButton button;
    juce::ComboBox box;
    juce::MenuBarComponent bar;
    // Each font is paired with its expected height. The button is said to be 30 high, yet its font
    // stays at 13.
    const std::pair<juce::Font, float> fonts[] = {
        {lf.getTextButtonFont(button, 30), 13.0f},
        {lf.getComboBoxFont(box), 13.0f},
        {lf.getPopupMenuFont(), 13.0f},
        {lf.getMenuBarFont(bar, 0, "File"), 13.0f},
        {lf.getAlertWindowMessageFont(), 14.0f},
        {lf.getAlertWindowFont(), 14.0f},
    };
    for (const auto& f : fonts)
    {
        EXPECT_EQ(f.first.getHeight(), f.second);
        EXPECT_EQ(f.first.getStyleFlags(), juce::Font::plain);
        // A font keeps the name it was asked for; the typeface behind it tells which installed
        // family is really drawn. The pixel comparisons below depend on this one.
        EXPECT_EQ(f.first.getTypefacePtr()->getName(), "Liberation Sans");
    }
    // Any font named "Arial" anywhere in the suite resolves to the stand-in.
    EXPECT_EQ(juce::Font("Arial", 12.0f, juce::Font::plain).getTypefacePtr()->getName(), "Liberation Sans");
    EXPECT_EQ(juce::Font(12.0f).getTypefacePtr()->getName(), "Liberation Sans");

    // Labels are the exception: they keep the font set on them.
    juce::Label label;
    label.setFont(juce::Font(20.0f));
    EXPECT_EQ(lf.getLabelFont(label).getHeight(), 20.0f);
}

TEST_F(LookAndFeelTest, Numbers)
{
    juce::Slider slider;
    juce::TabbedButtonBar tabs(juce::TabbedButtonBar::TabsAtTop);
    juce::TabBarButton tab("a", tabs);
    EXPECT_EQ(lf.getDefaultScrollbarWidth(), 15);
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 1);
    EXPECT_EQ(lf.getTabButtonSpaceAroundImage(), 0);
    // A negative overlap sets neighbouring tabs 5 pixels apart.
    EXPECT_EQ(lf.getTabButtonOverlap(40), -5);
    // The width equals the bar's depth, which makes the tabs square.
    EXPECT_EQ(lf.getTabButtonBestWidth(tab, 40), 40);
}

TEST_F(LookAndFeelTest, SliderLayout)
{
    const struct
    {
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition position;
        int w, h, boxW, boxH;
        juce::Rectangle<int> box, track;
    } cases[] = {
        {juce::Slider::LinearHorizontal,
         juce::Slider::TextBoxRight,
         200,
         12,
         50,
         12,
         {150, 0, 50, 12},
         {1, 0, 149, 12}},
        {juce::Slider::LinearHorizontal,
         juce::Slider::TextBoxLeft,
         200,
         20,
         50,
         10,
         {0, 5, 50, 10},
         {51, 0, 149, 20}},
        {juce::Slider::LinearVertical,
         juce::Slider::TextBoxAbove,
         100,
         30,
         40,
         20,
         {30, 0, 40, 15},
         {0, 16, 100, 13}},
        {juce::Slider::LinearVertical,
         juce::Slider::TextBoxBelow,
         100,
         60,
         40,
         20,
         {30, 40, 40, 20},
         {0, 1, 100, 38}},
        {juce::Slider::LinearBar,
         juce::Slider::TextBoxLeft,
         100,
         20,
         40,
         20,
         {0, 0, 100, 20},
         {0, 0, 100, 20}},
    };
    for (const auto& c : cases)
    {
        juce::Slider slider(c.style, c.position);
        // The constructor sets only the box's position, so its size has to be given here, before
        // the layout is asked for.
        slider.setTextBoxStyle(c.position, false, c.boxW, c.boxH);
        slider.setSize(c.w, c.h);
        const auto layout = lf.getSliderLayout(slider);
        EXPECT_EQ(layout.textBoxBounds, c.box) << c.w << "x" << c.h;
        EXPECT_EQ(layout.sliderBounds, c.track) << c.w << "x" << c.h;
    }
}

// The filled bars of a slider's track, as the columns of its middle row in the accent colour.
juce::Array<int> filledColumns(QLN::Slider& slider)
{
    // The picture holds the whole widget, including the value text in the same accent colour.
    // Callers therefore have to drop the columns to the right of the track.
    const auto image = ImageProbe::snapshot(slider, background);
    return ImageProbe::columnsOf(image, slider.getHeight() / 2, Palette::accentBlue);
}

TEST_F(LookAndFeelTest, CentredSliderFillsBetweenThumbAndMiddle)
{
    QLN::Slider slider("Azimuth");
    slider.setSize(380, 12);
    slider.setRange(-180.0, 180.0, 0.0);
    slider.setCentred(true);
    slider.setTextValueSuffix("");

    // At the middle value nothing is filled: the accent only shows in the value text, right of the track.
    slider.setValue(0.0, juce::dontSendNotification);
    // The inner slider begins at x = 110 and its track area is 150 wide, so columns from 260 on
    // belong to the value text.
    const int trackEnd = 110 + 150;
    for (int x : filledColumns(slider))
        EXPECT_GE(x, trackEnd);

    // Left of the middle: bars between the thumb and the middle, one every 2 pixels.
    slider.setValue(-90.0, juce::dontSendNotification);
    juce::Array<int> bars;
    for (int x : filledColumns(slider))
        if (x < trackEnd)
            bars.add(x);
    // -90 lies a quarter of the way through -180 to 180. With the track starting one pixel in and
    // 149 long, the thumb is at 111 + 37.25 = 148.25 and the middle at 185.5.
    const float thumb = 110.0f + 1.0f + 149.0f * 0.25f;
    const float middle = 110.0f + 1.0f + 149.0f * 0.5f;
    // About 37 pixels with a bar on every second one give some 18 bars; the bound of 15 leaves
    // room for the two ends.
    ASSERT_GE(bars.size(), 15);
    for (int x : bars)
    {
        EXPECT_GT((float)x, thumb - 1.0f);
        EXPECT_LT((float)x, middle);
    }
    // The spacing is checked exactly: a gap of one pixel between neighbouring bars, without a
    // missing one.
    for (int i = 1; i < bars.size(); ++i)
        EXPECT_EQ(bars[i] - bars[i - 1], 2);

    // Right of the middle: mirrored.
    slider.setValue(90.0, juce::dontSendNotification);
    int right = 0;
    for (int x : filledColumns(slider))
        if (x < trackEnd)
        {
            ++right;
            // The pixel of slack is there because the middle, 185.5, falls between two columns.
            EXPECT_GT((float)x, middle - 1.0f);
        }
    EXPECT_GE(right, 15);
}

TEST_F(LookAndFeelTest, PlainSliderFillsFromTheLeft)
{
    QLN::Slider slider("Level");
    slider.setSize(380, 12);
    slider.setRange(0.0, 1.0, 0.0);
    slider.setValue(0.5, juce::dontSendNotification);
    juce::Array<int> bars;
    for (int x : filledColumns(slider))
        if (x < 260)
            bars.add(x);
    ASSERT_FALSE(bars.isEmpty());
    // A slider that is not centred fills from the start of its track, one pixel inside the inner
    // slider.
    EXPECT_EQ(bars.getFirst(), 110 + 1);
    // Bars i < (int)(p / 2) with p = 1 + 149 / 2 in the inner slider.
    EXPECT_EQ(bars.size(), (int)((1.0f + 149.0f * 0.5f) / 2.0f));
}

TEST_F(LookAndFeelTest, SliderTextDecimalsFollowTheValueSize)
{
    const struct
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {150.0, 0, "150"},  {-150.0, 0, "-150"}, {100.5, 1, "100.5"},  {100.0, 1, "100.0"},
        {12.34, 1, "12.3"}, {10.0, 2, "10.00"},  {3.14159, 2, "3.14"}, {-7.5, 2, "-7.50"},
    };
    juce::Slider slider;
    // No interval is given, so values such as 3.14159 are kept as they are and the rounding seen
    // is that of the text.
    slider.setRange(-1000.0, 1000.0);
    slider.setTextValueSuffix(" dB");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QLN::SliderLabel::decimalsFor(c.value), c.decimals);
        slider.setValue(c.value, juce::dontSendNotification);
        // The look-and-feel returns a new label that belongs to the caller, hence the unique_ptr.
        std::unique_ptr<juce::Label> box(lf.createSliderTextBox(slider));
        box->setSize(60, 14);

        // The box draws exactly what drawing the expected number and unit into its two parts draws.
        const auto shown = ImageProbe::snapshot(*box, background);
        // The 60 pixels are split into 40 for the number, set right, a gap of 2, and 18 for the
        // unit, set left. The suffix is " dB", but the unit is drawn without its blank.
        const auto expected =
            ImageProbe::render(60, 14, background,
                               [&](juce::Graphics& g)
                               {
                                   g.setColour(Palette::accentBlue);
                                   g.setFont(juce::Font("Liberation Sans", 13.0f, juce::Font::plain));
                                   g.drawText(c.text, 0, 0, 40, 14, juce::Justification::centredRight, true);
                                   g.drawText("dB", 42, 0, 18, 14, juce::Justification::centredLeft, true);
                               });
        int differing = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 60; ++x)
                differing += shown.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
        // Two blank images would also be equal, so this makes sure that a number was drawn at all.
        EXPECT_TRUE(ImageProbe::anyDifferent(shown, {0, 0, 40, 14}, background));
    }
}

TEST_F(LookAndFeelTest, SliderTextBoxColours)
{
    juce::Slider slider;
    // A colour set on the slider itself takes precedence over the look-and-feel's table, and the
    // box has to pick it up.
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::red);
    std::unique_ptr<juce::Label> box(lf.createSliderTextBox(slider));
    EXPECT_NE(dynamic_cast<QLN::SliderLabel*>(box.get()), nullptr);
    EXPECT_EQ(box->findColour(juce::Label::textColourId), juce::Colours::red);
    EXPECT_EQ(box->findColour(juce::Label::backgroundWhenEditingColourId), juce::Colours::white);
    EXPECT_EQ(box->findColour(juce::TextEditor::textColourId), juce::Colours::black);
    EXPECT_EQ(box->getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ(box->getBorderSize(), juce::BorderSize<int>(0));
    EXPECT_EQ(box->getFont().getHeight(), 13.0f);
}

// Brightest red channel among the pixels of an area: the strength of a white stroke over black.
int brightest(const juce::Image& image, juce::Rectangle<int> area)
{
    // The maximum is used because anti-aliased edges are darker than the stroke itself; a pixel
    // fully covered by it gives the true strength. An area without any stroke gives 0.
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::max(best, (int)image.getPixelAt(x, y).getRed());
    return best;
}

TEST_F(LookAndFeelTest, DisabledComboBoxDrawsAFaintArrowAndThinOutline)
{
    juce::ComboBox box;
    box.setSize(120, 24);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colours::blue);
    box.setColour(juce::ComboBox::arrowColourId, juce::Colours::white);

    auto draw = [&]
    {
        return ImageProbe::render(120, 24, background,
                                  [&](juce::Graphics& g)
                                  { lf.drawComboBox(g, 120, 24, false, 90, 0, 30, 24, box); });
    };
    // Arrow: (f + 1, e), (f + 5, e + 5), (f + 9, e) with f = 105 and e = 9.5.
    const juce::Rectangle<int> arrow(105, 8, 11, 9);

    const auto enabled = draw();
    box.setEnabled(false);
    const auto disabled = draw();

    EXPECT_GE(brightest(enabled, arrow), 250);
    // White at an opacity of 0.3 over black gives 0.3 x 255 = 76.5.
    EXPECT_NEAR(brightest(disabled, arrow), 0.3 * 255, 3);
    // The inside of the box left of the arrow stays untouched.
    EXPECT_EQ(brightest(enabled, juce::Rectangle<int>(2, 2, 96, 20)), 0);
    // The outline covers pixel 0 and the background begins at pixel 1, on the left and the top
    // edge alike, whether the box is enabled or not.
    for (const auto* image : {&enabled, &disabled})
    {
        EXPECT_EQ(at(*image, 0, 12), juce::Colours::blue);
        EXPECT_EQ(at(*image, 1, 12), juce::Colours::black);
        EXPECT_EQ(at(*image, 60, 0), juce::Colours::blue);
        EXPECT_EQ(at(*image, 60, 1), juce::Colours::black);
    }
}

TEST_F(LookAndFeelTest, SwitchKnob)
{
    juce::ToggleButton button;
    // Two halves of 11 x 11 pixels: (5, 5) is the centre of the left one and (16, 5) that of the
    // right one.
    button.setSize(22, 11);
    auto draw = [&]
    {
        return ImageProbe::render(22, 11, background,
                                  [&](juce::Graphics& g) { lf.drawToggleButton(g, button, false, false); });
    };

    const auto off = draw();
    EXPECT_EQ(at(off, 5, 5), juce::Colours::white);
    EXPECT_EQ(at(off, 16, 5), Palette::cardBackground);

    button.setToggleState(true, juce::dontSendNotification);
    const auto on = draw();
    EXPECT_EQ(at(on, 5, 5), Palette::midGrey);
    // The points (11, 0) and (21, 10) are opposite corners of the right half, so the accent fills
    // it as a full square. Column 10, checked below, still belongs to the left half.
    EXPECT_EQ(at(on, 11, 0), Palette::accentBlue);
    EXPECT_EQ(at(on, 21, 10), Palette::accentBlue);
    EXPECT_EQ(at(on, 10, 5), Palette::midGrey);

    button.setEnabled(false);
    const auto disabled = draw();
    // The button is still switched on here, so the grey takes the place of the accent.
    EXPECT_EQ(at(disabled, 16, 5), Palette::iconGrey);
}

TEST_F(LookAndFeelTest, TickBox)
{
    juce::ToggleButton owner;
    auto draw = [&](bool ticked, bool enabled)
    {
        return ImageProbe::render(
            20, 20, background,
            [&](juce::Graphics& g)
            { lf.drawTickBox(g, owner, 2.0f, 2.0f, 14.0f, 14.0f, ticked, enabled, false, false); });
    };
    const auto empty = draw(false, true);
    EXPECT_EQ(ImageProbe::count(empty, {0, 0, 20, 20}, Palette::accentBlue, 40), 0);
    // The box spans 2 to 16 in both directions, so (2, 9) is the middle of its left edge; the
    // outline there has a red value of about 191.
    EXPECT_NEAR(at(empty, 2, 9).getRed(), 0.75 * 255, 2);

    const auto ticked = draw(true, true);
    // The area lies inside the outline, so only the tick can be counted. The tolerance of 40
    // accepts its blended edges.
    EXPECT_GT(ImageProbe::count(ticked, {3, 3, 12, 12}, Palette::accentBlue, 40), 5);
    const auto disabled = draw(true, false);
    EXPECT_EQ(ImageProbe::count(disabled, {3, 3, 12, 12}, Palette::accentBlue, 40), 0);
    EXPECT_GT(ImageProbe::count(disabled, {3, 3, 12, 12}, juce::Colours::grey, 40), 5);
}

TEST_F(LookAndFeelTest, TickedMenuItemGetsTheHighlight)
{
    // Red differs clearly from the normal white text, so the counts below can tell which of the
    // two colours was used.
    lf.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::red);
    auto draw = [&](bool highlighted, bool ticked)
    {
        return ImageProbe::render(200, 24, background,
                                  [&](juce::Graphics& g)
                                  {
                                      lf.drawPopupMenuItem(g, {0, 0, 200, 24}, false, true, highlighted,
                                                           ticked, false, "Item", {}, nullptr, nullptr);
                                  });
    };
    const auto plain = draw(false, false);
    // Near the right end and above the text, this point shows the row's fill alone.
    EXPECT_EQ(at(plain, 190, 2), background);
    EXPECT_GT(ImageProbe::count(plain, {0, 0, 200, 24}, juce::Colours::white, 60), 0);

    const auto ticked = draw(false, true);
    EXPECT_EQ(at(ticked, 190, 2), Palette::cardHeaderGrey);
    // The fill does not reach the very corner of the row.
    EXPECT_EQ(at(ticked, 0, 0), background);
    // Counting starts at x = 30 to keep the tick's column out of the text.
    EXPECT_GT(ImageProbe::count(ticked, {30, 0, 170, 24}, juce::Colours::red, 60), 0);
    EXPECT_EQ(ImageProbe::count(ticked, {30, 0, 170, 24}, juce::Colours::white, 60), 0);
    // The tick: a filled circle in the action colour left of the text.
    EXPECT_GT(ImageProbe::count(ticked, {0, 0, 30, 24}, Palette::actionBlue, 10), 10);

    // Highlighting alone gives the same fill as a tick but no circle, so the circle depends on the
    // tick only.
    const auto highlighted = draw(true, false);
    EXPECT_EQ(at(highlighted, 190, 2), Palette::cardHeaderGrey);
    EXPECT_EQ(ImageProbe::count(highlighted, {0, 0, 30, 24}, Palette::actionBlue, 10), 0);
}

TEST_F(LookAndFeelTest, ProgressBarLozengeAndStripes)
{
    // The bar keeps a reference to this variable, so it has to be declared first. The value drawn
    // is the one passed to draw().
    double progress = 0.0;
    juce::ProgressBar bar(progress);
    bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::black);
    // Red is set only to prove that it is ignored.
    bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colours::red);
    auto draw = [&](double p)
    {
        return ImageProbe::render(200, 20, background,
                                  [&](juce::Graphics& g) { lf.drawProgressBar(g, bar, 200, 20, p, {}); });
    };

    // Half done: a light-grey lozenge over the left half only, never the bar's own foreground colour.
    const auto half = draw(0.5);
    EXPECT_TRUE(ImageProbe::anyDifferent(half, {5, 5, 80, 10}, juce::Colours::black));
    // The tolerance of 0 demands that the right part is exactly black; the start at 110 leaves 10
    // pixels past the half for the lozenge's end.
    EXPECT_FALSE(ImageProbe::anyDifferent(half, {110, 0, 90, 20}, juce::Colours::black, 0));
    EXPECT_EQ(ImageProbe::count(half, {0, 0, 200, 20}, juce::Colours::red, 60), 0);

    // Unknown (-1) or finished (1): stripes across the whole width, with gaps between them.
    for (double p : {-1.0, 1.0})
    {
        const auto stripes = draw(p);
        // Each of the 200 pixels of row 10 counts as lit or dark. Requiring more than 40 of both
        // rules out a solid bar as well as an empty one.
        int lit = 0;
        int dark = 0;
        for (int x = 0; x < 200; ++x)
            (stripes.getPixelAt(x, 10).getBrightness() > 0.2f ? lit : dark) += 1;
        EXPECT_GT(lit, 40) << p;
        EXPECT_GT(dark, 40) << p;
        EXPECT_TRUE(ImageProbe::anyDifferent(stripes, {150, 0, 50, 20}, juce::Colours::black)) << p;
        EXPECT_EQ(ImageProbe::count(stripes, {0, 0, 200, 20}, juce::Colours::red, 60), 0);
    }
}

TEST_F(LookAndFeelTest, MenuBarAndTabs)
{
    juce::MenuBarComponent bar;
    // Painted over red, so a spot that the look-and-feel left out would show. This local image
    // hides the file's colour of the same name.
    const auto background =
        ImageProbe::render(60, 20, juce::Colours::red,
                           [&](juce::Graphics& g) { lf.drawMenuBarBackground(g, 60, 20, false, bar); });
    EXPECT_EQ(at(background, 30, 10), Palette::headerBase);
    // The flags say that the menu is open while the mouse is over neither item nor bar, and the
    // empty text keeps the centre free for the fill.
    const auto open = ImageProbe::render(60, 20, juce::Colours::red,
                                         [&](juce::Graphics& g)
                                         { lf.drawMenuBarItem(g, 60, 20, 0, "", false, true, false, bar); });
    EXPECT_EQ(at(open, 30, 10), Palette::headerHighlight);

    juce::TabbedButtonBar tabs(juce::TabbedButtonBar::TabsAtTop);
    tabs.setSize(200, 40);
    tabs.addTab("1", juce::Colours::black, -1);
    tabs.addTab("2", juce::Colours::black, -1);
    tabs.setCurrentTabIndex(0);
    auto* front = tabs.getTabButton(0);
    auto* back = tabs.getTabButton(1);
    const auto frontImage = ImageProbe::snapshot(*front, juce::Colours::black);
    const auto backImage = ImageProbe::snapshot(*back, juce::Colours::black);
    // The tab's digit stands at the centre, so the fill is probed 12 pixels above it. Both tabs
    // have the same size, so the point found for the front one serves for the other.
    const auto centre = front->getActiveArea().getCentre();
    EXPECT_EQ(at(frontImage, centre.x, centre.y - 12), Palette::accentBlue);
    EXPECT_EQ(at(backImage, centre.x, centre.y - 12), Palette::cardHeaderGrey);
}
} // namespace
