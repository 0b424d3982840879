#pragma once

#include "video/Object3D.h"

#include <memory>
#include <string>
#include <vector>

namespace juce
{
class Colour;
class OpenGLContext;
} // namespace juce

namespace QLN
{

class VertexColourDrawing;

/** Base of the scene objects drawn with one colour per vertex: a vertex list, a colour list (3 or 4 floats
    per vertex), a program with the attributes "vertices" and "vertexColor" and the uniform "mvp", and two
    buffers that are deleted on release. */
class VertexColourObject : public VideoScene::Object3D
{
  public:
    ~VertexColourObject() override;

    /** Empties the vertex list, deletes the buffers and releases the program. */
    void release() override;

    const std::vector<Vec3>& getVertices() const { return vertices; }
    const std::vector<float>& getColours() const { return colours; }

  protected:
    VertexColourObject(juce::OpenGLContext& context, std::string fragmentSource, int colourComponents);

    /** Builds the program, its handles and the two buffer names; false when it did not link. */
    bool initialiseProgram();
    /** Sets the vertex list and one copy of the colour (3 floats) per vertex. */
    void setSolidGeometry(std::vector<Vec3> newVertices, const float* rgb);
    /** Uploads both lists into the buffers (nothing without buffers). */
    void uploadLists();
    /** Draws the whole vertex list when the handles exist. */
    void drawLists(unsigned int mode);
    /** True between a successful initialise and release. */
    bool isInitialised() const { return initialised; }

    juce::OpenGLContext& context;
    std::vector<Vec3> vertices;
    std::vector<float> colours;

  private:
    std::unique_ptr<VertexColourDrawing> drawing;
    bool initialised = false;
};

/** Base of the scene objects made of lines in one colour whose geometry never changes. */
class SolidLines : public VertexColourObject
{
  public:
    /** Builds the program and uploads the lines with one copy of the colour per vertex. */
    void initialise() override;

  protected:
    SolidLines(juce::OpenGLContext& context, const juce::Colour& colour, std::string fragmentSource,
               std::vector<Vec3> geometry);

  private:
    std::vector<Vec3> geometry;
    float colour[3];
};

} // namespace QLN
