#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** The floor grid at y = -1: 21 lines each way, one unit apart from -10 to 10, in greys that fade outwards,
    and a vertical axis; 86 vertices, drawn 4 pixels wide with depth test and face culling on. */
class FloorGrid : public VertexColourObject
{
  public:
    FloorGrid(juce::OpenGLContext& context, juce::Colour colour, std::string fragmentSource);

    void initialise() override;
    void draw() override;

    /** Keeps the spacing and builds the grid again; its lines stay one unit apart whatever the value. */
    void setSpacing(float spacing);
    float getSpacing() const { return spacing; }

    /** Replaces both lists with the grid's 86 vertices and greys; uploads them once initialised. */
    void buildGrid();

  private:
    float colour[3];
    float spacing = 10.0f;
};

} // namespace QLN
