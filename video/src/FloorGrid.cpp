/*
 * Draws the floor as lines in dark grey, shaded per vertex by a brightness that comes with the
 * geometry. The lists are rebuilt and uploaded as a whole.
 */
#include "video/FloorGrid.h"

#include "GlProgram.h"
#include "SceneGeometry.h"

using namespace juce::gl;

namespace QLN
{

FloorGrid::FloorGrid(juce::OpenGLContext& context_, juce::Colour colour_, std::string fragmentSource)
    : VertexColourObject(context_, std::move(fragmentSource), 3)
{
    colourToFloats(colour_, colour);
}

void FloorGrid::initialise()
{
    if (initialiseProgram())
        buildGrid();
}

void FloorGrid::setSpacing(float newSpacing)
{
    spacing = newSpacing;
    buildGrid();
}

void FloorGrid::buildGrid()
{
    std::vector<float> brightness;
    // The call also fills brightness. It must hold one factor per vertex, because the upload sizes
    // the colour list by the vertex count.
    vertices = floorGridVertices(brightness);
    colours.clear();
    colours.reserve(vertices.size() * 3);
    const juce::Colour grey = juce::Colours::darkgrey;
    for (float factor : brightness)
    {
        float rgb[3];
        colourToFloats(grey.withMultipliedBrightness(factor), rgb);
        colours.insert(colours.end(), rgb, rgb + 3);
    }
    uploadLists();
}

void FloorGrid::draw()
{
    // Nearer things already drawn hide the floor; the test goes off again at the end so that later
    // objects start without it.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glLineWidth(4.0f);
    drawLists(GL_LINES);
    glDisable(GL_DEPTH_TEST);
}

} // namespace QLN
