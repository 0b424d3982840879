#pragma once

// The perspective view of the sources and the listener: floor grid, compass, a sphere per active source, the
// selected source's directivity cone and arrow, and the listener with an arrow in its facing, drawn with
// OpenGL on the view's render thread. Display only: the panner view's buttons zoom and turn it, animated.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <juce_opengl/juce_opengl.h>

#include "renderer/Spatialiser.h"
#include "video/Camera.h"
#include "video/DisplayRateRepainter.h"

namespace QLN
{
class CameraAnimation;
class Compass;
class FloorGrid;
class LightRayArrow;
class LightRayCone;
class SpatialiserViewModel;
class Sphere;

class Panner3d : public juce::Component, public juce::OpenGLRenderer, private juce::Timer
{
  public:
    explicit Panner3d(SpatialiserViewModel* model);
    ~Panner3d() override;

    // Message thread. A zoom returns false (and changes nothing) while a move runs or at its limit.
    bool zoomIn();
    bool zoomOut();
    void requestRotation();
    void requestRotationReset();
    bool isAnimating() const;

    // What the render thread draws, copied from the model by the view's timer (the engine objects are only
    // touched on the message thread).
    struct Scene
    {
        int sourceCount = 0;
        std::array<bool, 7> placed{};
        std::array<Vec3, 7> positions{};
        int selectedSource = 0;
        bool selectedDirectional = false;
        bool selectedPlaced = false;
        Vec3 selectedPosition;
        DirectivityParameters directivity;
        float listenerYawDegrees = 0.0f;
        float listenerPitchDegrees = 0.0f;
    };
    // Reads the model into the scene now (the timer does it every 50 ms).
    void updateScene();
    Scene getScene() const;

    // Frames rendered so far, and the camera's position after the last one (for the tests and the gallery).
    int getFrameCount() const { return frameCount.load(); }
    Vec3 getCameraPosition() const;
    juce::OpenGLContext& getContext() { return context; }
    // The current overlay (labels and frame).
    juce::Image getOverlayImage() const;

    void paint(juce::Graphics&) override {}
    void resized() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

  private:
    void timerCallback() override;
    void drawOverlay();
    void redrawOverlay();

    juce::OpenGLContext context;
    DisplayRateRepainter repainter{context};
    Camera camera;
    std::unique_ptr<CameraAnimation> animation;
    std::vector<std::unique_ptr<Sphere>> sourceSpheres;
    std::unique_ptr<Sphere> listenerSphere;
    std::unique_ptr<FloorGrid> floorGrid;
    std::unique_ptr<Compass> compass;
    std::vector<std::unique_ptr<LightRayCone>> directivityCones;
    std::vector<std::unique_ptr<LightRayArrow>> directivityArrows;
    std::unique_ptr<LightRayArrow> listenerArrow;

    SpatialiserViewModel* model;
    juce::Component::SafePointer<juce::Viewport> enclosingViewport;
    bool viewportSearched = false;
    std::atomic<float> viewportOffsetX{0.0f}, viewportOffsetY{0.0f};
    std::atomic<int> width{0}, height{0};
    std::atomic<float> mapSize{10.0f};
    std::atomic<bool> overlayDirty{true};
    // The camera's distance from the origin in the floor plane, published by the render thread.
    std::atomic<float> floorDistance{0.0f};
    std::atomic<int> frameCount{0};

    mutable juce::SpinLock sceneLock;
    Scene scene;
    Vec3 renderedCameraPosition;
    juce::Image overlayImage;
};
} // namespace QLN
