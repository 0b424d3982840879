#pragma once

#include "video/Camera.h"
#include "video/IPuckTracker.h"
#include "video/SharedGlRenderer.h"
#include "video/TrackingRing.h"
#include "video/ViewFollower.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace QLN
{

class Mesh;

/** Reads the 360-degree video for the object tracker. An invisible window draws the shared video texture on
    the inside of the projection sphere through a camera aimed at the tracked object; for every new video
    frame it reads its picture back, hands it to the puck tracker, turns the camera so that the object stays
    in the middle and publishes the box's corners on the sphere. Requests and results pass through two
    five-slot rings; everything else runs on the window's GL thread. */
class TrackerOmbraPlayer : public juce::Component,
                           public juce::OpenGLRenderer,
                           public SharedGlRenderer::Client
{
  public:
    TrackerOmbraPlayer(int width, int height, float fovDegrees, float nearPlane, float farPlane);
    ~TrackerOmbraPlayer() override;

    /** Message thread: starts tracking the puck's box (its bounds in its parent); ignored while five
        requests are pending. */
    void requestTracking(juce::Component* puck);
    /** The same with the bounds and the parent's size given. */
    void requestTracking(const TrackingRequest& request);
    /** The oldest unread result, or status 1 with zeros. */
    TrackingResult popResult();
    /** Stops tracking at the next new video frame; the previous request state. */
    bool stopTracking();

    void setSharedContext(void* nativeContext) override;
    void attachContext() override;
    void detachContext() override;
    void videoFrameChanged() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    void paint(juce::Graphics&) override {}
    void resized() override {}

    /** GL thread state, for tests: a tracker runs. */
    bool isTracking() const { return trackerRunning.load(); }
    /** The camera's aim (degrees), as of the last tracked frame. */
    Aed getAim() const;
    /** Frames tracked since construction. */
    int getTrackedFrames() const { return trackedFrames.load(); }
    /** Every new video frame told so far has been drawn: a request made now is taken at the next one. */
    bool hasCaughtUp() const { return renderedFrames.load() >= videoFrames.load(); }

  private:
    struct OffscreenTarget;

    void startTracking();
    void createTracker(const PuckTrackerBox& box);
    void deleteTracker();
    void aimCamera(float azimuth, float elevation);
    void drawSphere(juce::uint32 textureId);
    void trackFrame();
    bool followTarget(const PuckTrackerResult& box);
    Aed unprojectCorner(float x, float y);

    juce::OpenGLContext context;
    std::shared_ptr<SharedGlRenderer> renderer;
    std::atomic<bool> ready{false};
    std::unique_ptr<Camera> camera;
    std::unique_ptr<Mesh> sphere;
    ViewFollower follower;
    std::atomic<std::int32_t> renderedFrames{0};
    std::atomic<std::int32_t> videoFrames{0};
    std::vector<std::uint8_t> pixels;
    float renderScale = 1.0f;
    bool renderScaleKnown = false;
    std::unique_ptr<IPuckTracker> tracker;
    std::atomic<bool> stopRequested{false};
    TrackingRing<TrackingResult> results;
    TrackingRing<TrackingRequest> requests;

    std::unique_ptr<OffscreenTarget> target;
    std::atomic<bool> trackerRunning{false};
    std::atomic<int> trackedFrames{0};
    std::atomic<float> aimAzimuth{0.0f}, aimElevation{0.0f};
    const int viewWidth, viewHeight;
};

} // namespace QLN
