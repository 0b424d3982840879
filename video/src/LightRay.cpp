/*
 * Draws a directivity as a blended triangle fan, either an arrow or a cone. setRay stores the
 * angles, effect level and ring; each draw turns them into vertices and colours, uploads these and
 * empties the lists again. Nothing is therefore uploaded at initialise, which only prepares the
 * program.
 */
#include "video/LightRay.h"

#include "GlProgram.h"
#include "SceneGeometry.h"
#include "renderer/Spatialiser.h"
#include "ui/constants/Palette.h"

#include <algorithm>

using namespace juce::gl;

namespace QLN
{

LightRay::LightRay(juce::OpenGLContext& context_, int colourIndex_, std::string fragmentSource,
                   std::vector<Vec3> ring_, Vec3 tip_, bool opaqueRing_)
    : VertexColourObject(context_, std::move(fragmentSource), 4), colourIndex(colourIndex_),
      ring(std::move(ring_)), tip(tip_), opaqueRing(opaqueRing_)
{
}

void LightRay::initialise()
{
    if (initialiseProgram())
        glEnable(GL_CULL_FACE);
}

void LightRay::takeOrientation(const DirectivityParameters& directivity)
{
    const Vector3 euler = QLQuat::toEuler(directivity.orientation); // (pitch, yaw, roll)
    pitch = euler.x;
    yaw = -euler.y;
    effectLevel = directivity.effectLevel;
}

juce::Colour LightRay::getColour() const
{
    if (colourIndex < 0)
        return juce::Colours::white;
    // An index past the end of the palette takes its last colour.
    const int index = std::min(colourIndex, int(Palette::seriesColours.size()) - 1);
    // Level 1 keeps the palette hue; level 2 turns it by 0.02 of the hue circle.
    return Palette::seriesColours[std::size_t(index)].withRotatedHue((effectLevel - 1.0f) / 50.0f);
}

void LightRay::computeFan()
{
    vertices = rayFanVertices(tip, ring, yaw, pitch);
    float rgb[3];
    colourToFloats(getColour(), rgb);
    colours.clear();
    colours.reserve(vertices.size() * 4);
    for (std::size_t i = 0; i < vertices.size(); ++i)
    {
        colours.insert(colours.end(), rgb, rgb + 3);
        // Vertex 0 is the tip and stays opaque. With a transparent ring, as in the cone, the
        // colour fades out towards the rim; the arrow is solid throughout.
        colours.push_back(i == 0 || opaqueRing ? 1.0f : 0.0f);
    }
}

void LightRay::draw()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    computeFan();
    if (isInitialised())
    {
        uploadLists();
        glCullFace(GL_FRONT);
        drawLists(GL_TRIANGLE_FAN);
    }
    // drawLists draws as many vertices as the list holds, so the lists may be emptied only after
    // it.
    vertices.clear();
    colours.clear();
}

LightRayArrow::LightRayArrow(juce::OpenGLContext& context_, int colourIndex_, std::string fragmentSource)
    : LightRay(context_, colourIndex_, std::move(fragmentSource), rayRing(9, 8, 0.25f, 1.0f),
               {0.0f, 0.0f, -0.3f}, true)
{
}

void LightRayArrow::setRay(const DirectivityParameters& directivity)
{
    takeOrientation(directivity);
    // The arrow's shape takes nothing from the directivity; only its angles and hue do.
    ring = arrowRing();
}

LightRayCone::LightRayCone(juce::OpenGLContext& context_, int colourIndex_, std::string fragmentSource)
    : LightRay(context_, colourIndex_, std::move(fragmentSource), rayRing(41, 40, 0.5f, -2.0f),
               {0.0f, 0.0f, 0.0f}, false)
{
}

void LightRayCone::setRay(const DirectivityParameters& directivity)
{
    takeOrientation(directivity);
    // The coverage angle shapes the ring, so the one given at construction lasts only until the
    // first setRay.
    ring = coneRing(directivity.coverageAngle);
}

} // namespace QLN
