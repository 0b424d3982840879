#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** A wireframe box drawn with lines: half extents size x (0.225, 0.146, 0.195), the face at +z in the
    highlight colour, the rest in the line colour, and dashed lines that continue its four z edges far
    beyond both faces (500 dashes each way, each size / 10 x 0.2 long). 8024 vertices. */
class BoxGrid : public VertexColourObject
{
  public:
    BoxGrid(juce::OpenGLContext& context, juce::Colour highlight, juce::Colour line,
            std::string fragmentSource);

    void initialise() override;
    /** Depth test on (less-than) while drawing, 4-pixel lines; depth test off afterwards. */
    void draw() override;

    /** Keeps the size and builds the geometry again (uploaded only while initialised). */
    void setSize(float size);
    float getSize() const { return size; }

    static constexpr int vertexCount = 8024;

  private:
    void buildGeometry();

    float size = 10.0f;
    float highlightColour[3];
    float lineColour[3];
};

} // namespace QLN
