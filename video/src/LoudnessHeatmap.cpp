/*
 * Draws a black overlay over the whole view that is clear where meters read loud and dark where
 * they read quiet. initialise() builds the shader and the corner buffer for one context, and
 * draw() does nothing until that has worked. setPositions() and setLevels() only store float
 * lists, which draw() hands to the shader as uniforms, so they may be called before or after
 * initialise().
 */
#include "video/LoudnessHeatmap.h"

#include "GlProgram.h"
#include "SceneGeometry.h"

using namespace juce::gl;

namespace
{
const char* const kVertexShader = "attribute vec3 vertices;\nattribute vec2 uvIn;\nvarying vec2 uv;\n\n"
                                  "void main()\n{\ngl_Position = vec4(vertices, 1.0);\nuv = uvIn;\n}\n";
// Turns the pixel into a point on the unit sphere, with the middle of the view at +z, and adds up
// the meter levels weighted by 1 - dist^3, clamped to 0..1. A meter therefore has no effect beyond
// distance 1. A level of 1 right at the pixel gives alpha 0, and no level nearby gives alpha 0.75.
const char* const kFragmentShader =
    "varying vec2 uv;\nuniform float loudInput[42];\nuniform float loudPos[3*42];\n\nvoid main()\n{\n"
    "float x_in = (uv.x + .5);\nfloat y_in = 1.0 - uv.y;\nvec3 pixelPos;\n"
    "float cos_ele = cos((y_in - .5)*3.14);\npixelPos.x = sin(x_in*6.28) * cos_ele;\n"
    "pixelPos.y = sin((y_in - .5)*3.14);\npixelPos.z = cos(x_in*6.28) * cos_ele;\nfloat val = 0.0;\n"
    "for (int i = 0; i < 42; i++) {\nvec3 pos = vec3(loudPos[3*i], loudPos[3*i + 1], loudPos[3*i + 2]);\n"
    "float dist = distance(pos, pixelPos);\nfloat falloff = 1.0 - pow(dist, 3.0);\nfalloff = max(falloff, "
    "0.);\n"
    "falloff = min(falloff, 1.);\nval = val + falloff*loudInput[i];\n}\n"
    "gl_FragColor = vec4(0, 0, 0, 0.75 - .75*val);}\n";

// Triangle-strip order; (0, 0) is the top-left corner of the view.
const float kCorners[12] = {-1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f};
// One pair per entry of kCorners, in the same order. v grows downwards, which the shader turns
// round with 1.0 - uv.y.
const float kTextureCoords[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
} // namespace

// Everything that belongs to one GL context, replaced as a whole by each initialise().
struct LoudnessHeatmap::Gl
{
    explicit Gl(juce::OpenGLContext& context) : program(context) {}
    QLN::GlProgram program;
    QLN::GlBuffer corners, textureCoords;
    std::unique_ptr<juce::OpenGLShaderProgram::Attribute> vertices, uvIn;
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> loudInput, loudPos;
    bool ready = false;
};

LoudnessHeatmap::LoudnessHeatmap() = default;

LoudnessHeatmap::~LoudnessHeatmap()
{
    if (gl != nullptr)
        gl->program.release();
}

bool LoudnessHeatmap::initialise(juce::OpenGLContext& context)
{
    // A repeated call starts over: the old program is released before its holder goes, and the new
    // holder's texture buffer is filled by the next draw().
    if (gl != nullptr)
        gl->program.release();
    gl = std::make_unique<Gl>(context);
    if (!gl->program.build(kVertexShader, kFragmentShader))
        return false;
    if (!gl->corners.create())
        return false;
    gl->corners.upload(kCorners, sizeof(kCorners));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->vertices = gl->program.attribute("vertices");
    gl->uvIn = gl->program.attribute("uvIn");
    gl->loudInput = gl->program.uniform("loudInput");
    gl->loudPos = gl->program.uniform("loudPos");
    // The uniforms may be missing, but without both attributes draw() returns early, although
    // initialise() still reports true.
    gl->ready = gl->vertices != nullptr && gl->uvIn != nullptr;
    return true;
}

void LoudnessHeatmap::setPositions(juce::Array<QLN::Aed> directions)
{
    positions = QLN::heatmapPositions(std::vector<QLN::Aed>(directions.begin(), directions.end()));
}

void LoudnessHeatmap::setLevels(juce::Array<float> rms)
{
    QLN::updateHeatmapLevels(levels, std::vector<float>(rms.begin(), rms.end()));
}

void LoudnessHeatmap::draw()
{
    if (gl == nullptr || !gl->ready)
        return;
    // Made on the first draw after initialise(). If creation fails this frame is skipped and the
    // next one tries again.
    if (gl->textureCoords.name() == 0)
    {
        if (!gl->textureCoords.create())
            return;
        gl->textureCoords.upload(kTextureCoords, sizeof(kTextureCoords));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Uniform values go to the program in use, so this must come before the set() calls.
    gl->program.program->use();
    // The shader holds 42 meters; more values than that are not sent.
    if (!positions.empty() && gl->loudPos != nullptr)
        gl->loudPos->set(positions.data(), GLsizei(std::min<std::size_t>(positions.size(), 3 * kNumMeters)));
    if (!levels.empty() && gl->loudInput != nullptr)
        gl->loudInput->set(levels.data(), GLsizei(std::min<std::size_t>(levels.size(), kNumMeters)));
    // Blends over what the framebuffer already holds, so the picture to be darkened has to be
    // drawn first.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl->corners.bind();
    glEnableVertexAttribArray(gl->vertices->attributeID);
    // The pointer call records the buffer bound at that moment, so each bind() must directly
    // precede its own pointer call.
    glVertexAttribPointer(gl->vertices->attributeID, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl->textureCoords.bind();
    glEnableVertexAttribArray(gl->uvIn->attributeID);
    glVertexAttribPointer(gl->uvIn->attributeID, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(gl->vertices->attributeID);
    glDisableVertexAttribArray(gl->uvIn->attributeID);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
