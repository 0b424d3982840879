/*
 * Builds the detached player view: a header with two selectors, the video player, a column of tool
 * buttons and a close button. User input arrives through listener callbacks and a desktop-wide
 * mouse listener, and most of it is passed straight on to the player. The projection (1 for the
 * 360 view, 2 for the equirectangular one) is the central state: setProjection() updates the
 * player, buttons and selector and then sets the view's size, while resized() enforces the size
 * rules and records the result for that projection. saveState() and restoreState() carry both
 * sizes and the projection through XML.
 */
#include "editor/BreakoutView.h"

#include "ToolbarIcons.h"
#include "editor/OscServiceBrowser.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"

namespace QLN
{
namespace
{
using ToolbarIcons::breakoutIcon;
using ToolbarIcons::gridIcon;
using ToolbarIcons::opacityIcon;

// Icons on a 24-unit frame, so that every icon is scaled alike.
juce::Path framed(juce::Path p)
{
    // Empty subpaths draw nothing but stretch the path's bounds to the full 0 to 24 square.
    // Without them, scaling by bounds would depend on how far each drawing reaches.
    p.startNewSubPath(0.0f, 0.0f);
    p.startNewSubPath(24.0f, 24.0f);
    return p;
}

juce::Path stroked(const juce::Path& lines, float thickness = 2.0f)
{
    juce::Path p;
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(p, lines);
    return p;
}

// A headset seen from the front: the band and the two ear cups.
juce::Path headsetIcon()
{
    juce::Path band;
    // JUCE measures arc angles clockwise from the top, so this is the upper half circle from (4,
    // 13) over (12, 5) to (20, 13). Both ends fall inside the ear cups added below.
    band.addCentredArc(12.0f, 13.0f, 8.0f, 8.0f, 0.0f, -juce::MathConstants<float>::halfPi,
                       juce::MathConstants<float>::halfPi, true);
    auto p = stroked(band);
    p.addRoundedRectangle(2.5f, 12.0f, 5.0f, 8.0f, 1.5f);
    p.addRoundedRectangle(16.5f, 12.0f, 5.0f, 8.0f, 1.5f);
    return framed(p);
}

// Eleven level bars, two units apart, one unit thick.
juce::Path loudnessIcon()
{
    static const float halfHeights[] = {2, 4, 6, 5, 2, 5, 8, 7, 2, 4, 2};
    juce::Path p;
    // Each bar is centred on y = 12: bar 6 has half height 8 and so runs from y = 4 to y = 20. The
    // last bar covers x = 21.5 to 22.5, inside the frame.
    for (int i = 0; i < 11; ++i)
        p.addRectangle(1.5f + 2.0f * (float)i, 12.0f - halfHeights[i], 1.0f, 2.0f * halfHeights[i]);
    return framed(p);
}
} // namespace

BreakoutView::Header::Header()
{
    addAndMakeVisible(logo);
    addAndMakeVisible(viewCombo);
    addAndMakeVisible(headTrackingCombo);
    viewCombo.setLabelHidden(true);
    // The item ids double as projection numbers: setProjection() selects its argument as an id, so
    // the two must stay equal.
    viewCombo.addItem("360 View", 1);
    viewCombo.addItem("Global Equirect", 2);
    viewCombo.setTextWhenNothingSelected("View");
    viewCombo.setSelectedId(1, juce::sendNotificationAsync);
    headTrackingCombo.setLabelHidden(true);
    headTrackingCombo.addItem("Mouse", 1);
    headTrackingCombo.setTextWhenNothingSelected("Head Tracking Source");
    headTrackingCombo.setSelectedId(1, juce::sendNotificationAsync);
}

void BreakoutView::Header::resized()
{
    logo.setBounds(getWidth() - 285, 20, 285, 20);
    viewCombo.setBounds(15, 20, 125, 25);
    headTrackingCombo.setBounds(viewCombo.getRight() + 15, 20, 125, 25);
}

BreakoutView::BreakoutView()
{
    addAndMakeVisible(header);
    addAndMakeVisible(player);
    addAndMakeVisible(toolbar);

    closeButton.setShapes(breakoutIcon(), breakoutIcon());
    closeButton.setToggleable(true);
    closeButton.setToggleState(true, juce::dontSendNotification);
    closeButton.setTooltip("Breakout Video");
    const auto clear = juce::Colours::transparentBlack;
    closeButton.setColours(clear, clear, clear, clear, clear, clear);
    addAndMakeVisible(closeButton);

    headsetButton.setShapes(headsetIcon(), headsetIcon());
    headsetButton.setToggleable(false);
    headsetButton.setTooltip("Toggle headset playback");
    loudnessButton.setShapes(loudnessIcon(), loudnessIcon());
    loudnessButton.setToggleable(true);
    loudnessButton.setTooltip("Loudness visualization");
    gridButton.setShapes(gridIcon(false), gridIcon(true));
    gridButton.setToggleable(true);
    gridButton.setTooltip("Grid (Key: G)");
    opacityButton.setShapes(opacityIcon(), opacityIcon());
    opacityButton.setToggleable(true);
    opacityButton.setTooltip("Opacity");

    // The toolbar gets pointers only; the buttons stay members of this view.
    toolbar.setButtons({&opacityButton, &gridButton, &headsetButton});

    for (auto* button : {&closeButton, &headsetButton, &loudnessButton, &gridButton, &opacityButton})
        button->addListener(this);
    header.viewCombo.addListener(this);
    header.headTrackingCombo.addListener(this);
    player.getOpacitySlider().addListener(this);

    // The toolbar buttons take their shape colours from this look again; the close button keeps its
    // transparent background.
    lookAndFeel = std::make_unique<LookAndFeel>();
    setLookAndFeel(lookAndFeel.get());

    serviceBrowser = std::make_unique<OscServiceBrowser>(header.headTrackingCombo, player);

    // Presses on other components must reach mouseDown() too, because they dismiss the opacity
    // popup.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    setWantsKeyboardFocus(true);

    // The view still has no width here, so this call also gives it its first size, 957 by 957.
    setProjection(1);
}

BreakoutView::~BreakoutView()
{
    // The desktop, the player and the header hold plain pointers to this view, so it is taken off
    // their lists before it goes. The service browser was built on the player and the
    // head-tracking combo and is released while both still exist.
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    serviceBrowser.reset();
    player.getOpacitySlider().removeListener(this);
    header.viewCombo.removeListener(this);
    header.headTrackingCombo.removeListener(this);
    // The look is owned by this view, so the component must let go of it before the member is
    // destroyed.
    setLookAndFeel(nullptr);
}

void BreakoutView::setOnClose(std::function<void()> f)
{
    // An empty function becomes one that does nothing, since buttonClicked() calls onClose without
    // testing it.
    onClose = f ? std::move(f) : [] {};
}

void BreakoutView::setProjection(int p)
{
    // Must be stored before the setSize() calls below: resized() runs inside them and reads it to
    // choose the shape rule and the field that records the size. With the old value, the new size
    // would be filed under the other projection.
    projection = p;
    player.setProjection(p);
    opacityButton.setEnabled(p == 2);
    gridButton.setEnabled(p == 2);
    header.viewCombo.setSelectedId(p, juce::sendNotificationAsync);

    if (getWidth() == 0)
        setSize(p == 2 ? 954 : 957, p == 2 ? 530 : 957);
    else if (p == 1 && sphericalSize.x != 0)
        setSize(sphericalSize.x, sphericalSize.y);
    else
        setSize(equiSize.x, equiSize.y);
}

void BreakoutView::saveState(juce::XmlElement& element)
{
    element.setAttribute(windowXKey, getX());
    element.setAttribute(windowYKey, getY());
    element.setAttribute(equiWidthKey, equiSize.x);
    element.setAttribute(equiHeightKey, equiSize.y);
    element.setAttribute(sphericalWidthKey, sphericalSize.x);
    element.setAttribute(sphericalHeightKey, sphericalSize.y);
    element.setAttribute(windowProjKey, projection);
}

void BreakoutView::restoreState(const juce::XmlElement& element)
{
    // Both sizes are read before setProjection(), which picks one of them to apply. A missing size
    // reads as 0 by 0, and resized() raises that to the minimum.
    equiSize = {element.getIntAttribute(equiWidthKey, 0), element.getIntAttribute(equiHeightKey, 0)};
    sphericalSize = {element.getIntAttribute(sphericalWidthKey, 0),
                     element.getIntAttribute(sphericalHeightKey, 0)};
    setProjection(element.getIntAttribute(windowProjKey, 0));
}

void BreakoutView::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
    g.setColour(getLookAndFeel().findColour(accentColourId));
    // The player sits one border width inside its area, and this frame is drawn just outside that
    // area, which leaves a gap one border wide between frame and picture.
    g.drawRect(player.getBounds().expanded(2 * border), border);
}

