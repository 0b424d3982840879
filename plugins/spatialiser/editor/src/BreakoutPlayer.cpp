/*
 * Shows the process's shared video either on the inside of a sphere seen through a turnable camera
 * (projection 1) or as a flat equirectangular picture with heat map, grid and each instance's
 * pucks (projection 2). Two threads meet here: components, instance clients and mouse input live
 * on the message thread, while the frames are drawn on the OpenGL thread. Camera and grid image
 * are shared under their own mutexes, simple settings as atomics. Announcements of instances go
 * into a queue, which each frame asks the message thread to empty. Drags turn the camera and,
 * under mouse control, write the listener's orientation; otherwise the camera follows the
 * listener.
 */
#include "editor/BreakoutPlayer.h"

#include <cmath>

#include "plugincommon/InstanceAnnouncements.h"
#include "pluginshell/PluginShell.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"
#include "video/LoudnessHeatmap.h"
#include "video/Mesh.h"

namespace QLN
{
namespace
{
// The frame holds B, G, R, A: red and blue change places.
const char* const breakoutSphereShader = "#version 120\n"
                                         "varying vec2 uv;\n"
                                         "uniform sampler2D sampler;\n"
                                         "void main(void)\n"
                                         "{\n"
                                         "vec4 pixel = texture2D(sampler, uv)\n"
                                         ";gl_FragColor = vec4(pixel.z, pixel.y, pixel.x, pixel.w);}\n";

constexpr float breakoutPi = 3.14159265358979f;
} // namespace

// ---------------------------------------------------------------------------------------------------------

BreakoutPlayer::PuckLabel::PuckLabel(PannerTracker& puck_, std::uint16_t index)
    : puck(puck_), instanceIndex(index)
{
    // Clicks fall through the label to whatever lies beneath it, so it never blocks a drag.
    setInterceptsMouseClicks(false, false);
    puck.addComponentListener(this);
    place();
}

// Touches the puck, so a label has to be destroyed while its puck still exists.
BreakoutPlayer::PuckLabel::~PuckLabel()
{
    puck.removeComponentListener(this);
}

// Centres a 100 x 20 box 2 pixels below the puck: a puck at x = 100 that is 20 wide puts the label
// at 100 + 10 - 50 = 60, so both have their centre at 110.
void BreakoutPlayer::PuckLabel::place()
{
    setVisible(puck.isVisible());
    setBounds(puck.getX() + puck.getWidth() / 2 - 50, puck.getY() + puck.getHeight() + 2, 100, 20);
}

// The text is taken only here, so the label stays empty until the puck is renamed after the label
// began to listen; instanceAdded() sets the name last for that reason.
void BreakoutPlayer::PuckLabel::componentNameChanged(juce::Component&)
{
    text = puck.getName();
    repaint();
}

void BreakoutPlayer::PuckLabel::paint(juce::Graphics& g)
{
    // The puck's alpha scales both background and text, so the label fades together with its puck.
    const float alpha = puck.getAlpha();
    const auto colour = puck.getColour();
    g.fillAll(colour.withAlpha(alpha * 0.7f));
    g.setColour(colour.interpolatedWith(juce::Colours::white, 0.7f).withAlpha(alpha));
    g.drawText(text, getLocalBounds(), juce::Justification::centred, true);
}

// ---------------------------------------------------------------------------------------------------------

BreakoutPlayer::BreakoutPlayer()
    : shellClient(PluginShell::get(), [](PluginShellClient::Data&&) {}),
      opacity((float)SpatialiserDescriptors::equirectOpacity.defaultValue)
{
    addChildComponent(getOpacityPopup());
    // The camera is plain maths: it exists from the start, so that the view turns before its first frame.
    camera = std::make_unique<Camera>(juce::Point<float>(1.0f, 1.0f), 45.0f, 0.1f, 1.1f);
    // The renderer has to be set before the context is attached, which happens further down,
    // either here or through the shared renderer.
    context.setRenderer(this);
    // A frame per frame of the display, also where swaps do not wait for it.
    context.setContinuousRepainting(false);
    repainter.start(*this);
    // A process with a video renderer shares its texture: the renderer attaches the context to its own.
    rendererHold = findSharedGlRenderer();
    renderer = rendererHold.get();
    // While the renderer is itself making the breakout view, only the raw pointer is kept, so this
    // player does not prolong the renderer's life. The pointer is still used up to removeClient()
    // in the destructor.
    if (renderer != nullptr && renderer->isMakingBreakoutView())
        rendererHold.reset();
    if (renderer)
        renderer->addClient(this);
    else
        context.attachTo(*this);
    // Drags that start on a puck or a label turn the view too.
    addMouseListener(this, true);
    announcementSink = InstanceAnnouncements::addSink([this](SpatialiserState s) { return postInstance(s); });
}

BreakoutPlayer::~BreakoutPlayer()
{
    // Whatever can call into the player stops first: the repaints, the announcement sink that
    // captured this, then the rendering. Only after the context is detached are the components
    // taken apart.
    repainter.stop();
    InstanceAnnouncements::removeSink(announcementSink);
    ready = false;
    if (renderer)
        renderer->removeClient(this);
    context.detach();
    removeMouseListener(this);
    // Labels go before the clients, since each label's destructor still unregisters from its puck.
    for (int i = puckLabels.size(); --i >= 0;)
        puckLabels.remove(i);
    for (auto& client : instanceClients)
    {
        removeMouseListener(client.get());
        client->removePucksFrom(*this);
    }
    instanceClients.clear();
}

void BreakoutPlayer::launchHeadsetView()
{
    if (auto r = findSharedGlRenderer())
        r->launchHeadsetView();
}

// Only queues the state and touches no component; drainInstanceEvents() acts on it later on the
// message thread. The result tells whether the queue took it.
bool BreakoutPlayer::postInstance(SpatialiserState state)
{
    return instanceEvents.push(state);
}

void BreakoutPlayer::drainInstanceEvents()
{
    // Cleared before the queue is read, so a frame drawn during a slow drain can already request
    // the next one.
    drainPending = false;
    bool changed = false;
    SpatialiserState s;
    while (instanceEvents.hasEvents() && instanceEvents.pop(s))
    {
        // Looked up afresh for every event, so a repeated "added" makes no second client and a
        // "removed" for an unknown index does nothing.
        const bool hadClient = std::any_of(instanceClients.begin(), instanceClients.end(),
                                           [&](const auto& c) { return c->getIndex() == s.index; });
        if (s.kind == SpatialiserState::added && !hadClient)
        {
            instanceAdded(s.index);
            // instanceAdded() gives up when the client does not connect, so the list is searched
            // again to see whether a client really joined.
            changed = changed || std::any_of(instanceClients.begin(), instanceClients.end(),
                                             [&](const auto& c) { return c->getIndex() == s.index; });
        }
        else if (s.kind == SpatialiserState::removed && hadClient)
        {
            instanceRemoved(s.index);
            changed = true;
        }
    }
    // Forced after a change, because new clients and pucks need the visibility of the current
    // projection even though the projection itself is the same.
    updateProjection(changed);
}

void BreakoutPlayer::instanceAdded(std::uint16_t index)
{
    // Waits up to about a second for the UI server.
    auto client = std::make_unique<EquirectPannerUiClient>(index);
    if (!client->isConnected())
        return;
    client->setSize(getWidth(), getHeight());
    addAndMakeVisible(*client);
    int i = 1;
    for (auto* puck : client->getPuckComponents())
    {
        auto* tracker = dynamic_cast<PannerTracker*>(puck);
        // Pucks that are not trackers or are already children of the player are skipped, so none
        // gets a second label.
        if (tracker != nullptr && puck->getParentComponent() != this)
        {
            addChildComponent(puck);
            auto* label = puckLabels.add(new PuckLabel(*tracker, index));
            addChildComponent(label);
            label->setVisible(puck->isVisible());
            // Naming the puck also fills its label through componentNameChanged(), so the label
            // must exist by now. A track called "Drums" gives "Drums.1", "Drums.2" and so on;
            // skipped pucks still use up a number.
            puck->setName(client->getTrackName() + "." + juce::String(i));
        }
        ++i;
    }
    // The client hears mouse events of the player and its children, pucks included. This
    // registration has to be undone before the client is destroyed.
    addMouseListener(client.get(), true);
    instanceClients.push_back(std::move(client));
}

void BreakoutPlayer::instanceRemoved(std::uint16_t index)
{
    const auto found = std::find_if(instanceClients.begin(), instanceClients.end(),
                                    [&](const auto& c) { return c->getIndex() == index; });
    if (found == instanceClients.end())
        return;
    // A reference into the vector: it is valid only until the erase at the end, which therefore
    // comes last.
    auto& client = *found;
    removeMouseListener(client.get());
    const auto pucks = client->getPuckComponents();
    // Runs backwards because removing a label shifts those after it. The labels go before the
    // client gives up its pucks.
    for (int i = puckLabels.size(); --i >= 0;)
        if (pucks.contains(&puckLabels[i]->getPuck()))
        {
            removeChildComponent(puckLabels[i]);
            puckLabels.remove(i);
        }
    client->removePucksFrom(*this);
    removeChildComponent(client.get());
    instanceClients.erase(found);
}

void BreakoutPlayer::setProjection(int p)
{
    projection = p;
    updateProjection(true);
}

// Without force, does nothing while the projection is unchanged. Clients and pucks show only in
// projection 2; a value other than 1 or 2 is remembered but leaves their visibility as it was.
void BreakoutPlayer::updateProjection(bool force)
{
    const int p = projection.load();
    if (p == appliedProjection && !force)
        return;
    appliedProjection = p;
    if (p != 1 && p != 2)
        return;
    for (auto& client : instanceClients)
    {
        client->setVisible(p == 2);
        client->setPucksVisible(p == 2);
    }
}

// Switching on also makes the video view the shell's orientation source, without which
// writeListenerOrientation() writes nothing. Switching off leaves the source alone; the camera
// then follows the listener from the next frame.
void BreakoutPlayer::setMouseControl(bool on)
{
    mouseControl = on;
    if (on)
        shellClient.setOrientationSourceType(PluginShell::VideoView);
}

void BreakoutPlayer::setListenToOsc(const juce::String& host, std::uint16_t port)
{
    shellClient.setListenToOsc(host.toRawUTF8(), port);
}

QLQuat BreakoutPlayer::getCameraOrientation()
{
    const std::lock_guard<std::mutex> lock(cameraMutex);
    return camera->getOrientation();
}

void BreakoutPlayer::rotateYaw(float degrees)
{
    {
        // The lock ends with this block: writeListenerOrientation() locks the same non-recursive
        // mutex through getCameraOrientation() and would deadlock if it were still held.
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->rotateDegrees(0.0f, degrees, 0.0f, false);
    }
    writeListenerOrientation();
}

void BreakoutPlayer::rotatePitch(float degrees)
{
    {
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->rotateDegrees(degrees, 0.0f, 0.0f, true);
    }
    writeListenerOrientation();
}

void BreakoutPlayer::resetOrientation()
{
    {
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->setOrientation({0.0f, 0.0f, 0.0f, 1.0f});
    }
    writeListenerOrientation();
}

void BreakoutPlayer::writeListenerOrientation()
{
    // The listener is left alone when another source steers it or mouse control is off; the camera
    // has turned all the same.
    if (shellClient.getOrientationSourceType() != PluginShell::VideoView || !mouseControl.load())
        return;
    shellClient.setListenerQuat(cameraToListener(getCameraOrientation()));
}

// Maps 0 to 100 percent onto 0 to 0.7, so the video never goes fully black: 50 gives 0.35, and 150
// is limited to 0.7.
float BreakoutPlayer::overlayAlpha(float opacityPercent)
{
    // Not a number shows the frame undarkened.
    const float share = std::isfinite(opacityPercent) ? opacityPercent / 100.0f : 0.0f;
    return juce::jlimit(0.0f, 1.0f, share) * 0.7f;
}

// Squeezes full-frame coordinates into one eye's half. Layout 2 halves u, so 0.8 becomes 0.4;
// layout 1 moves v into 0.5 to 1, so 0.2 becomes 0.6. Other values change nothing. Applying it
// twice would squeeze twice, so it needs fresh coordinates.
void BreakoutPlayer::applyStereoLayout(std::vector<TexCoord>& coordinates, int layout)
{
    for (auto& c : coordinates)
    {
        if (layout == 2)
            c.u *= 0.5f;
        else if (layout == 1)
            c.v = c.v * 0.5f + 0.5f;
    }
}

void BreakoutPlayer::resized()
{
    {
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->setViewportSize({(float)getWidth(), (float)getHeight()});
    }
    for (auto& client : instanceClients)
        client->setSize(getWidth(), getHeight());
    layoutOpacityPopup(*this);
    // paintOverlay() draws this image on the OpenGL thread, so it may only be replaced under the
    // lock.
    const std::lock_guard<std::mutex> lock(gridMutex);
    rebuildGrid(grid, (float)getWidth(), (float)getHeight());
}

void BreakoutPlayer::mouseDown(const juce::MouseEvent&)
{
    for (auto* label : puckLabels)
        label->repaint();
    // Offsets count from the start of each drag, so the remembered one must restart at zero or the
    // first step would jump.
    lastDragOffset = {};
}

void BreakoutPlayer::mouseDrag(const juce::MouseEvent& e)
{
    if (!mouseControl.load())
        return;
    const auto o = e.getOffsetFromDragStart().toFloat();
    // Only the movement since the last event counts, at ten pixels per degree: offsets of 20 and
    // then 50 turn the view by 2 and then 3 degrees.
    const float dx = (o.x - lastDragOffset.x) / 10.0f;
    const float dy = (o.y - lastDragOffset.y) / 10.0f;
    lastDragOffset = o;
    // The player hears its own drags and those of its children: a repeated event turns nothing.
    if (dx != 0.0f)
        rotateYaw(dx);
    if (dy != 0.0f)
        rotatePitch(dy);
}

void BreakoutPlayer::newOpenGLContextCreated()
{
    // The context is current on the shared render thread from here on. The frame that follows may give up
    // waiting for the message thread (a hide or a detach is under way) and return without releasing it; the
    // context is then destroyed from the message thread while still current on the render thread, and the
    // next context made current there (the renderer's, sharing with it) unbinds the dead one and crashes.
    // Every frame makes its context current again itself.
    const juce::ScopeGuard release{[] { juce::OpenGLContext::deactivateCurrentContext(); }};
    // Stays false until the sphere, heat map and quad are all built. If a step fails,
    // renderOpenGL() keeps clearing to black and draws nothing else.
    ready = false;
    {
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->setViewportSize({(float)getWidth(), (float)getHeight()});
    }
    // The renderer (when there is one) outlives the player's context. Holding it here, on the render thread,
    // could make the render thread the one that destroys it.
    makeSphere(renderer != nullptr ? renderer->getStereoLayout() : 0);

    heatmap = std::make_unique<LoudnessHeatmap>();
    if (!heatmap->initialise(context))
        return;
    juce::Array<Aed> positions;
    for (int i = 0; i < LoudnessHeatmap::kNumMeters; ++i)
        positions.add(shellClient.getRMSPos(i));
    heatmap->setPositions(positions);
    newFrame = true;
    if (videoQuad.initialise(context))
        ready = true;
}

// Needs the context current. Builds the mesh anew from the stream each time, so that the stereo
// layout is applied to unsqueezed coordinates, and records the layout for renderOpenGL() to
// compare.
void BreakoutPlayer::makeSphere(int stereoLayout)
{
    if (sphere)
        sphere->release();
    auto stream = createProjectionSphereStream();
    sphere = std::make_unique<Mesh>(*stream, context, breakoutSphereShader);
    sphere->negateTextureV();
    sphere->mirrorTextureU();
    applyStereoLayout(sphere->textureCoords, stereoLayout);
    sphere->initialise();
    sphere->rotation = quatFromEulerRadians({0.0f, breakoutPi, 0.0f});
    sphereLayout = stereoLayout;
}

void BreakoutPlayer::renderOpenGL()
{
    using namespace juce::gl;
    ++renderedFrames;
    // The exchange lets at most one drain wait at a time, however many frames pass before the
    // message thread gets to it.
    if (!drainPending.exchange(true))
        juce::MessageManager::callAsync(
            [player = self]
            {
                // The player may be gone by the time the message thread runs this.
                if (player != nullptr)
                    player->drainInstanceEvents();
            });

    if (!mouseControl.load())
    {
        // Done before the early returns below, so the camera keeps following the listener even
        // when there is no video to draw.
        const std::lock_guard<std::mutex> lock(cameraMutex);
        camera->setOrientation(listenerToCamera(shellClient.getListenerQuat()));
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Comes after the clear, so a missing renderer or texture leaves a black view and not stale
    // pixels.
    if (!ready.load() || !renderer)
        return;
    const GLuint texture = renderer->getTexture().getTextureID();
    if (texture == 0)
        return;
    newFrame = false;

    const int p = projection.load();
    if (p == 1)
    {
        // A video of another stereo layout may have been loaded since the sphere was made.
        if (renderer->getStereoLayout() != sphereLayout)
            makeSphere(renderer->getStereoLayout());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        Mat4 projectionMatrix, view;
        {
            // Held only while the matrices are copied, so drawing the sphere does not block the
            // message thread's camera calls.
            const std::lock_guard<std::mutex> lock(cameraMutex);
            camera->update();
            projectionMatrix = camera->getProjection();
            view = camera->getView();
        }
        sphere->render(projectionMatrix, view);
    }
    else if (p == 2)
    {
        const int layout = renderer->getStereoLayout();
        // A layout outside 0 to 2 is drawn as 0, the whole frame.
        videoQuad.draw(texture, layout >= 0 && layout <= 2 ? layout : 0);
        if (heatmapVisible.load())
        {
            juce::Array<float> values;
            for (int j = 0; j < shellClient.getSpatRMSArraySize(); ++j)
                values.add(shellClient.getRMS(j));
            heatmap->setLevels(values);
            heatmap->draw();
        }
        // Drawn last, so the darkening covers video and heat map alike and the grid lies on top.
        paintOverlay();
    }
}

void BreakoutPlayer::paintOverlay()
{
    const float scale = (float)context.getRenderingScale();
    // The target is measured in physical pixels: a width of 800 at scale 1.5 gives 1200. The
    // transform below lets the drawing go on in component coordinates.
    const int w = juce::roundToInt(scale * (float)getWidth()),
              h = juce::roundToInt(scale * (float)getHeight());
    std::unique_ptr<juce::LowLevelGraphicsContext> target(juce::createOpenGLGraphicsContext(context, w, h));
    if (target == nullptr)
        return;
    juce::Graphics g(*target);
    g.addTransform(juce::AffineTransform::scale(scale));
    g.fillAll(juce::Colours::black.withAlpha(overlayAlpha(opacity.load())));
    const std::lock_guard<std::mutex> lock(gridMutex);
    setGridShown(grid, gridVisible.load());
    paintGrid(grid, g);
}

void BreakoutPlayer::openGLContextClosing()
{
    // Cleared first so that no frame uses the objects released below. A later context builds them
    // again in newOpenGLContextCreated().
    ready = false;
    if (sphere)
        sphere->release();
    sphere.reset();
    videoQuad.release();
    heatmap.reset();
}
} // namespace QLN
