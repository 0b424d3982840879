/*
 * Lets tests paint something into an off-screen image and then ask about its pixels. render() and
 * snapshot() produce the image; the other functions only read it, and those that look for a colour
 * share one comparison with a tolerance per channel.
 */
#include "ImageProbe.h"

#include <cstdlib>

namespace ImageProbe
{
juce::Image render(int w, int h, juce::Colour background, const std::function<void(juce::Graphics&)>& paint)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(background);
    paint(g);
    return image;
}

juce::Image snapshot(juce::Component& c, juce::Colour background)
{
    // The `true` makes JUCE ignore the component's own alpha, so the picture shows it at full
    // strength.
    return render(c.getWidth(), c.getHeight(), background,
                  [&c](juce::Graphics& g) { c.paintEntireComponent(g, true); });
}

juce::Colour at(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

namespace
{
// Alpha counts like the other channels, and a difference equal to the tolerance still matches.
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs((int)a.getRed() - (int)b.getRed()) <= tolerance &&
           std::abs((int)a.getGreen() - (int)b.getGreen()) <= tolerance &&
           std::abs((int)a.getBlue() - (int)b.getBlue()) <= tolerance &&
           std::abs((int)a.getAlpha() - (int)b.getAlpha()) <= tolerance;
}
} // namespace

int count(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    // The right and bottom edges are exclusive; an empty area gives 0.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), colour, tolerance))
                ++n;
    return n;
}

bool anyDifferent(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance)
{
    // Stops at the first pixel that differs.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!near(image.getPixelAt(x, y), background, tolerance))
                return true;
    return false;
}

juce::Array<int> columnsOf(const juce::Image& image, int y, juce::Colour colour, int tolerance)
{
    juce::Array<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (near(image.getPixelAt(x, y), colour, tolerance))
            columns.add(x);
    return columns;
}
} // namespace ImageProbe