void BreakoutView::resized()
{
    // A size that breaks a rule is replaced through setSize(), which calls resized() again from
    // inside. The outer call returns at once, so only an accepted size is recorded and laid out.
    const int w = getWidth(), h = getHeight();
    if (w < kMinWidth || h < kMinHeight)
    {
        setSize(std::max(w, kMinWidth), std::max(h, kMinHeight));
        return;
    }
    // Outside projection 1 the height follows the width: 1200 by 700 becomes 1200 by 600. The
    // integer division is the same in the test and the correction, so the second pass accepts the
    // result.
    if (projection != 1 && h != w / 2)
    {
        const int width = std::max(w, kMinWidth);
        setSize(width, width / 2);
        return;
    }
    (projection == 1 ? sphericalSize : equiSize) = {w, h};

    header.setBounds(0, 0, w - 70, 60);
    closeButton.setBounds(w - 55, 0, 40, 60);
    const juce::Rectangle<int> playerArea(15, header.getBottom(), w - 85, h - header.getBottom() - 15);
    player.setBounds(playerArea.withSizeKeepingCentre(playerArea.getWidth() - 2 * border,
                                                      playerArea.getHeight() - 2 * border));
    toolbar.setBounds(w - 55, closeButton.getBottom(), 40, h - header.getBottom() - 15);
    repaint();
}

