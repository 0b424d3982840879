/*
 * Shows the sources, the listener, a floor grid and a compass in an OpenGL view with a camera that
 * zooms and turns. On the message thread a timer copies the model into a Scene and, when marked
 * dirty, paints the labels and border into an overlay image. On the render thread renderOpenGL
 * advances the camera, takes copies of the scene and the overlay under sceneLock and draws them.
 * Single values such as the size, viewport offsets and floor distance cross between the threads as
 * atomics. The GL objects live from newOpenGLContextCreated to openGLContextClosing.
 */
#include "editor/Panner3d.h"

#include <cmath>

#include "CameraAnimation.h"
#include "editor/Panner2d.h"
#include "editor/SpatialiserViewModel.h"
#include "ui/constants/FragmentShaders.h"
#include "ui/constants/Palette.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/services/Settings.h"
#include "video/Compass.h"
#include "video/FloorGrid.h"
#include "video/LightRay.h"
#include "video/Sphere.h"

using namespace juce::gl;

namespace QLN
{
namespace
{
constexpr float sourceRadius = 0.15f;
constexpr float listenerRadius = 0.15f;
constexpr float cameraElevation = 0.29680112f;
constexpr float cameraPitch = 17.0f;

Vec3 withLength(const Vec3& v, float l)
{
    const float d = CameraAnimation::distanceFromOrigin(v);
    // A vector this short has no usable direction, so the origin is returned instead of dividing
    // by almost zero. Otherwise only the length changes: (3, 0, 4) with length 10 becomes (6, 0,
    // 8).
    if (d < 1e-8f)
        return {};
    return {v.x / d * l, v.y / d * l, v.z / d * l};
}

// The record the arrows are given for the listener: its orientation, full effect, the wide default cone.
DirectivityParameters listenerRay(const QLQuat& orientation)
{
    DirectivityParameters ray;
    ray.orientation = orientation;
    ray.effectLevel = 1.0f;
    ray.filterScale = 1.0f;
    ray.coverageAngle = 150.01f;
    return ray;
}
} // namespace

Panner3d::Panner3d(SpatialiserViewModel* model_)
    : camera({0.0f, 0.0f}, 45.0f, 0.1f, 1000.0f), animation(std::make_unique<CameraAnimation>()),
      model(model_)
{
    // The camera starts 10 from the origin at about (0, 2.92, 9.56). The elevation of 0.2968
    // radians is about 17 degrees, so pitching down by cameraPitch points it at the origin; the
    // two constants have to change together.
    camera.setPosition({0.0f, 10.0f * std::sin(cameraElevation), 10.0f * std::cos(cameraElevation)});
    camera.setRotationDegrees({-cameraPitch, 0.0f, 0.0f});
    // The renderer, the painting mode and the pixel format have to be set before attachTo, which
    // starts using them. Component painting is off, so the border and labels reach the screen only
    // through drawOverlay.
    context.setRenderer(this);
    context.setComponentPaintingEnabled(false);
    context.setMultisamplingEnabled(true);
    juce::OpenGLPixelFormat format(8, 8, 16, 0);
    format.multisamplingLevel = 8;
    context.setPixelFormat(format);
    // A frame per frame of the display (the camera moves advance a step a frame), also where swaps do not
    // wait for the display.
    context.setContinuousRepainting(false);
    repainter.start(*this);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    setRepaintsOnMouseActivity(true);
    if (model != nullptr)
    {
        mapSize = model->getMapSize();
        // The stored rotation is applied at once; the first turn then starts from the restored view.
        const float degrees = (float)model->getPanner3dRotationDeg();
        if (degrees != 0.0f)
        {
            camera.setPosition(
                CameraAnimation::rotateAboutVertical(camera.getPosition(), degrees * kDegreesToRadians));
            camera.lookAtOrigin();
        }
    }
    // The values the render thread shares are filled in before attachTo, since renderOpenGL may
    // run at any moment after it.
    renderedCameraPosition = camera.getPosition();
    const auto p = camera.getPosition();
    floorDistance = std::sqrt(p.z * p.z + p.x * p.x);
    updateScene();
    context.attachTo(*this);
    startTimer(50);
}

Panner3d::~Panner3d()
{
    // The timer and the repainter stop first so that neither asks anything of a context that is
    // going away. detach then has openGLContextClosing release the GL objects while the members
    // still exist.
    stopTimer();
    repainter.stop();
    context.detach();
}

bool Panner3d::zoomIn()
{
    return animation->zoomIn();
}

bool Panner3d::zoomOut()
{
    return animation->zoomOut();
}

void Panner3d::requestRotation()
{
    animation->requestRotation();
}

void Panner3d::requestRotationReset()
{
    animation->requestRotationReset();
}

bool Panner3d::isAnimating() const
{
    return animation->isAnimating();
}

Vec3 Panner3d::getCameraPosition() const
{
    const juce::SpinLock::ScopedLockType lock(sceneLock);
    // This is the position of the last frame drawn. The camera itself is moved by the render
    // thread and must not be read from here.
    return renderedCameraPosition;
}

Panner3d::Scene Panner3d::getScene() const
{
    const juce::SpinLock::ScopedLockType lock(sceneLock);
    return scene;
}

juce::Image Panner3d::getOverlayImage() const
{
    const juce::SpinLock::ScopedLockType lock(sceneLock);
    return overlayImage;
}

void Panner3d::updateScene()
{
    if (model == nullptr)
        return;
    // The new scene is gathered without the lock, which is taken only for the final assignment, so
    // the render thread never spins while the model is being read.
    Scene next;
    const int inputType = model->getInputType();
    next.sourceCount = visibleSourceCount(inputType);
    for (int i = 0; i < next.sourceCount; ++i)
        if (auto* spatialiser = model->getSpatialiser(i))
        {
            const auto p = spatialiser->getPosition();
            // A source without a spatialiser keeps placed false and renderOpenGL skips it, instead
            // of drawing it at the origin.
            next.placed[(size_t)i] = true;
            next.positions[(size_t)i] = {p.x, p.y, p.z};
        }
    next.selectedSource = model->selectedSource().load();
    // An index outside the sources, as when nothing is selected, leaves selectedPlaced false, so
    // no cone or arrow is drawn.
    if (next.selectedSource >= 0 && next.selectedSource < maxSources)
    {
        auto* toggle = model->getSourceParameter(next.selectedSource, SourceParameters::directionalToggle);
        next.selectedDirectional = toggle != nullptr && toggle->getDenormalisedValue() != 0.0;
        if (auto* spatialiser = model->getSpatialiser(next.selectedSource))
        {
            const auto p = spatialiser->getPosition();
            next.selectedPlaced = true;
            next.selectedPosition = {p.x, p.y, p.z};
            next.directivity = spatialiser->getDirectivity();
        }
    }
    model->getListenerYawPitch(next.listenerYawDegrees, next.listenerPitchDegrees);
    mapSize = model->getMapSize();
    const juce::SpinLock::ScopedLockType lock(sceneLock);
    scene = next;
}

void Panner3d::resized()
{
    width = getWidth();
    height = getHeight();
    overlayDirty = true;
    redrawOverlay();
}

void Panner3d::timerCallback()
{
    if (!viewportSearched)
    {
        enclosingViewport = findParentComponentOfClass<juce::Viewport>();
        viewportSearched = true;
    }
    if (auto* viewport = enclosingViewport.getComponent())
    {
        const auto mine = getScreenBounds();
        const auto theirs = viewport->getScreenBounds();
        // The offsets tell how far the panner sticks out of the viewport on the left and at the
        // bottom, and are 0 when it does not. 40 pixels hidden on the left give X = 40, and 30
        // hidden below give Y = -30.
        viewportOffsetX = (float)-std::min(mine.getX() - theirs.getX(), 0);
        viewportOffsetY = (float)-std::max(mine.getBottom() - theirs.getBottom(), 0);
    }
    updateScene();
    // The flag is cleared before the drawing starts, so a change the render thread reports
    // meanwhile sets it again and is picked up on the next tick.
    if (overlayDirty.exchange(false))
        redrawOverlay();
}

void Panner3d::redrawOverlay()
{
    const int w = getWidth(), h = getHeight();
    const float s = (float)context.getRenderingScale();
    const int pw = (int)((float)w * s), ph = (int)((float)h * s);
    if (pw <= 0 || ph <= 0)
        return;
    // Each redraw makes a new, transparent image, so the 3D scene shows through and a frame still
    // holding the previous image is not disturbed.
    juce::Image image(juce::Image::ARGB, pw, ph, true);
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(s));
        const float d = floorDistance.load();
        // Half the camera's distance along the floor, cut to whole metres: a distance of 9.56
        // gives 4, shown as -4m on the left and 4m on the right.
        const int metres = (int)(d * 0.5f);
        const int y = h / 2 - 8;
        g.setFont(juce::Font(arialFamily, 12.0f, juce::Font::plain));
        g.setColour(juce::Colour(128, 128, 128));
        g.drawText("-" + juce::String(metres) + "m", 5, y, 60, 16, juce::Justification::centredLeft);
        g.drawText(juce::String(metres) + "m", w - 35, y, 30, 16, juce::Justification::centredRight);
        g.setColour(juce::Colour(26, 25, 26));
        g.fillRect(w - 105, h - 20, 100, 15);
        g.setColour(juce::Colour(72, 72, 72));
        g.drawText("Grid Spacing: 1m", w - 105, h - 20, 100, 15, juce::Justification::centred);
        drawPannerBorder(g, *this);
    }
    const juce::SpinLock::ScopedLockType lock(sceneLock);
    overlayImage = image;
}

