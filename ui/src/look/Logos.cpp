/*
 * Builds the product logos as vector outlines and paints them. A product name becomes glyph
 * outlines, which are serialised and cached per name; the mark is built once and shared by the
 * logos. Each logo component passes its name data to paintLogo, which turns both blocks back into
 * paths and fits them into the component, name at the right and mark to its left.
 */
#include "ui/look/Logos.h"

#include <map>
#include <mutex>

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace
{
juce::MemoryBlock pathToData(const juce::Path& path)
{
    juce::MemoryOutputStream out;
    path.writePathToStream(out);
    return out.getMemoryBlock();
}

// The product name set in capitals, as outlines.
juce::MemoryBlock makeNameData(const juce::String& name)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(arialFamily, 22.0f, juce::Font::bold), name.toUpperCase(), 0.0f, 22.0f);
    juce::Path path;
    glyphs.createPath(path);
    return pathToData(path);
}

// The mark: a ring around a sound source with two wave fronts.
juce::MemoryBlock makeMarkData()
{
    juce::Path path;
    path.addEllipse(0.0f, 0.0f, 24.0f, 24.0f);
    path.addEllipse(3.0f, 3.0f, 18.0f, 18.0f);
    // Even-odd filling cuts the second ellipse out of the first, leaving a ring 3 units thick; the
    // dot and the arc lie inside both ellipses, so a third overlap fills them again. The
    // serialised path keeps this setting.
    path.setUsingNonZeroWinding(false);
    path.addEllipse(10.0f, 10.0f, 4.0f, 4.0f);
    juce::Path arcs;
    arcs.addCentredArc(12.0f, 12.0f, 6.0f, 6.0f, 0.0f, 0.6f, 2.5f, true);
    // JUCE allows source and destination to be the same path here.
    juce::PathStrokeType(1.5f).createStrokedPath(arcs, arcs);
    path.addPath(arcs);
    return pathToData(path);
}

juce::Path pathFromData(const void* data, int size)
{
    juce::Path path;
    path.loadPathFromData(data, (size_t)size);
    return path;
}
} // namespace

void paintLogo(juce::Graphics& g, const void* namePathData, int size, juce::Rectangle<float> bounds)
{
    const auto name = pathFromData(namePathData, size);
    const auto nameBounds = name.getBounds();
    // The name keeps its natural width at the right edge. In bounds 200 wide, a name 100 wide
    // takes 100 to 200; after the gap of 5, a mark 24 wide gets the 34 units from 61 to 95.
    const auto nameArea = bounds.withLeft(bounds.getRight() - nameBounds.getWidth());
    g.setColour(juce::Colours::white);
    g.fillPath(name, name.getTransformToScaleToFit(nameArea, true));

    const auto& markData = QLN::logoMarkPathData();
    const auto mark = pathFromData(markData.getData(), (int)markData.getSize());
    auto rest = bounds.withTrimmedRight(nameArea.getWidth() + 5.0f);
    const auto markArea = rest.removeFromRight(mark.getBounds().getWidth() + 10.0f);
    g.setColour(Palette::logoGrey);
    g.fillPath(mark, mark.getTransformToScaleToFit(markArea, true));
}

namespace QLN
{
const juce::MemoryBlock& logoNamePathData(const juce::String& productName)
{
    static std::mutex lock;
    static std::map<juce::String, juce::MemoryBlock> cache;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(productName);
    if (it == cache.end())
        it = cache.emplace(productName, makeNameData(productName)).first;
    // The reference stays valid after the lock is released: map nodes do not move and entries are
    // not erased.
    return it->second;
}

const juce::MemoryBlock& logoMarkPathData()
{
    static const juce::MemoryBlock data = makeMarkData();
    return data;
}

namespace
{
void paintProductLogo(juce::Component& c, juce::Graphics& g, const juce::String& product)
{
    const auto& data = logoNamePathData(product);
    paintLogo(g, data.getData(), (int)data.getSize(), c.getLocalBounds().toFloat());
}
} // namespace

void EncoderLogo::paint(juce::Graphics& g)
{
    paintProductLogo(*this, g, "Encoder");
}

void SpatialiserLogo::paint(juce::Graphics& g)
{
    paintProductLogo(*this, g, "Spatialiser");
}

void OmbraPlayerLogo::paint(juce::Graphics& g)
{
    paintProductLogo(*this, g, "Ombra Player");
}

void ControlLogo::paint(juce::Graphics& g)
{
    paintProductLogo(*this, g, "Control");
}

void StereoLoudnessLogo::paint(juce::Graphics& g)
{
    paintProductLogo(*this, g, "Stereo Loudness");
}
} // namespace QLN
