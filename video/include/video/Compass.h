#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** A small arrow on the floor (y = -1) pointing along -z: three lines, drawn 6 pixels wide without depth test
 * or face culling. */
class Compass : public SolidLines
{
  public:
    Compass(juce::OpenGLContext& context, juce::Colour colour, std::string fragmentSource);

    void draw() override;
};

} // namespace QLN
