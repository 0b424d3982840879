#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** The ball of a source or of the listener: one triangle strip of 4 N^2 vertices, N = radius x 100 to the
    nearest integer, z as the polar axis. The geometry is built and uploaded at each initialise. */
class Sphere : public VertexColourObject
{
  public:
    Sphere(juce::OpenGLContext& context, float radius, juce::Colour colour, std::string fragmentSource);

    void initialise() override;
    void draw() override;

    float getRadius() const { return radius; }

  private:
    float radius;
    float colour[3];
};

} // namespace QLN
