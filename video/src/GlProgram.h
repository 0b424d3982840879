#pragma once

// Helpers of the scene objects for their GL programs and buffers. Everything here runs on the GL thread of
// the owning context with that context current.

#include "video/Matrices.h"

#include <juce_opengl/juce_opengl.h>

#include <memory>
#include <string>

namespace QLN
{

/** A shader program with the handles the scene objects use. A handle is created only when the linked
    program has that name, so an absent handle is null rather than an attribute at index -1. */
struct GlProgram
{
    explicit GlProgram(juce::OpenGLContext& context) : context(context) {}
    ~GlProgram() { release(); }
    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;

    /** Adds both shaders (their compile results are not checked: the link is) and links. True when linked. */
    bool build(const std::string& vertexSource, const std::string& fragmentSource);
    /** The attribute of that name, or null when the program has none. */
    std::unique_ptr<juce::OpenGLShaderProgram::Attribute> attribute(const char* name) const;
    /** The uniform of that name, or null when the program has none. */
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> uniform(const char* name) const;
    /** Deletes the program while its context is current on this thread. Anywhere else it is abandoned
        without a GL call: its context has gone, or is going, and takes it along. */
    void release();

    juce::OpenGLContext& context;
    std::unique_ptr<juce::OpenGLShaderProgram> program;
};

/** One GL buffer name; deletes its buffer when released or destroyed while the context that made it is
    current on this thread. Anywhere else the name is forgotten without a GL call (the context that owned
    it has gone, or is going, and takes the buffer along). */
class GlBuffer
{
  public:
    GlBuffer() = default;
    ~GlBuffer() { release(); }
    GlBuffer(const GlBuffer&) = delete;
    GlBuffer& operator=(const GlBuffer&) = delete;

    /** Generates a name when there is none; true when one exists afterwards. */
    bool create();
    /** Binds to GL_ARRAY_BUFFER and uploads the bytes with GL_STATIC_DRAW. */
    void upload(const void* data, std::size_t bytes);
    void bind() const;
    void release();
    juce::uint32 name() const { return id; }

  private:
    juce::uint32 id = 0;
    const juce::OpenGLContext* owner = nullptr;
};

/** The program, handles and two buffers of an object drawn with one colour per vertex (attributes
    "vertices" and "vertexColor", uniform "mvp"). */
class VertexColourDrawing
{
  public:
    VertexColourDrawing(juce::OpenGLContext& context, std::string fragmentSource, int colourComponents);

    /** Builds the program with the family's vertex shader, the handles and the two buffer names; false
        when the program did not link (the handles stay empty). */
    bool initialise();
    /** True when all three handles exist. */
    bool ready() const { return vertices != nullptr && vertexColor != nullptr && mvp != nullptr; }
    /** Uploads the vertex list (3 floats each) and the colour list (colourComponents floats each). */
    void upload(const Vec3* vertexData, std::size_t vertexCount, const float* colourData);
    /** Uses the program, sets "mvp", binds both buffers and draws `count` vertices in `mode`. */
    void draw(const Mat4& matrix, juce::uint32 mode, int count);
    /** Deletes the buffers, releases the program and the handles. */
    void release();

  private:
    GlProgram program;
    std::string fragmentSource;
    int colourComponents;
    std::unique_ptr<juce::OpenGLShaderProgram::Attribute> vertices, vertexColor;
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> mvp;
    GlBuffer vertexBuffer, colourBuffer;
};

/** Colour bytes / 255 as three floats. */
inline void colourToFloats(juce::Colour colour, float* out)
{
    out[0] = colour.getRed() / 255.0f;
    out[1] = colour.getGreen() / 255.0f;
    out[2] = colour.getBlue() / 255.0f;
}

} // namespace QLN
