/*
 * Draws the renderer's shared texture into an off-screen target and keeps the pixels for the test
 * to read. The constructor registers the view as a client; a frame notification then triggers a
 * repaint, and renderOpenGL() draws, reads back and stores the image. Drawing runs on the GL
 * thread while tests call lastImage() and shownFrame() from their own, so the image is guarded by
 * a mutex and the counters are atomic.
 */
#include "VideoView.h"

using namespace juce::gl;

namespace VideoTest
{

namespace
{
// The vertical coordinate is turned over: the top edge, y = 1, samples at (1 - 1) * 0.5 = 0, the
// texture's first row.
const char* const kVertexShader = "#version 120\nattribute vec2 position;\nvarying vec2 uv;\nvoid main()\n{\n"
                                  "uv = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);\n"
                                  "gl_Position = vec4(position, 0.0, 1.0);\n}\n";
const char* const kFragmentShader =
    "#version 120\nvarying vec2 uv;\nuniform sampler2D sampler;\nvoid main()\n{\n"
    "vec4 p = texture2D(sampler, uv);\ngl_FragColor = vec4(p.z, p.y, p.x, p.w);\n}\n";
const float kQuad[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
} // namespace

VideoView::VideoView(std::shared_ptr<QLN::SharedGlRenderer> renderer_, int width, int height)
    : renderer(std::move(renderer_))
{
    setSize(width, height);
    addToDesktop(juce::ComponentPeer::windowIgnoresKeyPresses);
    setTopLeftPosition(40, 40);
    setVisible(true);
    context.setRenderer(this);
    context.setComponentPaintingEnabled(false);
    context.setContinuousRepainting(false);
    renderer->addClient(this);
}

VideoView::~VideoView()
{
    close();
}

// Leaves the client list before detaching. A subclass that calls this from its destructor makes it
// run twice, as the base destructor calls it again.
void VideoView::close()
{
    renderer->removeClient(this);
    context.detach();
}

std::vector<std::uint8_t> VideoView::lastImage()
{
    std::lock_guard<std::mutex> lock(imageMutex);
    return image;
}

int VideoView::shownFrame()
{
    const auto pixels = lastImage();
    return pixels.empty() ? -1 : decodeFrameNumber(pixels, getWidth(), getHeight());
}

void VideoView::setUpScene()
{
    program = std::make_unique<juce::OpenGLShaderProgram>(context);
    // If building fails the program stays null, drawScene() returns early and the image shows only
    // the grey clear colour.
    if (!program->addVertexShader(kVertexShader) || !program->addFragmentShader(kFragmentShader) ||
        !program->link())
        program.reset();
}

void VideoView::drawScene(juce::uint32 videoTexture)
{
    if (program == nullptr)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, videoTexture);
    program->use();
    program->setUniform("sampler", 0);
    const GLint position = glGetAttribLocation(program->getProgramID(), "position");
    // With no buffer bound, the pointer below is read as the address of kQuad rather than as an
    // offset into a buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLuint(position));
    glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, kQuad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(GLuint(position));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void VideoView::tearDownScene()
{
    program.reset();
}

void VideoView::newOpenGLContextCreated()
{
    setUpScene();
    target = std::make_unique<OffscreenTarget>(getWidth(), getHeight());
}

void VideoView::renderOpenGL()
{
    if (target == nullptr)
        return;
    target->bind();
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(renderer->getTexture().getTextureID());
    auto pixels = target->read();
    target->unbind();
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        image = std::move(pixels);
    }
    // Counted after the image is stored, so whoever sees the new count also finds that image or a
    // later one.
    ++draws;
}

void VideoView::openGLContextClosing()
{
    tearDownScene();
    target.reset();
}

} // namespace VideoTest