void Panner3d::newOpenGLContextCreated()
{
    // A sphere, a cone and an arrow are made for every possible source, so the source number is
    // the index into all three lists, however many sources are in use.
    for (int i = 0; i < maxSources; ++i)
    {
        sourceSpheres.push_back(std::make_unique<Sphere>(
            context, sourceRadius, Palette::seriesColours[(size_t)i], vertexColourFragmentShader));
        sourceSpheres.back()->initialise();
        directivityCones.push_back(std::make_unique<LightRayCone>(context, i, vertexRgbaFragmentShader));
        directivityCones.back()->initialise();
        directivityArrows.push_back(std::make_unique<LightRayArrow>(context, i, vertexRgbaFragmentShader));
        directivityArrows.back()->initialise();
    }
    listenerSphere =
        std::make_unique<Sphere>(context, listenerRadius, juce::Colours::white, vertexColourFragmentShader);
    listenerSphere->initialise();
    listenerSphere->position = {0.0f, 0.0f, 0.0f};
    listenerArrow = std::make_unique<LightRayArrow>(context, -1, vertexRgbaFragmentShader);
    listenerArrow->initialise();
    listenerArrow->position = {0.0f, 0.0f, -0.02f};
    listenerArrow->setRay(listenerRay(QLQuat()));

    const float distance = mapSize.load();
    animation->setCameraDistance(distance);
    // Only the distance changes to the map size; the direction, including a rotation restored by
    // the constructor, is kept. The animation is told the same distance, so that its zoom starts
    // from where the camera is.
    camera.setPosition(withLength(camera.getPosition(), distance));

    floorGrid = std::make_unique<FloorGrid>(context, juce::Colour(72, 72, 72), vertexColourFragmentShader);
    floorGrid->initialise();
    floorGrid->setSpacing(distance);
    compass = std::make_unique<Compass>(context, juce::Colour(128, 128, 128), vertexColourFragmentShader);
    compass->initialise();
    overlayDirty = true;
}

