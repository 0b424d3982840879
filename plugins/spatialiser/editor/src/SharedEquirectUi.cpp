/*
 * Supplies the grid, the overlay opacity and the opacity popup for equirectangular views.
 * rebuildGrid draws the grid once into an image and paintGrid only copies that image to the
 * screen, so rebuildGrid has to run again when the size changes. The caller keeps the EquirectGrid
 * state and passes it in.
 */
#include "editor/SharedEquirectUi.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"

namespace QLN
{
SharedEquirectUi::OpacitySliderPopup::OpacitySliderPopup()
{
    slider.setParameterInfo(SpatialiserDescriptors::equirectOpacity);
    // No label: the slider spans the popup's width.
    slider.getLabel().setVisible(false);
    addAndMakeVisible(slider);
}

void SharedEquirectUi::OpacitySliderPopup::paint(juce::Graphics& g)
{
    g.fillAll(Palette::cardBackground);
}

void SharedEquirectUi::OpacitySliderPopup::resized()
{
    // A height already set is kept; 15 is the fallback for a slider that has none yet.
    slider.setSize(proportionOfWidth(0.95f), slider.getHeight() > 0 ? slider.getHeight() : 15);
    slider.setCentrePosition(getLocalBounds().getCentre());
    // The slider lays its track out behind a label; with the label hidden the track takes the whole width.
    slider.getInternalSlider().setBounds(slider.getLocalBounds());
}

SharedEquirectUi::SharedEquirectUi()
{
    opacityPopup.setVisible(false);
}

void SharedEquirectUi::layoutOpacityPopup(const juce::Component& parent)
{
    // Pins the popup to the parent's top right corner.
    opacityPopup.setBounds(parent.getWidth() - 241, 0, 241, 44);
}

void SharedEquirectUi::showOpacityPopup(bool show)
{
    opacityPopup.setVisible(show);
    if (show)
        opacityPopup.toFront(true);
}

void SharedEquirectUi::rebuildGrid(EquirectGrid& grid, float width, float height)
{
    const int w = (int)width, h = (int)height;
    // A size below one pixel drops the old image, and paintGrid then draws nothing.
    if (w <= 0 || h <= 0)
    {
        grid.image = {};
        return;
    }
    grid.image = juce::Image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(grid.image);
    drawGrid(g, width, height);
}

void SharedEquirectUi::paintGrid(const EquirectGrid& grid, juce::Graphics& g)
{
    // Images are drawn with the current colour's opacity, so an opaque colour is set first.
    g.setColour(juce::Colours::white);
    if (grid.gridShown && grid.image.isValid())
        g.drawImageAt(grid.image, 0, 0);
}

void SharedEquirectUi::setOverlayOpacity(EquirectGrid& grid, float value)
{
    const auto& info = SpatialiserDescriptors::equirectOpacity;
    const float minimum = (float)info.minValue, maximum = (float)info.maxValue;
    const float clamped = juce::jlimit(minimum, maximum, value);
    // Maps the range's minimum to 0 and its maximum to 0.7, so the midpoint gives 0.35 and the
    // overlay never becomes fully opaque.
    grid.overlayAlpha = juce::jlimit(0.0f, 1.0f, (clamped - minimum) / (maximum - minimum)) * 0.7f;
}

void SharedEquirectUi::drawGrid(juce::Graphics& g, float width, float height)
{
    g.setColour(juce::Colours::white.withAlpha(0.3f));
    g.setFont(juce::Font(arialFamily, 10.0f, juce::Font::plain));
    const float boxW = 0.05f * width, boxH = 0.05f * height;
    // The shifts pull the labels at both ends into the image. At width 720 the 180 label would
    // start at about 726, past the edge, and moves to about 688; the -180 label moves from about
    // -40 to 11.
    const struct
    {
        float angle, shift;
    } azimuths[] = {{0, 0},
                    {45, 0},
                    {-45, 0},
                    {90, 0},
                    {-90, 0},
                    {135, 0},
                    {-135, 0},
                    {180, -(width * 0.07f * 0.75f)},
                    {-180, width * 0.07f}};
    for (const auto& a : azimuths)
    {
        const float angle = juce::jlimit(-180.0f, 180.0f, a.angle);
        const float x = (angle + 180.0f) / 360.0f * width;
        g.drawLine(x, 0.0f, x, height);
        const bool positive = angle >= 0.0f;
        const float labelX = x + a.shift + (positive ? width * 0.008f : -width * 0.055f);
        g.drawText(juce::String((int)a.angle) + degreeSign,
                   juce::Rectangle<float>(labelX, height - boxH, boxW, boxH),
                   positive ? juce::Justification::topLeft : juce::Justification::topRight, true);
    }
    // The 90 label would sit above the image, and the -90 label would share the bottom row with
    // the azimuth labels, so both are moved inwards.
    const struct
    {
        float angle, shift;
    } elevations[] = {{0, 0}, {45, 0}, {-45, 0}, {90, height * 0.07f}, {-90, -height * 0.07f}};
    for (const auto& e : elevations)
    {
        // Negated because y grows downwards: at height 400, elevation 45 gives angle -45 and y =
        // 100.
        const float angle = juce::jlimit(-90.0f, 90.0f, -e.angle);
        const float y = (angle + 90.0f) / 180.0f * height;
        g.drawLine(0.0f, y, width, y);
        g.drawText(juce::String((int)e.angle) + degreeSign,
                   juce::Rectangle<float>(width * 0.01f, y - boxH + e.shift, boxW, boxH),
                   juce::Justification::topLeft, true);
    }
}
} // namespace QLN
