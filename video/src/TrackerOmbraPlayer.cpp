/*
 * Follows a puck in the video by looking at it through a virtual camera. The video sphere is drawn
 * into an off-screen target, the picture is read back and given to a puck tracker, and the box
 * found is turned into directions and used to aim the camera for the next frame. Requests and
 * stops are handed over by queue and flag and carried out on the GL thread in `renderOpenGL`;
 * results return through a second queue. The shared renderer detaches and attaches this context as
 * clients come and go, so the GL objects are built per context.
 */
#include "video/TrackerOmbraPlayer.h"

#include "video/GlObjectCount.h"
#include "video/Mesh.h"

#include <algorithm>
#include <cmath>

using namespace juce::gl;

namespace QLN
{

/** The colour and depth target the sphere is drawn into and read back from: reading a window's own
    framebuffer depends on the window being on a screen, which this one never is. */
struct TrackerOmbraPlayer::OffscreenTarget
{
    // Needs a current context, and leaves framebuffer 0 bound. If the combination is not supported
    // `ok` stays false and the caller discards the target.
    OffscreenTarget(int w, int h) : width(w), height(h)
    {
        glGenFramebuffers(1, &frameBuffer);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        liveGlObjects() += 3;
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Must also run with the context current, which is why `openGLContextClosing` resets the
    // target.
    ~OffscreenTarget()
    {
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        liveGlObjects() -= 3;
    }
    void bind()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, width, height);
    }
    const int width, height;
    juce::uint32 frameBuffer = 0, colour = 0, depth = 0;
    bool ok = false;
};

