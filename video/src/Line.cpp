/*
 * Draws the scene's axis lines by giving the SolidLines base fixed endpoints, which are later
 * drawn as GL_LINES pairs.
 */
#include "video/Line.h"

#include "SceneGeometry.h"

#include <juce_opengl/juce_opengl.h>

using namespace juce::gl;

namespace QLN
{

Line::Line(juce::OpenGLContext& context_, juce::Colour colour, std::string fragmentSource)
    : SolidLines(context_, colour, std::move(fragmentSource), axisLineVertices())
{
}

void Line::draw()
{
    glLineWidth(4.0f);
    drawLists(GL_LINES);
}

} // namespace QLN
