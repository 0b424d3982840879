/*
 * Holds a textured triangle mesh read from OBJ text and draws it with its own shader program. The
 * constructor parses the text at once, initialise() builds the program and uploads the lists, and
 * draw() uses both. The two texture methods change only the lists in memory, so they must run
 * before initialise() to have an effect. release() empties the lists as well as the GL objects, so
 * a released mesh draws nothing even if it is initialised again.
 */
#include "video/Mesh.h"

#include "GlProgram.h"
#include "ObjParser.h"

using namespace juce::gl;

namespace QLN
{

namespace
{
const char* const kMeshVertexShader = "#version 120\nattribute vec3 vertices;\nattribute vec2 vertexUv;\n"
                                      "varying vec2 uv;\nuniform mat4 mvp;\nvoid main(void)\n{\n"
                                      "gl_Position = mvp * vec4(vertices, 1.0);\nuv = vertexUv;\n}\n";
} // namespace

// Swaps the first and third channels, so a texture whose bytes were uploaded blue first shows its
// right colours.
const char* const videoSphereFragmentShader = "#version 120\nvarying vec2 uv;\nuniform sampler2D sampler;\n"
                                              "void main(void)\n{\nvec4 pixel = texture2D(sampler, uv)\n"
                                              ";gl_FragColor = vec4(pixel.z, pixel.y, pixel.x, pixel.w);}\n";

struct Mesh::Handles
{
    std::unique_ptr<juce::OpenGLShaderProgram::Attribute> vertices, vertexUv;
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> mvp, sampler;
};

std::unique_ptr<juce::InputStream> createProjectionSphereStream()
{
    // The false makes the stream read the built-in text in place, without a copy; that text lives
    // as long as the program.
    return std::make_unique<juce::MemoryInputStream>(projectionSphereObjData(), projectionSphereObjBytes(),
                                                     false);
}

Mesh::Mesh(juce::InputStream& objText, juce::OpenGLContext& context_, std::string fragmentSource_)
    : context(context_), fragmentSource(std::move(fragmentSource_)),
      program(std::make_unique<GlProgram>(context_)), positionBuffer(std::make_unique<GlBuffer>()),
      textureBuffer(std::make_unique<GlBuffer>()), handles(std::make_unique<Handles>())
{
    // A failed parse is only remembered here; initialise() and draw() then return without doing
    // anything.
    loaded = parseObj(objText, positions, normals, textureCoords);
}

Mesh::~Mesh() = default;

bool Mesh::parseObj(juce::InputStream& objText, std::vector<Vec3>& positionsOut,
                    std::vector<Vec3>& normalsOut, std::vector<TexCoord>& textureCoordsOut)
{
    juce::MemoryBlock text;
    objText.readIntoMemoryBlock(text);
    return parseObjText(static_cast<const char*>(text.getData()), text.getSize(), positionsOut, normalsOut,
                        textureCoordsOut);
}

void Mesh::mirrorTextureU()
{
    for (TexCoord& t : textureCoords)
        t.u = 1.0f - t.u;
}

// With a repeating texture this also flips the picture: v = 0.3 becomes -0.3, which reads the same
// place as 0.7.
void Mesh::negateTextureV()
{
    for (TexCoord& t : textureCoords)
        t.v = -t.v;
}

void Mesh::initialise()
{
    if (!loaded || !program->build(kMeshVertexShader, fragmentSource))
        return;
    handles->vertices = program->attribute("vertices");
    handles->vertexUv = program->attribute("vertexUv");
    handles->mvp = program->uniform("mvp");
    handles->sampler = program->uniform("sampler");
    // A buffer that cannot be created keeps the name 0, which draw() checks before using it.
    if (positionBuffer->create())
        positionBuffer->upload(positions.data(), positions.size() * sizeof(Vec3));
    if (textureBuffer->create())
        textureBuffer->upload(textureCoords.data(), textureCoords.size() * sizeof(TexCoord));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh::draw()
{
    if (!loaded || handles->vertices == nullptr || handles->vertexUv == nullptr || handles->mvp == nullptr ||
        positions.empty() || positionBuffer->name() == 0 || textureBuffer->name() == 0)
        return;
    program->program->use();
    // No transpose is asked for, because the matrix is already stored by column.
    handles->mvp->setMatrix4(mvp.data(), 1, GL_FALSE);
    // The sampler reads texture unit 0, so the caller must have the picture bound there.
    if (handles->sampler != nullptr)
        handles->sampler->set(0);
    positionBuffer->bind();
    glEnableVertexAttribArray(handles->vertices->attributeID);
    glVertexAttribPointer(handles->vertices->attributeID, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    textureBuffer->bind();
    glEnableVertexAttribArray(handles->vertexUv->attributeID);
    glVertexAttribPointer(handles->vertexUv->attributeID, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // The count comes from positions alone; the parser adds one texture coordinate for each
    // position, so both buffers reach equally far.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(positions.size()));
    glDisableVertexAttribArray(handles->vertices->attributeID);
    glDisableVertexAttribArray(handles->vertexUv->attributeID);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Replacing the handles also drops attribute and uniform locations that belonged to the released
// program, which makes draw() return early.
void Mesh::release()
{
    positions.clear();
    normals.clear();
    textureCoords.clear();
    positionBuffer->release();
    textureBuffer->release();
    *handles = Handles();
    program->release();
}

} // namespace QLN
