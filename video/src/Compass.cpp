/*
 * Draws fixed lines in one colour with the depth test off, so they cover what was drawn before
 * them; SolidLines builds and uploads the geometry.
 */
#include "video/Compass.h"

#include "SceneGeometry.h"

#include <juce_opengl/juce_opengl.h>

using namespace juce::gl;

namespace QLN
{

Compass::Compass(juce::OpenGLContext& context_, juce::Colour colour, std::string fragmentSource)
    : SolidLines(context_, colour, std::move(fragmentSource), compassVertices())
{
}

void Compass::draw()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glLineWidth(6.0f);
    drawLists(GL_LINES);
    glDisable(GL_DEPTH_TEST);
}

} // namespace QLN
