#pragma once

// The pure geometry of the panners: where a source direction lies on the top-down map and back, and where
// the pointer is held while a puck is dragged.

#include <juce_graphics/juce_graphics.h>

#include "geometry/QLQuat.h"

namespace QLN
{
namespace PannerGeometry
{
// Top-down map of mapSize metres across a w x h panner, listener in the middle, azimuth 0 at the top and
// positive clockwise. Elevation is ignored.
juce::Point<float> topDownAedToPoint(const Aed& aed, float mapSize, float w, float h);
// The direction (-180..180 degrees, elevation 0) and distance of a point of the map.
Aed topDownPointToAed(juce::Point<float> p, float mapSize, float w, float h);
// The puck label of the top-down map: azimuth truncated towards zero, ", ", distance with one decimal.
juce::String topDownLabel(const Aed& aed);

// Where the pointer is kept while a puck is held: a point outside `bounds` is clamped to its edges, or, when
// `wrap` is set, brought in from the opposite side horizontally (y is always clamped). A point inside is
// returned unchanged; so is any point when the bounds have no width.
juce::Point<float> confinePointer(juce::Point<float> p, juce::Rectangle<float> bounds, bool wrap);
} // namespace PannerGeometry
} // namespace QLN
