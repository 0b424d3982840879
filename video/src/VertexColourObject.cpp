/*
 * Keeps a list of vertices with an RGB colour beside each one, and passes both to a drawing
 * object. The program has to initialise first, because uploads are skipped until that has
 * succeeded; after that, geometry is set, uploaded and drawn. SolidLines runs all but the drawing
 * in one call, from geometry it stores itself.
 */
#include "video/VertexColourObject.h"

#include "GlProgram.h"

namespace QLN
{

VertexColourObject::VertexColourObject(juce::OpenGLContext& context_, std::string fragmentSource,
                                       int colourComponents)
    : context(context_),
      drawing(std::make_unique<VertexColourDrawing>(context_, std::move(fragmentSource), colourComponents))
{
}

VertexColourObject::~VertexColourObject() = default;

bool VertexColourObject::initialiseProgram()
{
    initialised = drawing->initialise();
    return initialised;
}

void VertexColourObject::setSolidGeometry(std::vector<Vec3> newVertices, const float* rgb)
{
    vertices = std::move(newVertices);
    colours.clear();
    colours.reserve(vertices.size() * 3);
    for (std::size_t i = 0; i < vertices.size(); ++i)
        colours.insert(colours.end(), rgb, rgb + 3);
}

void VertexColourObject::uploadLists()
{
    if (initialised)
        drawing->upload(vertices.data(), vertices.size(), colours.data());
}

void VertexColourObject::drawLists(unsigned int mode)
{
    drawing->draw(mvp, mode, int(vertices.size()));
}

void VertexColourObject::release()
{
    // With the list empty, a later draw passes a count of zero until geometry is set again.
    vertices.clear();
    drawing->release();
    initialised = false;
}

SolidLines::SolidLines(juce::OpenGLContext& context_, const juce::Colour& colour_, std::string fragmentSource,
                       std::vector<Vec3> geometry_)
    : VertexColourObject(context_, std::move(fragmentSource), 3), geometry(std::move(geometry_))
{
    colourToFloats(colour_, colour);
}

void SolidLines::initialise()
{
    if (!initialiseProgram())
        return;
    // The geometry is passed by value, so the member keeps its points and this can run again after
    // release().
    setSolidGeometry(geometry, colour);
    uploadLists();
}

} // namespace QLN
