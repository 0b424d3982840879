#pragma once

// Draws the shared video texture over the whole viewport of an equirectangular view, showing the part of the
// frame that the video's stereo layout gives to one eye. Used on the view's OpenGL thread only.

#include <array>
#include <memory>

#include <juce_opengl/juce_opengl.h>

namespace QLN
{
// A GL array buffer with a copy of its vertex data.
class GlVertexBuffer
{
  public:
    GlVertexBuffer(juce::OpenGLContext& context, const float* data, size_t numFloats);
    ~GlVertexBuffer();
    GLuint getName() const { return name; }
    const std::vector<float>& getData() const { return data; }

  private:
    std::vector<float> data;
    GLuint name = 0;
};

class VideoQuad
{
  public:
    ~VideoQuad();

    // The texture coordinates of the four corners (top left, top right, bottom left, bottom right) for a
    // stereo layout: 1 the upper half (top-bottom), 2 the left half (left-right), else the whole frame.
    static std::array<float, 8> textureCoordinates(int stereoMode);

    // With the context current: builds the program and the buffers; false when a step failed.
    bool initialise(juce::OpenGLContext& context);
    // Draws the texture (B, G, R, A texels) over the viewport for the stereo layout.
    void draw(const GLuint& texture, int stereoMode);
    void setStereoMode(int mode);
    int getStereoMode() const { return stereoMode; }
    void release();

  private:
    juce::OpenGLContext* context = nullptr;
    std::unique_ptr<juce::OpenGLShaderProgram> program;
    std::unique_ptr<GlVertexBuffer> positions, textureCoords;
    int stereoMode = 0;
    std::unique_ptr<juce::OpenGLShaderProgram::Attribute> vertices, uvIn;
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> sampler;
};
} // namespace QLN
