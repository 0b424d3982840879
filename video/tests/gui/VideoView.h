#pragma once

#include "GlTestSupport.h"
#include "video/SharedGlRenderer.h"

#include <memory>
#include <mutex>

namespace VideoTest
{

/** A view that draws the shared video texture over its whole area (swapping red and blue back) into an
    off-screen target and keeps what it drew. */
class VideoView : public juce::Component, private juce::OpenGLRenderer, public QLN::SharedGlRenderer::Client
{
  public:
    VideoView(std::shared_ptr<QLN::SharedGlRenderer> renderer, int width = kVideoWidth,
              int height = kVideoHeight);
    ~VideoView() override;

    void setSharedContext(void* nativeContext) override { context.setNativeSharedContext(nativeContext); }
    void attachContext() override { context.attachTo(*this); }
    void detachContext() override { context.detach(); }
    void videoFrameChanged() override
    {
        ++notifications;
        context.triggerRepaint();
    }

    /** Leaves the renderer and detaches the context; views that override the scene call it from their own
        destructor, so that the context closes while their objects still exist. */
    void close();

    /** The last image drawn (RGBA, bottom row first); empty before the first draw. */
    std::vector<std::uint8_t> lastImage();
    /** The frame number in the last image, -1 before the first draw. */
    int shownFrame();

    std::atomic<int> notifications{0};
    std::atomic<int> draws{0};
    juce::OpenGLContext context;

  protected:
    /** On the view's GL thread: what to make when the context is created, draw each frame (into the bound
        off-screen target, with the video texture's name) and free when it closes. The default draws the
        texture over the whole view. */
    virtual void setUpScene();
    virtual void drawScene(juce::uint32 videoTexture);
    virtual void tearDownScene();

  private:
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    std::shared_ptr<QLN::SharedGlRenderer> renderer;
    std::unique_ptr<juce::OpenGLShaderProgram> program;
    std::unique_ptr<OffscreenTarget> target;
    std::mutex imageMutex;
    std::vector<std::uint8_t> image;
};

} // namespace VideoTest