void Panner3d::renderOpenGL()
{
    // No grid means that the GL objects have not been created or are already released, and nothing
    // below could be drawn.
    if (floorGrid == nullptr)
        return;
    const float s = (float)context.getRenderingScale();
    const float w = (float)width.load(), h = (float)height.load();
    if (w <= 0.0f || h <= 0.0f)
        return;
    glViewport((int)(-viewportOffsetX.load() * s), (int)(viewportOffsetY.load() * s), (int)(w * s),
               (int)(h * s));
    glClearColor(38.0f / 255.0f, 38.0f / 255.0f, 38.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DITHER);

    camera.setViewportSize({w, h});
    if (animation->step(camera))
        floorGrid->setSpacing(CameraAnimation::distanceFromOrigin(camera.getPosition()));
    // The distance labels change while the camera moves. The overlay is painted on the message
    // thread, so it is only marked here and the timer redraws it.
    if (animation->isAnimating())
        overlayDirty = true;
    const auto cameraPosition = camera.getPosition();
    // Height is left out, so at (0, 2.92, 9.56) the floor distance is 9.56 although the camera is
    // 10 away.
    floorDistance = std::sqrt(cameraPosition.z * cameraPosition.z + cameraPosition.x * cameraPosition.x);

    camera.update();
    const auto& projection = camera.getProjection();
    const auto& view = camera.getView();
    floorGrid->render(projection, view);
    compass->render(projection, view);

    Scene now;
    {
        // Both directions of the exchange share one short lock: the scene comes in and the camera
        // position goes out. The drawing below works on the copy, so the message thread does not
        // wait for it.
        const juce::SpinLock::ScopedLockType lock(sceneLock);
        now = scene;
        renderedCameraPosition = cameraPosition;
    }

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    const int selected = now.selectedSource;
    if (selected >= 0 && selected < maxSources && now.selectedPlaced && now.selectedDirectional)
    {
        // The model's z runs opposite to the view's, so it is negated wherever a position enters
        // the scene: a source at (1, 0, 2) is drawn at (1, 0, -2). The spheres below do the same
        // and must stay in step, or the cone would leave its source.
        const Vec3 at{now.selectedPosition.x, now.selectedPosition.y, -now.selectedPosition.z};
        auto& cone = *directivityCones[(size_t)selected];
        auto& arrow = *directivityArrows[(size_t)selected];
        cone.position = at;
        arrow.position = at;
        cone.setRay(now.directivity);
        arrow.setRay(now.directivity);
        cone.render(projection, view);
        arrow.render(projection, view);
    }

    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    for (int i = 0; i < now.sourceCount; ++i)
    {
        if (!now.placed[(size_t)i])
            continue;
        const auto& p = now.positions[(size_t)i];
        sourceSpheres[(size_t)i]->position = {p.x, p.y, -p.z};
        sourceSpheres[(size_t)i]->render(projection, view);
    }
    listenerSphere->render(projection, view);
    listenerArrow->position = {0.0f, 0.0f, -0.02f};
    // The pitch changes sign and the yaw does not, and both go from degrees to radians before the
    // arrow gets them as a rotation.
    listenerArrow->setRay(listenerRay(QLQuat::fromEuler(-now.listenerPitchDegrees * kDegreesToRadians,
                                                        now.listenerYawDegrees * kDegreesToRadians, 0.0f)));
    listenerArrow->render(projection, view);

    // Drawn last and without a depth test, so that the labels and the border lie over the whole
    // scene.
    drawOverlay();
    ++frameCount;
}

