#include "video/Sphere.h"

#include "GlProgram.h"
#include "SceneGeometry.h"

using namespace juce::gl;

namespace QLN
{

Sphere::Sphere(juce::OpenGLContext& context_, float radius_, juce::Colour colour_, std::string fragmentSource)
    : VertexColourObject(context_, std::move(fragmentSource), 3), radius(radius_)
{
    colourToFloats(colour_, colour);
}

void Sphere::initialise()
{
    setSolidGeometry(sphereStripVertices(radius), colour);
    // The strip does not change between draws, so it goes to the buffers once.
    if (initialiseProgram())
        uploadLists();
}

void Sphere::draw()
{
    drawLists(GL_TRIANGLE_STRIP);
}

} // namespace QLN
