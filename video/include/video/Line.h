#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** The three axis lines, +-100 units along x, y and z, drawn 4 pixels wide. */
class Line : public SolidLines
{
  public:
    Line(juce::OpenGLContext& context, juce::Colour colour, std::string fragmentSource);

    void draw() override;
};

} // namespace QLN
