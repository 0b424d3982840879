#pragma once

// The spatialiser's source views in the gallery: the 2D panner, the 3D panner and a source page, bound to a
// live spatialiser processor whose seven sources circle the listener.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace SpatialiserPage
{
// The page with all three views.
std::unique_ptr<juce::Component> create();
// Only the 2D panner with seven sources moved and repainted `rateHz` times a second.
std::unique_ptr<juce::Component> createPannerLoad(int rateHz);
} // namespace SpatialiserPage
