/*
 * Builds shader programs and vertex buffers and draws lists with one colour per vertex.
 * VertexColourDrawing is used in the order initialise, upload, draw; after a failed link it has no
 * handles or buffers, and the later calls do nothing. Its release can be repeated and may be
 * followed by a new initialise.
 */
#include "GlProgram.h"

#include "video/GlObjectCount.h"

using namespace juce::gl;

namespace QLN
{

namespace
{
// The fragment source must declare the varying color with the same type as the vertex shader it is
// paired with, vec3 here and vec4 below, or the link fails.
const char* const kRgbVertexShader = "#version 120\nattribute vec3 vertices;\nattribute vec3 vertexColor;\n"
                                     "varying vec3 color;\nuniform mat4 mvp;\nvoid main(void)\n{\n"
                                     "gl_Position = mvp * vec4(vertices, 1.0);\ncolor = vertexColor;\n}\n";
const char* const kRgbaVertexShader = "#version 120\nattribute vec3 vertices;\nattribute vec4 vertexColor;\n"
                                      "varying vec4 color;\nuniform mat4 mvp;\nvoid main(void)\n{\n"
                                      "gl_Position = mvp * vec4(vertices, 1.0);\ncolor = vertexColor;\n}\n";
} // namespace

std::atomic<int>& liveGlObjects()
{
    // GlBuffer raises the count when it gets a name and lowers it only when it really deletes the
    // buffer.
    static std::atomic<int> count{0};
    return count;
}

bool GlProgram::build(const std::string& vertexSource, const std::string& fragmentSource)
{
    program = std::make_unique<juce::OpenGLShaderProgram>(context);
    program->addVertexShader(vertexSource);
    program->addFragmentShader(fragmentSource);
    if (program->link())
        return true;
    program.reset();
    return false;
}

std::unique_ptr<juce::OpenGLShaderProgram::Attribute> GlProgram::attribute(const char* name) const
{
    // The GLSL compiler may drop inputs that do not affect the result, so even a declared name can
    // be missing. The null then makes ready() false.
    if (program == nullptr || glGetAttribLocation(program->getProgramID(), name) < 0)
        return nullptr;
    return std::make_unique<juce::OpenGLShaderProgram::Attribute>(*program, name);
}

std::unique_ptr<juce::OpenGLShaderProgram::Uniform> GlProgram::uniform(const char* name) const
{
    if (program == nullptr || glGetUniformLocation(program->getProgramID(), name) < 0)
        return nullptr;
    return std::make_unique<juce::OpenGLShaderProgram::Uniform>(*program, name);
}

void GlProgram::release()
{
    if (program == nullptr)
        return;
    // Both branches leave the pointer null, so a second release, such as the destructor's, returns
    // early.
    if (juce::OpenGLContext::getCurrentContext() == &context)
        program.reset();
    else
        (void)program.release(); // destroying it would delete the program through a context not current here
}

bool GlBuffer::create()
{
    if (id == 0)
    {
        glGenBuffers(1, &id);
        // A buffer name has meaning only in the context that made it, so that context is kept for
        // the comparison in release.
        owner = juce::OpenGLContext::getCurrentContext();
        if (id != 0)
            ++liveGlObjects();
    }
    return id != 0;
}

void GlBuffer::upload(const void* data, std::size_t bytes)
{
    glBindBuffer(GL_ARRAY_BUFFER, id);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
}

void GlBuffer::bind() const
{
    glBindBuffer(GL_ARRAY_BUFFER, id);
}

void GlBuffer::release()
{
    // Under another context the same number could belong to an unrelated buffer.
    if (id != 0 && owner != nullptr && juce::OpenGLContext::getCurrentContext() == owner)
    {
        glDeleteBuffers(1, &id);
        --liveGlObjects();
    }
    id = 0;
    owner = nullptr;
}

VertexColourDrawing::VertexColourDrawing(juce::OpenGLContext& context, std::string fragmentSource_,
                                         int colourComponents_)
    : program(context), fragmentSource(std::move(fragmentSource_)), colourComponents(colourComponents_)
{
}

bool VertexColourDrawing::initialise()
{
    // Dropping the old handles and buffers first lets initialise run again without leaking them.
    release();
    // The colour width chosen here must match the component count given to glVertexAttribPointer
    // in draw; any value but 4 takes the three-float shader.
    if (!program.build(colourComponents == 4 ? kRgbaVertexShader : kRgbVertexShader, fragmentSource))
        return false;
    vertices = program.attribute("vertices");
    vertexColor = program.attribute("vertexColor");
    mvp = program.uniform("mvp");
    vertexBuffer.create();
    colourBuffer.create();
    return true;
}

void VertexColourDrawing::upload(const Vec3* vertexData, std::size_t vertexCount, const float* colourData)
{
    // The names are 0 before initialise and after release, and glBufferData fails with no buffer
    // bound, so geometry set at such a time is not uploaded.
    if (vertexBuffer.name() == 0 || colourBuffer.name() == 0)
        return;
    vertexBuffer.upload(vertexData, vertexCount * sizeof(Vec3));
    colourBuffer.upload(colourData, vertexCount * std::size_t(colourComponents) * sizeof(float));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void VertexColourDrawing::draw(const Mat4& matrix, juce::uint32 mode, int count)
{
    if (!ready() || count <= 0)
        return;
    program.program->use();
    mvp->setMatrix4(matrix.data(), 1, GL_FALSE);
    vertexBuffer.bind();
    glEnableVertexAttribArray(vertices->attributeID);
    // The pointer call records the buffer bound at that moment, so each bind must come before its
    // own pointer call. The null is an offset into that buffer, and stride 0 means tightly packed
    // values.
    glVertexAttribPointer(vertices->attributeID, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    colourBuffer.bind();
    glEnableVertexAttribArray(vertexColor->attributeID);
    glVertexAttribPointer(vertexColor->attributeID, colourComponents, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GLenum(mode), 0, count);
    glDisableVertexAttribArray(vertices->attributeID);
    glDisableVertexAttribArray(vertexColor->attributeID);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void VertexColourDrawing::release()
{
    // Without handles ready() is false, so a draw after release does nothing.
    vertices.reset();
    vertexColor.reset();
    mvp.reset();
    vertexBuffer.release();
    colourBuffer.release();
    program.release();
}

} // namespace QLN
