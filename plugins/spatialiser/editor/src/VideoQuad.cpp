/*
 * Draws a video texture over the whole viewport with a small shader, cut down to one picture of a
 * stereo frame where the mode asks for it. initialise() builds the program and the corner
 * positions and has to succeed before draw(), which renews the texture coordinates when the mode
 * changes. These calls and release() need the GL context current on the calling thread.
 */
#include "editor/VideoQuad.h"

#include "video/GlObjectCount.h"

using namespace juce::gl;

namespace QLN
{
namespace
{
const char* const vertexShader =
    "attribute vec3 vertices;\nattribute vec2 uvIn;\nvarying vec2 uv;\n\nvoid main()\n{\n"
    "gl_Position = vec4(vertices, 1.0);\nuv = uvIn;\n}\n";
// The shared renderer's texture holds the frames' B, G, R, A bytes: the first and third components swap.
const char* const fragmentShader =
    "varying vec2 uv;\nuniform sampler2D sampler;\nvoid main()\n{\n"
    "vec4 pixel = texture2D(sampler, uv)\n;gl_FragColor = vec4(pixel.z, pixel.y, "
    "pixel.x, pixel.w);}\n";
// Top left, top right, bottom left, bottom right.
const float cornerPositions[12] = {-1.0f, 1.0f,  0.0f, 1.0f, 1.0f,  0.0f,
                                   -1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f};
} // namespace

// Keeps a copy of the values and uploads it. The buffer stays bound afterwards, so the callers
// here bind 0 once they have built one. A name of 0 means that GL gave no buffer.
GlVertexBuffer::GlVertexBuffer(juce::OpenGLContext&, const float* values, size_t numFloats)
    : data(values, values + numFloats)
{
    glGenBuffers(1, &name);
    if (name != 0)
    {
        ++liveGlObjects();
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    }
}

GlVertexBuffer::~GlVertexBuffer()
{
    if (name != 0)
    {
        glDeleteBuffers(1, &name);
        --liveGlObjects();
    }
}

VideoQuad::~VideoQuad() = default;

// Gives u, v pairs in the order of cornerPositions, with v = 0 at the top of the screen. Mode 1
// stops at v = 0.5 and shows the upper picture, mode 2 stops at u = 0.5 and shows the left one;
// other modes show the whole frame.
std::array<float, 8> VideoQuad::textureCoordinates(int mode)
{
    switch (mode)
    {
    case 1:
        return {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.5f};
    case 2:
        return {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f};
    default:
        return {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    }
}

bool VideoQuad::initialise(juce::OpenGLContext& newContext)
{
    context = &newContext;
    program = std::make_unique<juce::OpenGLShaderProgram>(newContext);
    if (!program->addVertexShader(vertexShader) || !program->addFragmentShader(fragmentShader) ||
        !program->link())
        return false;
    positions = std::make_unique<GlVertexBuffer>(newContext, cornerPositions, 12);
    if (positions->getName() == 0)
        return false;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    vertices = std::make_unique<juce::OpenGLShaderProgram::Attribute>(*program, "vertices");
    glEnableVertexAttribArray(vertices->attributeID);
    glVertexAttribPointer(vertices->attributeID, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    uvIn = std::make_unique<juce::OpenGLShaderProgram::Attribute>(*program, "uvIn");
    glEnableVertexAttribArray(uvIn->attributeID);
    glVertexAttribPointer(uvIn->attributeID, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    sampler = std::make_unique<juce::OpenGLShaderProgram::Uniform>(*program, "sampler");
    // The id is negative when the linked program has no such uniform.
    return sampler->uniformID >= 0;
}

void VideoQuad::setStereoMode(int mode)
{
    // The first call builds the buffer whatever the mode. Later ones rebuild it only for a
    // different mode with the context active, and otherwise keep the old coordinates.
    if (textureCoords != nullptr && !(context != nullptr && context->isActive() && mode != stereoMode))
        return;
    const auto coordinates = textureCoordinates(mode);
    textureCoords = std::make_unique<GlVertexBuffer>(*context, coordinates.data(), coordinates.size());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    stereoMode = mode;
}

void VideoQuad::draw(const GLuint& texture, int mode)
{
    if (program == nullptr || vertices == nullptr || sampler == nullptr)
        return;
    setStereoMode(mode);
    program->use();
    // With a texture of 0, whatever is bound already gets drawn.
    if (texture != 0)
        glBindTexture(GL_TEXTURE_2D, texture);
    sampler->set(0);
    if (positions->getName() != 0)
        glBindBuffer(GL_ARRAY_BUFFER, positions->getName());
    glEnableVertexAttribArray(vertices->attributeID);
    // GL records the buffer bound at this moment for the attribute, so each bind must come before
    // its pointer call.
    glVertexAttribPointer(vertices->attributeID, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (textureCoords->getName() != 0)
        glBindBuffer(GL_ARRAY_BUFFER, textureCoords->getName());
    glEnableVertexAttribArray(uvIn->attributeID);
    glVertexAttribPointer(uvIn->attributeID, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // As a strip, the four corners make two triangles: corners 0, 1, 2 and 1, 2, 3.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(vertices->attributeID);
    glDisableVertexAttribArray(uvIn->attributeID);
}

// The destructors delete GL objects, hence the need for a current context. Afterwards draw()
// returns at once until initialise() has run again.
void VideoQuad::release()
{
    positions.reset();
    textureCoords.reset();
    vertices.reset();
    uvIn.reset();
    sampler.reset();
    program.reset();
}
} // namespace QLN