void Panner3d::drawOverlay()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    const float s = (float)context.getRenderingScale();
    const float w = (float)width.load(), h = (float)height.load();
    if (auto glGraphics = juce::createOpenGLGraphicsContext(context, (int)(w * s), (int)(h * s)))
    {
        juce::Graphics g(*glGraphics);
        g.addTransform(juce::AffineTransform::scale(s));
        juce::Image image;
        {
            // Copying a juce::Image only shares its pixels, so the lock is held briefly and the
            // drawing happens outside it. The offsets are applied as in glViewport, with Y negated
            // because here it runs downwards: -30 moves the image 30 down, along with the scene.
            const juce::SpinLock::ScopedLockType lock(sceneLock);
            image = overlayImage;
        }
        if (image.isValid())
            g.drawImage(image, {-viewportOffsetX.load(), -viewportOffsetY.load(), w, h});
    }
    glEnable(GL_DEPTH_TEST);
}

void Panner3d::openGLContextClosing()
{
    // Objects are released while their context is still active and only then deleted. The lists
    // are emptied as well, because newOpenGLContextCreated appends to them and a second context
    // would otherwise shift its objects away from their source numbers.
    for (auto* list : {&sourceSpheres})
        for (auto& object : *list)
            object->release();
    for (auto& cone : directivityCones)
        cone->release();
    for (auto& arrow : directivityArrows)
        arrow->release();
    sourceSpheres.clear();
    directivityCones.clear();
    directivityArrows.clear();
    for (VideoScene::Object3D* object : std::initializer_list<VideoScene::Object3D*>{
             floorGrid.get(), listenerSphere.get(), listenerArrow.get(), compass.get()})
        if (object != nullptr)
            object->release();
    // With the grid gone, renderOpenGL returns at its first check until a new context has been set
    // up.
    floorGrid.reset();
    listenerSphere.reset();
    listenerArrow.reset();
    compass.reset();
    animation->resetProgress();
}
} // namespace QLN
