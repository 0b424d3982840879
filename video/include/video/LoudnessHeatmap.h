#pragma once

#include "geometry/QLQuat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace juce
{
class OpenGLContext;
}

/** The loudness overlay of the equirectangular video view: one quad over the whole view whose fragment
    shader darkens every direction to a quarter of its brightness unless loudness meters near it read loud.
    Every operation runs on the GL thread of the owning context with that context current. */
class LoudnessHeatmap
{
  public:
    static constexpr int kNumMeters = 42;

    LoudnessHeatmap();
    ~LoudnessHeatmap();

    /** Builds the program and the corner buffer; false when a shader or the link failed or no buffer was
        made (the heat map then draws nothing). */
    bool initialise(juce::OpenGLContext& context);
    /** Replaces the meter directions (azimuth and elevation in degrees) with unit vectors. */
    void setPositions(juce::Array<QLN::Aed> directions);
    /** Level i of the RMS values replaces place i; later places keep their levels. */
    void setLevels(juce::Array<float> rms);
    /** Draws the overlay with alpha blending (source alpha, one minus source alpha) enabled. */
    void draw();

    const std::vector<float>& getPositions() const { return positions; }
    const std::vector<float>& getLevels() const { return levels; }

  private:
    struct Gl;
    std::unique_ptr<Gl> gl;
    std::vector<float> positions;
    std::vector<float> levels;
};
