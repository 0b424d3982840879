/*
 * Draws a box of lines in two colours. Both initialise and setSize rebuild the whole geometry from
 * the current size, and draw only shows what was uploaded last.
 */
#include "video/BoxGrid.h"

#include "GlProgram.h"
#include "SceneGeometry.h"

using namespace juce::gl;

namespace QLN
{

BoxGrid::BoxGrid(juce::OpenGLContext& context_, juce::Colour highlight, juce::Colour line,
                 std::string fragmentSource)
    : VertexColourObject(context_, std::move(fragmentSource), 3)
{
    colourToFloats(highlight, highlightColour);
    colourToFloats(line, lineColour);
    vertices.resize(vertexCount);
}

void BoxGrid::initialise()
{
    if (initialiseProgram())
        buildGeometry();
}

void BoxGrid::setSize(float newSize)
{
    size = newSize;
    buildGeometry();
}

void BoxGrid::buildGeometry()
{
    setSolidGeometry(boxGridVertices(size), lineColour);
    // setSolidGeometry has just given every vertex the line colour, so the highlight must be
    // written after it and before the upload. Three floats belong to a vertex: vertex 7 owns
    // floats 21 to 23.
    for (std::size_t i = 0; i < 8; ++i)
        std::copy(highlightColour, highlightColour + 3, colours.begin() + std::ptrdiff_t(i * 3));
    uploadLists();
}

void BoxGrid::draw()
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glLineWidth(4.0f);
    drawLists(GL_LINES);
    glDisable(GL_DEPTH_TEST);
}

} // namespace QLN
