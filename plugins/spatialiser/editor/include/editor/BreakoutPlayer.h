#pragma once

// The OpenGL view of the breakout window: the process's video in one of two projections. Projection 1,
// "360 View", maps the frame on the inside of a sphere seen by a camera that turns with the listener;
// projection 2, "Global Equirect", shows the whole frame flat under a darkening overlay and an optional grid,
// with the source pucks of every spatialiser instance of the process on top (one EquirectPannerUiClient per
// instance) and, when switched on, the loudness heat map of the shell's RMS points.
//
// With "Mouse" as the head-tracking source, dragging (10 pixels a degree) and the view's keys turn the
// camera and write the listener orientation into the plug-in shell; otherwise the camera follows the
// shell's listener orientation.
//
// The instances announce themselves (InstanceAnnouncements) into the player's lock-free ring from any
// thread; the message thread drains it, asked by every rendered frame.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include "editor/EquirectPannerUiClient.h"
#include "editor/SharedEquirectUi.h"
#include "editor/VideoQuad.h"
#include "plugincommon/InstanceEventRing.h"
#include "pluginshell/PluginShellClient.h"
#include "video/Camera.h"
#include "video/DisplayRateRepainter.h"
#include "video/SharedGlRenderer.h"

class LoudnessHeatmap;

namespace QLN
{
class Mesh;

class BreakoutPlayer : public juce::Component,
                       private juce::OpenGLRenderer,
                       public SharedEquirectUi,
                       public SharedGlRenderer::Client
{
  public:
    // The name tag under a puck: the puck's name in its colour, following the puck.
    class PuckLabel : public juce::Component, private juce::ComponentListener
    {
      public:
        PuckLabel(PannerTracker& puck, std::uint16_t instanceIndex);
        ~PuckLabel() override;
        PannerTracker& getPuck() const { return puck; }
        std::uint16_t getInstanceIndex() const { return instanceIndex; }
        const juce::String& getText() const { return text; }
        void paint(juce::Graphics& g) override;

      private:
        void place();
        void componentMovedOrResized(juce::Component&, bool, bool) override { place(); }
        void componentVisibilityChanged(juce::Component&) override { place(); }
        void componentNameChanged(juce::Component&) override;

        PannerTracker& puck;
        std::uint16_t instanceIndex;
        juce::String text{"name"};
    };

    BreakoutPlayer();
    ~BreakoutPlayer() override;

    // Any thread: one instance announcement; false when the ring is full (the announcement is lost).
    bool postInstance(SpatialiserState state);
    // Message thread: applies every waiting announcement, then the projection when the clients changed.
    void drainInstanceEvents();

    void setProjection(int p);
    int getProjection() const { return projection.load(); }
    void updateProjection(bool force);

    void setMouseControl(bool on);
    bool isMouseControl() const { return mouseControl.load(); }
    void setListenToOsc(const juce::String& host, std::uint16_t port);

    void resetOrientation();
    void rotateYaw(float degrees);
    void rotatePitch(float degrees);
    void writeListenerOrientation();
    QLQuat getCameraOrientation();

    void setOpacity(float percent) { opacity = percent; }
    float getOpacity() const { return opacity.load(); }
    void setGridVisible(bool visible) { gridVisible = visible; }
    void setHeatmapVisible(bool visible) { heatmapVisible = visible; }
    // Starts the headset viewer through the process's renderer.
    void launchHeadsetView();

    const std::list<std::unique_ptr<EquirectPannerUiClient>>& getInstanceClients() const
    {
        return instanceClients;
    }
    const juce::OwnedArray<PuckLabel>& getPuckLabels() const { return puckLabels; }
    PluginShellClient& getShellClient() { return shellClient; }
    // Frames rendered, and frames that drew the video; for the tests and the window's status.
    int getRenderedFrames() const { return renderedFrames.load(); }
    bool isReady() const { return ready.load(); }

    // The camera looks the other way round the z axis: both directions negate z and w.
    static QLQuat listenerToCamera(QLQuat q) { return {q.x, q.y, -q.z, -q.w}; }
    static QLQuat cameraToListener(QLQuat q) { return {q.x, q.y, -q.z, -q.w}; }
    // The darkening over the flat frame: the opacity (percent) as a share, at most 0.7.
    static float overlayAlpha(float opacityPercent);
    // The picture of a stereo layout on the sphere: the left half of side-by-side (2), the upper half of
    // over-under (1); mono (0) and anything else unchanged.
    static void applyStereoLayout(std::vector<TexCoord>& coordinates, int layout);

    // SharedGlRenderer::Client
    void setSharedContext(void* nativeContext) override { context.setNativeSharedContext(nativeContext); }
    void attachContext() override { context.attachTo(*this); }
    void detachContext() override { context.detach(); }
    void videoFrameChanged() override { newFrame = true; }

    void paint(juce::Graphics&) override {}
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;

  private:
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void paintOverlay();
    // GL thread: the sphere with the picture of a stereo layout.
    void makeSphere(int stereoLayout);

    void instanceAdded(std::uint16_t index);
    void instanceRemoved(std::uint16_t index);

    juce::OpenGLContext context;
    DisplayRateRepainter repainter{context};
    // The process's renderer when there was one at construction. The player keeps it alive, unless the
    // renderer made it (as part of its breakout view): then the renderer outlives it.
    SharedGlRenderer* renderer = nullptr;
    std::shared_ptr<SharedGlRenderer> rendererHold;
    std::atomic<bool> ready{false};
    std::atomic<bool> heatmapVisible{false};
    std::mutex cameraMutex; // the message thread turns the camera, the GL thread follows the shell with it
    std::unique_ptr<Camera> camera;
    std::unique_ptr<Mesh> sphere;
    int sphereLayout = 0; // the stereo layout the sphere shows; GL thread
    std::atomic<int> projection{1};
    int appliedProjection = 1;
    PluginShellClient shellClient;
    juce::Point<float> lastDragOffset;
    VideoQuad videoQuad;
    std::unique_ptr<::LoudnessHeatmap> heatmap;
    std::list<std::unique_ptr<EquirectPannerUiClient>> instanceClients;
    InstanceEventRing instanceEvents;
    std::atomic<float> opacity;
    std::atomic<bool> gridVisible{false};
    std::mutex gridMutex; // the grid image: rebuilt on the message thread, painted on the GL thread
    EquirectGrid grid;
    std::atomic<bool> newFrame{true};
    std::atomic<bool> mouseControl{true};
    juce::OwnedArray<PuckLabel> puckLabels;
    std::atomic<int> renderedFrames{0};
    // At most one drain waits on the message thread; it runs only while the player exists.
    std::atomic<bool> drainPending{false};
    const juce::Component::SafePointer<BreakoutPlayer> self{this};
    int announcementSink = 0;
};
} // namespace QLN