TrackerOmbraPlayer::TrackerOmbraPlayer(int width, int height, float fovDegrees, float nearPlane,
                                       float farPlane)
    : viewWidth(width), viewHeight(height)
{
    // Off every screen, never taking keys or clicks.
    addToDesktop(juce::ComponentPeer::windowIgnoresMouseClicks |
                 juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible(true);
    setSize(width, height);
    setOpaque(true);
    // A 640 x 480 view goes to (-960, -720), so its right and bottom edges are at -320 and -240,
    // outside a display that starts at the origin.
    setTopLeftPosition(-width - width / 2, -height - height / 2);
    context.setComponentPaintingEnabled(false);

    // Four bytes per pixel for a render scale of 2 in both directions; `renderOpenGL` enlarges the
    // buffer for larger scales.
    pixels.assign(std::size_t(width) * std::size_t(height) * 16, 0);
    camera = std::make_unique<Camera>(juce::Point<float>(float(width), float(height)), fovDegrees, nearPlane,
                                      farPlane);
    renderer = getSharedGlRenderer();
    context.setRenderer(this);
    // The renderer must be set on the context before this call, which leads to the context being
    // attached later, from the message thread.
    if (renderer != nullptr)
        renderer->addClient(this);
    context.setContinuousRepainting(false);
}

TrackerOmbraPlayer::~TrackerOmbraPlayer()
{
    ready = false;
    // Removed first, so the shared renderer cannot attach the context again. Detaching then runs
    // `openGLContextClosing`, which frees the GL objects while the context still exists.
    if (renderer != nullptr)
        renderer->removeClient(this);
    context.detach();
    tracker.reset();
    sphere.reset();
    camera.reset();
    renderer.reset();
}

void TrackerOmbraPlayer::requestTracking(juce::Component* puck)
{
    if (puck == nullptr)
        return;
    TrackingRequest r;
    // The bounds are relative to the parent, whose area `startTracking` takes as the whole
    // equirectangular picture.
    const auto b = puck->getBounds();
    r.x = b.getX();
    r.y = b.getY();
    r.width = b.getWidth();
    r.height = b.getHeight();
    if (auto* parent = puck->getParentComponent())
    {
        r.parentWidth = parent->getWidth();
        r.parentHeight = parent->getHeight();
    }
    r.puck = puck;
    requestTracking(r);
}

void TrackerOmbraPlayer::requestTracking(const TrackingRequest& request)
{
    // Picked up with the next new video frame. If several are waiting by then, only the newest is
    // used.
    requests.push(request);
}

TrackingResult TrackerOmbraPlayer::popResult()
{
    TrackingResult r;
    if (!results.pop(r))
        return {};
    return r;
}

// Returns true if an earlier stop was still waiting. The tracker itself is deleted on the GL
// thread, with the next video frame.
bool TrackerOmbraPlayer::stopTracking()
{
    return stopRequested.exchange(true);
}

Aed TrackerOmbraPlayer::getAim() const
{
    Aed a;
    a.azimuth = aimAzimuth.load();
    a.elevation = aimElevation.load();
    return a;
}

void TrackerOmbraPlayer::setSharedContext(void* nativeContext)
{
    context.setNativeSharedContext(nativeContext);
}

void TrackerOmbraPlayer::attachContext()
{
    context.attachTo(*this);
}

void TrackerOmbraPlayer::detachContext()
{
    context.detach();
}

// Comes from the shared renderer's threads, so it just counts the frame and asks for a repaint.
void TrackerOmbraPlayer::videoFrameChanged()
{
    ++videoFrames;
    context.triggerRepaint();
}

void TrackerOmbraPlayer::newOpenGLContextCreated()
{
    ready = false;
    if (renderer == nullptr)
        return;
    // The shared renderer detaches and reattaches its clients whenever one comes or goes, and a released
    // mesh has lost its triangles: every context gets a sphere of its own, its picture turned once.
    auto stream = createProjectionSphereStream();
    sphere = std::make_unique<Mesh>(*stream, context, videoSphereFragmentShader);
    sphere->negateTextureV();
    sphere->mirrorTextureU();
    sphere->initialise();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    // Every fragment drawn replaces the stored depth, so the depth read in `unprojectCorner`
    // belongs to the colour seen at that pixel.
    glDepthFunc(GL_ALWAYS);
    glDepthRange(0.0, 1.0);
    ready = true;
}

void TrackerOmbraPlayer::openGLContextClosing()
{
    ready = false;
    // Tracking does not survive the loss of the context: after a reattach it takes a new request
    // to start it again.
    deleteTracker();
    target.reset();
    if (sphere != nullptr)
        sphere->release();
    sphere.reset();
}

void TrackerOmbraPlayer::renderOpenGL()
{
    // Only for a frame not seen yet; frames that came while the last one was tracked are skipped.
    const std::int32_t frames = videoFrames.load();
    if (ready && renderer != nullptr && renderer->getTexture().getTextureID() != 0 &&
        renderer->hasMediaClient() && renderedFrames < frames)
    {
        // The count taken at the start is stored, not the current one. If it was 5 and three more
        // frames arrive during tracking, the next pass handles them as one and stores 8.
        renderedFrames = frames;

        if (!renderScaleKnown)
        {
            const double scale = context.getRenderingScale();
            // A scale of 0 or less counts as 1; 0.25 becomes 0.5 and 6 becomes 4.
            renderScale = float(std::clamp(scale > 0.0 ? scale : 1.0, 0.5, 4.0));
            renderScaleKnown = true;
            // Rounded up while the target's size is cut off, so the buffer is never the smaller
            // one: 101 units at scale 1.25 give 127 here and 126 pixels in the target.
            const std::size_t needed = std::size_t(std::ceil(viewWidth * renderScale)) *
                                       std::size_t(std::ceil(viewHeight * renderScale)) * 4;
            if (pixels.size() < needed)
                pixels.assign(needed, 0);
        }
        if (target == nullptr)
        {
            target = std::make_unique<OffscreenTarget>(int(viewWidth * renderScale),
                                                       int(viewHeight * renderScale));
            if (!target->ok)
                target.reset();
        }

        // Stops come before requests, so a request waiting together with a stop still starts a new
        // track.
        if (stopRequested.exchange(false))
        {
            deleteTracker();
            results.discard();
        }
        if (requests.pending() > 0)
            startTracking();
        if (tracker != nullptr && target != nullptr)
        {
            drawSphere(renderer->getTexture().getTextureID());
            trackFrame();
        }
        // The window's own framebuffer is merely cleared; the sphere is drawn into the off-screen
        // target alone.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void TrackerOmbraPlayer::aimCamera(float azimuth, float elevation)
{
    // The yaw is set outright with a pitch of 0, so aims do not add up; the elevation is applied
    // after it. Azimuth 30 gives a yaw of -210 degrees, the same as 150.
    camera->setRotationDegrees({0.0f, -(azimuth + 180.0f), 0.0f});
    camera->rotateDegrees(elevation, 0.0f, 0.0f, true);
    aimAzimuth = azimuth;
    aimElevation = elevation;
}

void TrackerOmbraPlayer::drawSphere(juce::uint32 textureId)
{
    target->bind();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0);
    if (textureId != 0)
        glBindTexture(GL_TEXTURE_2D, textureId);
    camera->update();
    sphere->render(camera->getProjection(), camera->getView());
}

void TrackerOmbraPlayer::startTracking()
{
    results.discard();
    TrackingRequest request, newest;
    bool any = false;
    // Empties the queue and keeps the last entry, so older requests are not tracked one after
    // another.
    while (requests.pop(request))
    {
        newest = request;
        any = true;
    }
    if (!any)
        return;

    const float W = float(newest.parentWidth), H = float(newest.parentHeight);
    const Aed centre =
        equirectPointToAed(float(newest.x + newest.width / 2), float(newest.y + newest.height / 2), W, H);
    const Aed corners[4] = {
        equirectPointToAed(float(newest.x), float(newest.y), W, H),
        equirectPointToAed(float(newest.x + newest.width), float(newest.y), W, H),
        equirectPointToAed(float(newest.x), float(newest.y + newest.height), W, H),
        equirectPointToAed(float(newest.x + newest.width), float(newest.y + newest.height), W, H)};

    // The follower and the camera must start from the same aim, since later offsets are measured
    // from it.
    follower.aimAt(centre.azimuth, centre.elevation);
    aimCamera(centre.azimuth, centre.elevation);
    // Drawn before the corners are projected, because `directionToScreen` uses `sphere->mvp`,
    // which has to match the new aim.
    drawSphere(renderer->getTexture().getTextureID());

    const float cw = float(getWidth()), ch = float(getHeight());
    Vec3 p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = directionToScreen(corners[i], 1.0f, sphere->mvp, cw, ch);
    PuckTrackerBox box;
    // Corners 0 to 3 are top left, top right, bottom left and bottom right. A rectangle of the
    // flat picture looks bent in the camera view, so the box takes the outer edges: left corners
    // at 100 and 96 and right corners at 200 and 204 give x = 96 and width 108.
    box.x = std::min(p[0].x, p[2].x);
    box.y = std::min(p[0].y, p[1].y);
    box.width = std::max(p[3].x, p[1].x) - box.x;
    box.height = std::max(p[3].y, p[2].y) - box.y;
    createTracker(box);
}

void TrackerOmbraPlayer::createTracker(const PuckTrackerBox& box)
{
    // The box is in view units and the tracker scales it, while the frame size is passed in
    // pixels. Rows are flipped because OpenGL returns the bottom row first. A failed `initialise`
    // shows up in the next `update`, after which `trackFrame` deletes the tracker.
    tracker = createPuckTracker(kPuckTrackerStaple, renderScale, true);
    trackerRunning = tracker != nullptr;
    if (tracker != nullptr)
        tracker->initialise(box, int(float(getWidth()) * renderScale), int(float(getHeight()) * renderScale));
}

void TrackerOmbraPlayer::deleteTracker()
{
    tracker.reset();
    trackerRunning = false;
}

Aed TrackerOmbraPlayer::unprojectCorner(float x, float y)
{
    // The depth at the corner, read at the same (scaled) pixel as the colour the tracker saw.
    const int px = std::clamp(int(x * renderScale), 0, target->width - 1);
    // Box coordinates run down from the top, OpenGL rows up from the bottom: in a view 480 high at
    // scale 2, y = 100 is row 760. A corner outside the view uses the nearest edge pixel.
    const int py = std::clamp(int((float(getHeight()) - y) * renderScale), 0, target->height - 1);
    float depth = 0.0f;
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const float viewport[4] = {0.0f, 0.0f, float(getWidth()), float(getHeight())};
    const Mat4 modelView = mat4Multiply(camera->getView(), sphere->model);
    return screenToDirection({x, y, depth}, modelView, camera->getProjection(), viewport);
}

void TrackerOmbraPlayer::trackFrame()
{
    const int w = target->width, h = target->height;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the target that `drawSphere` has left bound, so nothing may bind another framebuffer
    // in between.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());

    const PuckTrackerResult tracked = tracker->update({w, h, pixels.data()});
    ++trackedFrames;
    TrackingResult record;
    record.status = tracked.status;
    // The record is still pushed with the tracker's status, so the reader of the results learns
    // that tracking has ended.
    if (tracked.status != TrackingResult::kTracked)
        deleteTracker();
    else
    {
        // Both corners are computed before `followTarget`, which turns the camera and would make
        // the view matrix disagree with the depth just drawn. Corners 1 and 2 are not filled in.
        record.corners[0] = unprojectCorner(tracked.x, tracked.y);
        record.corners[3] = unprojectCorner(tracked.x + tracked.width, tracked.y + tracked.height);
        if (!followTarget(tracked))
            record.status = TrackingResult::kFailed;
    }
    results.push(record);
}

bool TrackerOmbraPlayer::followTarget(const PuckTrackerResult& box)
{
    const float cw = float(getWidth()), ch = float(getHeight());
    const float u = std::clamp((box.x + box.width / 2.0f) / cw, 0.0f, 1.0f);
    const float v = std::clamp((box.y + box.height / 2.0f) / ch, 0.0f, 1.0f);
    const float vfov = camera->getFov();
    const float hfov = vfov * cw / ch;
    // The box centre becomes an offset in degrees from the view's centre, positive to the right
    // and upwards. In a 640 x 480 view with a vertical field of 60 degrees the horizontal one is
    // 80, and a centre at (480, 120) gives 20 and 15.
    const ViewFollower::Result r = follower.follow(hfov * u - hfov / 2.0f, vfov / 2.0f - vfov * v);
    if (r.status == ViewFollower::kLost)
    {
        deleteTracker();
        return false;
    }
    aimCamera(r.azimuth, r.elevation);
    // Past the pole the picture turns, so the old tracker's position no longer fits. A new one
    // starts with a box of the same size in the middle of the view, where the camera now points:
    // 40 x 20 in 640 x 480 starts at (300, 230).
    if (r.status == ViewFollower::kOverPole)
        createTracker({(cw - box.width) / 2.0f, (ch - box.height) / 2.0f, box.width, box.height});
    return true;
}

} // namespace QLN
