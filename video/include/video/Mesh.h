#pragma once

#include "video/Object3D.h"

#include <memory>
#include <string>
#include <vector>

namespace juce
{
class InputStream;
class OpenGLContext;
} // namespace juce

namespace QLN
{

struct GlProgram;
class GlBuffer;

/** A textured triangle mesh read from Wavefront OBJ text, drawn with the texture bound to unit 0. Its
    vertex shader is fixed; the fragment shader is the owner's (attributes "vertices" and "vertexUv",
    uniforms "mvp" and "sampler"). */
class Mesh : public VideoScene::Object3D
{
  public:
    /** Parses the text from the stream's position to its end. */
    Mesh(juce::InputStream& objText, juce::OpenGLContext& context, std::string fragmentSource);
    ~Mesh() override;

    /** Expands the text's triangles into one entry per face vertex; true when that gave positions and
        texture coordinates. A face that is not nine indices, or an index outside its table, rejects the
        text (false, empty lists). */
    static bool parseObj(juce::InputStream& objText, std::vector<Vec3>& positions, std::vector<Vec3>& normals,
                         std::vector<TexCoord>& textureCoords);

    /** u becomes 1 - u for every texture coordinate. */
    void mirrorTextureU();
    /** v becomes -v for every texture coordinate. */
    void negateTextureV();

    /** Links the program and uploads positions and texture coordinates (nothing unless loaded). */
    void initialise() override;
    /** Empties the lists, deletes both buffers and releases the program. */
    void release() override;
    /** Draws the triangles (nothing unless loaded and initialised). */
    void draw() override;

    bool isLoaded() const { return loaded; }

    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<TexCoord> textureCoords;

  private:
    juce::OpenGLContext& context;
    std::string fragmentSource;
    std::unique_ptr<GlProgram> program;
    std::unique_ptr<GlBuffer> positionBuffer, textureBuffer;
    struct Handles;
    std::unique_ptr<Handles> handles;
    bool loaded = false;
};

/** The built-in projection sphere as OBJ text: a stream over the embedded text, without a copy. */
std::unique_ptr<juce::InputStream> createProjectionSphereStream();

/** The fragment shader of the video sphere: samples the texture and swaps red and blue (the frames hold
    B, G, R, A bytes). */
extern const char* const videoSphereFragmentShader;

} // namespace QLN
