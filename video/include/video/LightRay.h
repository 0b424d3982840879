#pragma once

#include "video/VertexColourObject.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

struct DirectivityParameters;

/** Base of the two translucent rays that show where a directional source points: a triangle fan from a
    tip over a ring, turned by yaw and pitch, built in every draw. */
class LightRay : public VertexColourObject
{
  public:
    void initialise() override;
    /** Blending on (source alpha, one minus source alpha), face culling and depth test off, cull face front;
        the state is left so. */
    void draw() override;

    /** Takes the orientation (yaw negated, pitch kept, roll dropped), the effect level and, for the cone,
        the coverage angle of a source's directivity, and rebuilds the ring. */
    virtual void setRay(const DirectivityParameters& directivity) = 0;

    /** Fills the vertex and colour lists as the next draw will: the turned tip and ring, and the colour. */
    void computeFan();
    /** The ray's colour: white for the listener's arrow, else the source's series colour with its hue turned
        by (effect level - 1) / 50 turns. */
    juce::Colour getColour() const;

    int getColourIndex() const { return colourIndex; }
    float getYaw() const { return yaw; }
    float getPitch() const { return pitch; }
    float getEffectLevel() const { return effectLevel; }
    const std::vector<Vec3>& getRing() const { return ring; }

  protected:
    LightRay(juce::OpenGLContext& context, int colourIndex, std::string fragmentSource,
             std::vector<Vec3> ring, Vec3 tip, bool opaqueRing);
    /** Takes yaw, pitch and effect level from a directivity record. */
    void takeOrientation(const DirectivityParameters& directivity);

    int colourIndex;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float effectLevel = 1.0f;
    std::vector<Vec3> ring;

  private:
    Vec3 tip;
    bool opaqueRing;
};

/** The arrowhead of a source (colour index 0 to 6) or of the listener (-1): a tip at (0, 0, -0.3) and a
    ring of 9 points. */
class LightRayArrow : public LightRay
{
  public:
    LightRayArrow(juce::OpenGLContext& context, int colourIndex, std::string fragmentSource);
    void setRay(const DirectivityParameters& directivity) override;
};

/** The coverage cone of a source: an apex at the origin and a ring of 41 points whose radius and depth
    follow the coverage angle; opaque at the apex, transparent on the ring. */
class LightRayCone : public LightRay
{
  public:
    LightRayCone(juce::OpenGLContext& context, int colourIndex, std::string fragmentSource);
    void setRay(const DirectivityParameters& directivity) override;
};

} // namespace QLN