bool BreakoutView::keyPressed(const juce::KeyPress& key)
{
    // The description includes modifiers, so Ctrl+R does not match "R". Unmatched keys return
    // false and stay available to the caller.
    const auto text = key.getTextDescription();
    if (text == "R")
        player.resetOrientation();
    else if (text == "A")
        player.rotateYaw(2.0f);
    else if (text == "D")
        player.rotateYaw(-2.0f);
    else if (text == "W")
        player.rotatePitch(2.0f);
    else if (text == "S")
        player.rotatePitch(-2.0f);
    else
        return false;
    return true;
}

void BreakoutView::mouseDown(const juce::MouseEvent& e)
{
    // A press outside the opacity popup closes it. Presses on the popup must keep it open, and
    // those on the opacity button are left to that button's own click handling.
    auto& popup = player.getOpacityPopup();
    if (!popup.isVisible() || !opacityButton.isVisible())
        return;
    const auto where = e.getScreenPosition();
    if (popup.isShowing() && popup.getScreenBounds().contains(where))
        return;
    if (opacityButton.isShowing() && opacityButton.getScreenBounds().contains(where))
        return;
    // The notification is what closes the popup: it leads to buttonClicked(), which passes the new
    // state to the player.
    opacityButton.setToggleState(false, juce::sendNotification);
}

void BreakoutView::comboBoxChanged(ComboBox* combo, int selectedItemIndex, juce::String)
{
    // The head-tracking selector is the service browser's.
    if (combo == &header.viewCombo)
        setProjection(selectedItemIndex + 1);
}

void BreakoutView::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
    {
        // The view must survive this callback, because the close button is used again right after
        // it. The button is put back to on without a notification, so it does not trigger another
        // close.
        onClose();
        closeButton.setToggleState(true, juce::dontSendNotification);
    }
    else if (button == &opacityButton)
        player.showOpacityPopup(opacityButton.getToggleState());
    else if (button == &gridButton)
        player.setGridVisible(gridButton.getToggleState());
    else if (button == &headsetButton)
        player.launchHeadsetView();
    else if (button == &loudnessButton)
        player.setHeatmapVisible(loudnessButton.getToggleState());
}

void BreakoutView::sliderValueChanged(Slider* slider)
{
    if (slider == &player.getOpacitySlider())
        player.setOpacity((float)slider->getValue());
}
} // namespace QLN
