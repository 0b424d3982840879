/*
 * Shows the sound scene as an equirectangular view on top and a 2D or 3D panner below, each with a
 * toolbar beside it. State flows both ways: updateFromProcessor copies map size, grid and view
 * flags from the processor into the buttons, and buttonClicked writes clicks back to the processor
 * or passes them to a panner. The grid flags are copied silently so that a polled value is not
 * taken for a click, while the 3D flag goes through buttonClicked on purpose to switch the view.
 * Without a processor, the steps that need one are skipped.
 */
#include "editor/PannerView.h"

#include <array>
#include <cmath>

#include "ToolbarIcons.h"
#include "editor/ProcessorViewModel.h"
#include "spatialiser/QLNSpatialiser.h"
#include "ui/widgets/NotificationCard.h"
#include "video/SharedGlRenderer.h"

namespace QLN
{
namespace
{
using ToolbarIcons::gridIcon;
using ToolbarIcons::opacityIcon;

// The toolbar icons, drawn on a 24 x 24 grid and filled by the buttons.
juce::Path stroked(const juce::Path& outline, float thickness = 2.0f)
{
    juce::Path p;
    // Turns the lines into the outline of a stroke, because a button fills its path and would
    // otherwise turn the circles into solid discs.
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(p, outline);
    // Keeps the icon's frame so that every icon is scaled alike.
    p.startNewSubPath(0.0f, 0.0f);
    p.startNewSubPath(24.0f, 24.0f);
    return p;
}

juce::Path trackingIcon()
{
    juce::Path lines;
    lines.addEllipse(5.0f, 5.0f, 14.0f, 14.0f);
    // The ring spans 5 to 19, so each 7-unit tick crosses it and stops 4 units short of the centre
    // at 12.
    for (auto [x1, y1, x2, y2] :
         {std::array<float, 4>{12, 1, 12, 8}, {12, 16, 12, 23}, {1, 12, 8, 12}, {16, 12, 23, 12}})
    {
        lines.startNewSubPath(x1, y1);
        lines.lineTo(x2, y2);
    }
    return stroked(lines);
}

juce::Path zoomIcon(bool in)
{
    juce::Path lines;
    lines.addEllipse(3.0f, 3.0f, 13.0f, 13.0f);
    lines.startNewSubPath(14.5f, 14.5f);
    lines.lineTo(21.0f, 21.0f);
    lines.startNewSubPath(6.5f, 9.5f);
    lines.lineTo(12.5f, 9.5f);
    if (in)
    {
        lines.startNewSubPath(9.5f, 6.5f);
        lines.lineTo(9.5f, 12.5f);
    }
    return stroked(lines);
}

juce::Path arrangeIcon()
{
    juce::Path ring;
    ring.addEllipse(5.0f, 5.0f, 14.0f, 14.0f);
    auto p = stroked(ring, 1.0f);
    for (int k = 0; k < 5; ++k)
    {
        const float a = juce::MathConstants<float>::twoPi * (float)k / 5.0f;
        // Angle 0 is at the top and k runs clockwise; the 2.5 moves from a dot's centre to its
        // corner. For k = 0 the centre is (12, 5) and the box starts at (9.5, 2.5).
        p.addEllipse(12.0f + 7.0f * std::sin(a) - 2.5f, 12.0f - 7.0f * std::cos(a) - 2.5f, 5.0f, 5.0f);
    }
    return p;
}

juce::Path cubeIcon()
{
    juce::Path lines;
    // The front square is 13 wide; the lines after it add the top and right faces, shifted by 5 to
    // the right and up.
    lines.addRectangle(3.0f, 8.0f, 13.0f, 13.0f);
    lines.startNewSubPath(3.0f, 8.0f);
    lines.lineTo(8.0f, 3.0f);
    lines.lineTo(21.0f, 3.0f);
    lines.lineTo(16.0f, 8.0f);
    lines.startNewSubPath(21.0f, 3.0f);
    lines.lineTo(21.0f, 16.0f);
    lines.lineTo(16.0f, 21.0f);
    return stroked(lines, 1.5f);
}

juce::Path rotateIcon()
{
    juce::Path arc;
    // The angles are radians clockwise from the top, so the arc leaves a gap of 0.8 there. The
    // arrowhead is centred on y = 4, the top of the radius-8 circle, and points the way the arc
    // runs.
    arc.addCentredArc(12.0f, 12.0f, 8.0f, 8.0f, 0.0f, 0.5f, juce::MathConstants<float>::twoPi - 0.3f, true);
    auto p = stroked(arc);
    juce::Path head;
    head.addTriangle(12.0f, 0.5f, 17.5f, 4.0f, 12.0f, 7.5f);
    p.addPath(head);
    return p;
}
} // namespace

PannerView::PannerView(ProcessorViewModel* model)
    : renderer(getSharedGlRenderer()), processor(model != nullptr ? &model->getProcessor() : nullptr),
      panner2d(model), pannerEquirect(model), panner3d(model)
{
    panner2d.setComponentID("Panner2d");
    panner3d.setComponentID("Panner3d");
    addAndMakeVisible(panner2d);
    // Hidden at first, to match the initial off state of toggle3dButton. Being added after
    // panner2d, it covers the 2D view, which stays visible underneath.
    addChildComponent(panner3d);
    addAndMakeVisible(pannerEquirect);
    addAndMakeVisible(equirectToolbar);
    addAndMakeVisible(pannerToolbar);

    struct Setup
    {
        ToolbarButton& button;
        juce::Path normal, toggled;
        const char* tooltip;
        bool toggleable, initialState;
    };
    const auto grid = gridIcon(true), noGrid = gridIcon(false), cube = cubeIcon();
    for (const auto& s : {
             Setup{opacityButton, opacityIcon(), opacityIcon(), "Opacity", true, false},
             Setup{equirectGridButton, noGrid, grid, "Grid (Key: G)", true, true},
             Setup{trackingButton, trackingIcon(), trackingIcon(), "Tracking", true, false},
             Setup{zoomInButton, zoomIcon(true), zoomIcon(true), "Zoom in", false, false},
             Setup{zoomOutButton, zoomIcon(false), zoomIcon(false), "Zoom out", false, false},
             Setup{pannerGridButton, noGrid, grid, "Grid (Key: G)", true, true},
             Setup{arrangeButton, arrangeIcon(), arrangeIcon(), "Arrange sources", false, false},
             Setup{toggle3dButton, cube, cube, "Toggle between 2D/3D views", true, false},
             Setup{rotateButton, rotateIcon(), rotateIcon(), "Rotate the viewing angle of the 3D view", false,
                   false},
         })
    {
        s.button.setShapes(s.normal, s.toggled);
        s.button.setToggleable(s.toggleable);
        // Set before the listener is added and without notification, so building the toolbar
        // writes nothing to the processor.
        s.button.setToggleState(s.initialState, juce::dontSendNotification);
        s.button.setTooltip(s.tooltip);
        s.button.addListener(this);
    }
    equirectToolbar.setButtons({&opacityButton, &equirectGridButton, &trackingButton});
    pannerToolbar.setButtons(
        {&zoomInButton, &zoomOutButton, &pannerGridButton, &arrangeButton, &toggle3dButton, &rotateButton});
    rotateButton.setVisible(false);

    trackerFailButton =
        std::make_unique<juce::DrawableButton>("trackerFail", juce::DrawableButton::ImageFitted);
    juce::DrawableImage warning;
    warning.setImage(NotificationCard::iconFor(NotificationCard::warning));
    warning.setBoundingBox(juce::Rectangle<float>(0.0f, 0.0f, 28.0f, 24.0f));
    trackerFailButton->setImages(&warning);
    trackerFailButton->addListener(this);
    addChildComponent(*trackerFailButton);

    if (renderer != nullptr)
        renderer->addChangeListener(this);
    pannerEquirect.addChangeListener(this);
    // The desktop-wide listener also reports clicks outside the panners, which mouseDown needs to
    // close the opacity popup.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    panner2d.addMouseListener(this, true);
    pannerEquirect.addMouseListener(this, true);
    panner3d.addMouseListener(this, true);
}

PannerView::~PannerView()
{
    // The shared renderer and the desktop can outlive this view, so they must not keep a pointer
    // to it.
    if (renderer != nullptr)
        renderer->removeChangeListener(this);
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    pannerEquirect.removeChangeListener(this);
    panner2d.removeMouseListener(this);
    pannerEquirect.removeMouseListener(this);
    panner3d.removeMouseListener(this);
    trackerFailButton.reset();
}

void PannerView::setListenerYaw(float radians)
{
    panner2d.setListenerHeading(radians);
}

void PannerView::updateFromProcessor()
{
    if (panner2d.getModel() == nullptr || processor == nullptr)
        return;
    const float mapSize = processor->mapSize.load();
    // Zooming stops at map sizes 10 and 100: at exactly 10 zoom-in is disabled while zoom-out
    // still works.
    zoomInButton.setEnabled(mapSize > 10.0f);
    zoomOutButton.setEnabled(mapSize < 100.0f);
    equirectGridButton.setToggleState(processor->equirectGridVisible.load(), juce::dontSendNotification);
    pannerGridButton.setToggleState(processor->panner2dGridVisible.load(), juce::dontSendNotification);
    // Compares with the view shown, not with the button, and notifies so that buttonClicked
    // switches the view. If the 3D view is animating, buttonClicked refuses and restores the
    // button, and the next update tries again.
    if (processor->panner3dVisible.load() != panner3d.isVisible())
        toggle3dButton.setToggleState(processor->panner3dVisible.load(), juce::sendNotificationSync);

    bool arranged = true;
    const int type = processor->getInputType();
    if (!isAmbisonicInput(type))
    {
        const auto& azimuths = Audio::QLNSpatialiser::arrangedAzimuths(type);
        // Does not exit early, since the directional flags of the later sources must still reach
        // panner2d. A source counts as arranged at its listed azimuth, elevation 0 and distance 1,
        // each within 1e-4; an azimuth off by 0.5 turns the button off.
        for (size_t j = 0; j < azimuths.size() && (int)j < processor->getNumSources(); ++j)
        {
            auto* source = processor->getSource((int)j);
            auto value = [&](int position)
            { return (double)source->getParameter(position)->getDenormalisedValue(); };
            panner2d.setSourceDirectional((int)j, value(SourceParameters::directionalToggle) != 0.0);
            if (std::abs(value(SourceParameters::azimuth) - azimuths[j]) >= 1e-4 ||
                std::abs(value(SourceParameters::elevation)) >= 1e-4 ||
                std::abs(value(SourceParameters::distance) - 1.0) >= 1e-4)
                arranged = false;
        }
    }
    arrangeButton.setToggleState(arranged, juce::dontSendNotification);

    panner2d.refresh();
    pannerEquirect.refresh();
}

// Reserves 55 pixels for a gap of 15 and a toolbar of 40. A width of 1055 gives a 1000 x 500
// equirectangular view, and the square panners start at y = 515 with side 1000.
void PannerView::resized()
{
    const int w = getWidth() - 55;
    pannerEquirect.setBounds(0, 0, w, (int)(w * 0.5));
    equirectToolbar.setBounds(pannerEquirect.getRight() + 15, 0, 40, pannerEquirect.getHeight());
    const int tw = equirectToolbar.getWidth();
    // Covers the right half of the toolbar's width, 85 pixels down; it was added after the toolbar
    // and so is drawn over it.
    trackerFailButton->setBounds(equirectToolbar.getX() + tw / 2, equirectToolbar.getY() + 85, tw / 2,
                                 tw / 2);
    const int y2 = pannerEquirect.getBottom() + 15;
    const int side = pannerEquirect.getWidth();
    panner3d.setBounds(0, y2, side, side);
    panner2d.setBounds(0, y2, side, side);
    pannerToolbar.setBounds(panner2d.getRight() + 15, y2, 40, panner2d.getHeight());
}

// Closes the opacity popup on a click outside it. One click can arrive through several of the
// registered listeners; later calls return at once because the popup is already hidden.
void PannerView::mouseDown(const juce::MouseEvent& e)
{
    auto& popup = pannerEquirect.getOpacityPopup();
    if (!popup.isVisible() || !opacityButton.isVisible())
        return;
    // Screen coordinates, because the event may come from different components. The button's own
    // area is left out, or the popup would close here and the button's toggle would open it again.
    const auto at = e.getScreenPosition();
    if (popup.getScreenBounds().contains(at) || opacityButton.getScreenBounds().contains(at))
        return;
    opacityButton.setToggleState(false, juce::sendNotificationSync);
}

void PannerView::buttonClicked(juce::Button* b)
{
    const bool state = b->getToggleState();
    if (b == &equirectGridButton)
    {
        if (processor != nullptr)
            processor->equirectGridVisible = state;
    }
    else if (b == &pannerGridButton)
    {
        if (processor != nullptr)
            processor->panner2dGridVisible = state;
    }
    else if (b == &toggle3dButton)
    {
        if (panner3d.isAnimating())
        {
            // The click is refused: the button goes back to what is shown.
            toggle3dButton.setToggleState(panner3d.isVisible(), juce::dontSendNotification);
            return;
        }
        if (processor != nullptr)
            processor->panner3dVisible = state;
        panner3d.setVisible(state);
        rotateButton.setVisible(state);
    }
    else if (b == &rotateButton)
    {
        if (!panner3d.isVisible() || processor == nullptr)
            return;
        if (juce::ModifierKeys::getCurrentModifiers().isAltDown())
        {
            panner3d.requestRotationReset();
            processor->panner3dRotationDeg = 0;
        }
        else
        {
            panner3d.requestRotation();
            // Stays within 0 to 270 in steps of 90: from 270, 360 % 360 gives 0.
            processor->panner3dRotationDeg = (processor->panner3dRotationDeg.load() + 90) % 360;
        }
    }
    else if (b == &opacityButton)
        pannerEquirect.showOpacityPopup(state);
    else if (b == &trackingButton)
        pannerEquirect.setTracking(state);
    else if (b == &zoomInButton)
    {
        // While the 3D view is shown its zoom decides: if it returns false the 2D map is left
        // alone too, which keeps the two in step.
        if (panner3d.isVisible() && !panner3d.zoomIn())
            return;
        panner2d.zoomIn();
    }
    else if (b == &zoomOutButton)
    {
        if (panner3d.isVisible() && !panner3d.zoomOut())
            return;
        panner2d.zoomOut();
    }
    else if (b == &arrangeButton)
    {
        if (processor != nullptr)
            processor->arrangeSources();
    }
    else if (b == trackerFailButton.get())
        pannerEquirect.showTrackerFailedDialog();
}

void PannerView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &pannerEquirect)
        trackerFailButton->setVisible(pannerEquirect.isTrackerFailed());
}
} // namespace QLN
