/*
 * Places the pucks over an equirectangular video, with azimuth across the width and elevation down
 * the height, and lets a tracker move a source along with the picture. The message thread owns the
 * pucks, the timer and the dialog; the context's render thread draws the video, a dimming layer
 * and the grid; videoFrameChanged comes from the shared renderer's thread. Tracking is requested
 * by setTracking or by releasing a puck in rect mode, and its results travel from
 * videoFrameChanged through callAsync to applyTrackedBox. Values used on several threads, such as
 * glReady and the size, are atomics.
 */
#include "editor/PannerEquirect.h"

#include <algorithm>

#include "editor/Panner2d.h"
#include "editor/SpatialiserViewModel.h"
#include "spatialiser/SourceParameters.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"
#include "ui/widgets/NotificationCard.h"
#include "video/TrackerOmbraPlayer.h"

using namespace juce::gl;

namespace QLN
{
// One value for the whole process, handed out by reference: it outlives each panner, and onRefresh
// puts it back into the slider.
float& equirectOpacity()
{
    static float opacity = (float)SpatialiserDescriptors::equirectOpacity.defaultValue;
    return opacity;
}

namespace
{
constexpr int kTrackerSize = 400;

float opacityShare(float value)
{
    const float lo = (float)SpatialiserDescriptors::equirectOpacity.minValue;
    const float hi = (float)SpatialiserDescriptors::equirectOpacity.maxValue;
    // Gives the value's place in its range from 0 to 1. With limits of 20 and 80, say, 50 becomes
    // 0.5 and anything above 80 becomes 1.
    return std::clamp((std::clamp(value, lo, hi) - lo) / (hi - lo), 0.0f, 1.0f);
}
} // namespace

PannerEquirect::PannerEquirect(SpatialiserViewModel* model_) : PannerUI(model_, true)
{
    addChildComponent(getOpacityPopup());
    getOpacitySlider().addListener(this);
    setOpaque(true);
    setMouseClickGrabsKeyboardFocus(true);
    setWantsKeyboardFocus(true);
    setRepaintsOnMouseActivity(true);
    renderer = getSharedGlRenderer();
    addChildComponent(videoLoader);
    setWrapAround(true);
    trackerFailedDialog.addComponentListener(this);
    context.setRenderer(this);
    context.setContinuousRepainting(false);
    if (renderer != nullptr)
        renderer->addClient(this);
    trackerPlayer = std::make_unique<TrackerOmbraPlayer>(kTrackerSize, kTrackerSize, 75.0f, 0.1f, 1.1f);
    for (auto* puck : pucks)
        puck->setOnRelease(
            [this](PannerTracker& p)
            {
                // Letting go of a puck in rect mode asks for tracking again from where it was
                // dropped; other pucks are left alone.
                if (isRectMode(p.getIndex()) && trackerPlayer != nullptr)
                    trackerPlayer->requestTracking(&p);
            });
    videoFrameChanged();
    startTimer(25);
}

PannerEquirect::~PannerEquirect()
{
    // Boxes already queued by videoFrameChanged check this token before they touch the panner, so
    // it is cleared before anything is taken apart.
    alive->store(false);
    stopTimer();
    glReady = false;
    // The panner leaves the renderer's clients before trackerPlayer is destroyed, because
    // videoFrameChanged uses the player without checking it. Detaching the context in between lets
    // openGLContextClosing release the quad while it still exists.
    if (renderer != nullptr)
        renderer->removeClient(this);
    context.detach();
    trackerFailedDialog.removeComponentListener(this);
    trackerPlayer.reset();
    getOpacitySlider().removeListener(this);
}

juce::Point<float> PannerEquirect::aedToPoint(const Aed& aed)
{
    // Azimuth 0 and elevation 0 lie in the middle. Elevation is negated because y runs downwards:
    // azimuth 90 and elevation 45 in a 720 x 360 panner give (540, 90). Values out of range are
    // held at the edges.
    const float w = (float)getWidth(), h = (float)getHeight();
    return {(std::clamp(aed.azimuth, -180.0f, 180.0f) + 180.0f) / 360.0f * w,
            (std::clamp(-aed.elevation, -90.0f, 90.0f) + 90.0f) / 180.0f * h};
}

Aed PannerEquirect::pointToAed(juce::Point<float> p)
{
    return equirectPointToAed(p.x, p.y, (float)getWidth(), (float)getHeight());
}

juce::String PannerEquirect::formatPuckLabel(const Aed& aed)
{
    // The casts cut towards zero and do not round, so -12.7 is shown as -12.
    return juce::String((int)aed.azimuth) + ", " + juce::String((int)aed.elevation);
}

void PannerEquirect::onRefresh()
{
    if (model == nullptr)
        return;
    // Set without a notification, so that sliderValueChanged does not answer with a write of its
    // own.
    getOpacitySlider().setValue(equirectOpacity(), juce::dontSendNotification);
    gridVisible = model->equirectGridVisible().load();
    // The render thread and the timer read this atomic copy; the timer sees it change and asks for
    // a frame.
    gridShown = gridVisible;
}

void PannerEquirect::setTracking(bool on)
{
    if (on)
    {
        for (int i = 0; i < maxSources; ++i)
        {
            auto* puck = pucks[i];
            // Only the first selected source that is not yet in rect mode is taken. If there is
            // none, the call changes nothing.
            if (!puck->isSelected() || i == trackedSource || isRectMode(i))
                continue;
            // A gesture still open on the puck is closed first, so that tracking begins with one
            // of its own. It stays open until tracking is switched off.
            endPuckGesture(*puck);
            beginPuckGesture(*puck);
            rectMode[(size_t)i] = 1;
            puck->setRectMode(true);
            twins[i]->setRectMode(true);
            trackedSource = i;
            trackerPlayer->requestTracking(puck);
            return;
        }
        return;
    }
    if (trackedSource >= 0 && trackedSource < maxSources)
    {
        // Undoes the start: with the flag cleared videoFrameChanged skips this source, then the
        // gesture opened at the start is ended and the tracker stopped. Without a tracked source
        // nothing happens.
        rectMode[(size_t)trackedSource] = 0;
        pucks[trackedSource]->setRectMode(false);
        twins[trackedSource]->setRectMode(false);
        endPuckGesture(*pucks[trackedSource]);
        trackerPlayer->stopTracking();
        trackedSource = -1;
    }
}

void PannerEquirect::reportTrackerFailure()
{
    trackerFailed = true;
    // This is called from videoFrameChanged, off the message thread. The change message is
    // delivered later on the message thread, where listeners may touch components.
    sendChangeMessage();
}

void PannerEquirect::showTrackerFailedDialog()
{
    // The card becomes a desktop window of its own, so it is placed in screen coordinates and not
    // in the panner's.
    const auto screen = getScreenBounds();
    trackerFailedDialog.setBounds(screen.getX() + screen.getWidth() - 135, screen.getY() + 150, 145, 30);
    trackerFailedDialog.setOpaque(true);
    trackerFailedDialog.setVisible(true);
    trackerFailedDialog.setAlwaysOnTop(true);
    trackerFailedDialog.addToDesktop(juce::ComponentPeer::windowIsTemporary |
                                     juce::ComponentPeer::windowIgnoresKeyPresses);
}

bool PannerEquirect::keyPressed(const juce::KeyPress& key)
{
    if (key.getTextDescription() == "G" && model != nullptr)
    {
        auto& flag = model->equirectGridVisible();
        flag.store(!flag.load());
    }
    // Not claimed even after the toggle, so the key goes on to the parents. The grid follows at
    // the next onRefresh, which copies the flag.
    return false;
}

void PannerEquirect::sliderValueChanged(Slider* slider)
{
    if (slider == &getOpacitySlider() && model != nullptr)
        equirectOpacity() = (float)slider->getInternalSlider().getValue();
}

void PannerEquirect::componentVisibilityChanged(juce::Component& component)
{
    // Hiding the card is what acknowledges the failure: the flag is cleared and the listeners are
    // told again. Showing it passes through here without effect.
    if (&component == &trackerFailedDialog && !trackerFailedDialog.isVisible())
    {
        trackerFailed = false;
        sendChangeMessage();
    }
}

void PannerEquirect::setSharedContext(void* nativeContext)
{
    context.setNativeSharedContext(nativeContext);
}

void PannerEquirect::attachContext()
{
    context.attachTo(*this);
}

void PannerEquirect::detachContext()
{
    context.detach();
}

bool PannerEquirect::isVideoShowing()
{
    // A loaded video is not enough: the quad must be set up in this context and the renderer must
    // already have a texture, whose id is 0 until then. renderOpenGL repeats the same test, so a
    // change here belongs there too.
    return renderer != nullptr && renderer->isVideoLoaded() && glReady.load() &&
           renderer->getTexture().getTextureID() != 0;
}

void PannerEquirect::paint(juce::Graphics&)
{
    // The picture comes from renderOpenGL, so nothing is drawn here. Without a video the pucks and
    // their twins have nothing to stand on and are hidden.
    if (isVideoShowing())
        return;
    for (auto* puck : pucks)
        puck->setVisible(false);
    for (auto* twin : twins)
        twin->setVisible(false);
}

void PannerEquirect::resized()
{
    getOpacityPopup().setBounds(getWidth() - 150 - 2, 10, 150, 30);
    getOpacityPopup().toFront(false);
    // The render threads work from these copies, since they may not ask the component for its
    // size.
    width = getWidth();
    height = getHeight();
}

void PannerEquirect::newOpenGLContextCreated()
{
    // Released from the render thread at once, as the breakout player does: a context left current there
    // by a frame that gives up waiting for the message thread crashes the next context made current.
    const juce::ScopeGuard release{[] { juce::OpenGLContext::deactivateCurrentContext(); }};
    glReady = false;
    // If the quad cannot be set up, glReady stays false and renderOpenGL shows only the plain
    // background.
    if (renderer != nullptr && videoQuad.initialise(context))
        glReady = true;
}

void PannerEquirect::openGLContextClosing()
{
    // Cleared before the quad is released, so that the message thread stops counting the video as
    // showing first.
    glReady = false;
    videoQuad.release();
}

void PannerEquirect::renderOpenGL()
{
    const float s = (float)context.getRenderingScale();
    const int w = width.load(), h = height.load();
    glViewport((int)(-viewportOffsetX.load() * s), 0, (int)((float)w * s), (int)((float)h * s));

    const bool showing = renderer != nullptr && renderer->isVideoLoaded() && glReady.load() &&
                         renderer->getTexture().getTextureID() != 0;
    if (showing)
    {
        const int layout = renderer->getStereoLayout();
        const GLuint texture = renderer->getTexture().getTextureID();
        // The quad is given only 0, 1 or 2; any other layout the renderer reports is drawn as 0.
        videoQuad.draw(texture, layout == 1 || layout == 2 ? layout : 0);
    }
    else
    {
        glClearColor(38.0f / 255.0f, 38.0f / 255.0f, 38.0f / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // This does not depend on a video: the grid is painted over the plain background too, and only
    // the dimming below needs a picture.
    if (glReady && renderer != nullptr && w > 0 && h > 0)
    {
        // The grid image lives on this thread: it is rebuilt here when the size changed.
        if (overlay.image.getWidth() != w || overlay.image.getHeight() != h)
            rebuildGrid(overlay, (float)w, (float)h);
        if (auto g = juce::createOpenGLGraphicsContext(context, (int)((float)w * s), (int)((float)h * s)))
        {
            juce::Graphics graphics(*g);
            graphics.addTransform(juce::AffineTransform::scale(s));
            if (showing && model != nullptr)
            {
                setOverlayOpacity(overlay, equirectOpacity());
                // The slider's place in its range sets how dark the layer is: none at the minimum,
                // 0.35 alpha halfway and 0.7 at the maximum, so the video never disappears
                // entirely.
                graphics.setColour(juce::Colours::black.withAlpha(0.7f * opacityShare(equirectOpacity())));
                graphics.fillRect(juce::Rectangle<int>(0, 0, w, h));
            }
            setGridShown(overlay, gridShown.load());
            paintGrid(overlay, graphics);
        }
    }
    if (showing)
        ++videoDraws;
    if (afterRender)
        afterRender();
}

void PannerEquirect::timerCallback()
{
    if (enclosingViewport == nullptr)
        enclosingViewport = findParentComponentOfClass<juce::Viewport>();
    // The part hidden to the left of the viewport, or 0: a panner starting 40 pixels before it
    // gives 40, and renderOpenGL shifts its viewport by that much.
    if (enclosingViewport != nullptr)
        viewportOffsetX = (float)-std::min(getScreenX() - enclosingViewport->getScreenX(), 0);

    if (renderer == nullptr)
        return;
    if (!renderer->isVideoLoaded())
    {
        // The loader is reset only when it is about to appear; doing so on every 25 ms tick would
        // keep starting it over. It stays up after loading until isVideoShowing holds.
        if (!videoLoader.isVisible())
        {
            videoLoader.reset();
            videoLoader.setSize(300, 200);
            videoLoader.setVisible(true);
        }
    }
    else if (isVideoShowing())
        videoLoader.setVisible(false);

    // The children (pucks, cards) repaint themselves through the context, and each new video frame asks for
    // a frame: this asks only when what renderOpenGL draws beside them changed. Every frame drawn costs the
    // message thread (its components are painted under its lock) and a swap that holds the X display.
    const DrawnState now{isVideoShowing(), equirectOpacity(), gridShown.load(), viewportOffsetX.load()};
    // Whatever else renderOpenGL comes to draw from changing state needs a place in DrawnState, or
    // its change would not ask for a frame.
    if (now != drawn)
    {
        drawn = now;
        context.triggerRepaint();
    }
}

void PannerEquirect::videoFrameChanged()
{
    // The shared renderer's GL thread, under its client lock: only the rings and the gesture flags here.
    const float w = (float)width.load(), h = (float)height.load();
    for (int i = 0; i < pucks.size(); ++i)
    {
        if (!isRectMode(i))
            continue;
        auto* puck = pucks[i];
        if (puck->isRectMode() && model != nullptr)
        {
            // A fresh host gesture while the tracker moves the source.
            if (controlsAzimuth())
                if (auto* p = model->getSourceParameter(i, SourceParameters::azimuth))
                    p->setGesture(true);
            if (controlsElevation())
                if (auto* p = model->getSourceParameter(i, SourceParameters::elevation))
                    p->setGesture(true);
        }
        TrackingResult r = trackerPlayer->popResult();
        if (r.status == TrackingResult::kNothingNew)
            continue;
        // Results this panner fell behind on (the reader tracks more than once a video frame while a new
        // request starts) would keep the source that many frames late: only the newest moves it, while a
        // failure among them is still told.
        bool failed = r.status == TrackingResult::kFailed;
        for (TrackingResult next = trackerPlayer->popResult(); next.status != TrackingResult::kNothingNew;
             next = trackerPlayer->popResult())
        {
            failed = failed || next.status == TrackingResult::kFailed;
            r = next;
        }
        if (failed)
            reportTrackerFailure();
        if (r.status == TrackingResult::kFailed)
            continue; // a failed result leaves the source where the last tracked box put it
        // Two opposite corners are enough for the box: the first gives its left and top, the last
        // its right and bottom, mapped as in aedToPoint but with the atomic size.
        const Aed& a = r.corners[0];
        const Aed& b = r.corners[3];
        float x1 = (std::clamp(a.azimuth, -180.0f, 180.0f) + 180.0f) / 360.0f * w;
        const float y1 = (std::clamp(-a.elevation, -90.0f, 90.0f) + 90.0f) / 180.0f * h;
        float x2 = (std::clamp(b.azimuth, -180.0f, 180.0f) + 180.0f) / 360.0f * w;
        const float y2 = (std::clamp(-b.elevation, -90.0f, 90.0f) + 90.0f) / 180.0f * h;
        // In a panner 720 wide, a box from azimuth 170 to -170 has x1 = 700 and x2 = 20. Adding
        // the width makes x2 = 740 and the box 40 wide, where it would otherwise have a negative
        // width.
        if (x1 > x2)
            x2 += w; // the box crosses the seam
        const juce::Rectangle<int> box((int)x1, (int)y1, std::max((int)(x2 - x1), 15),
                                       std::max((int)(y2 - y1), 15));
        // Pucks may only be moved on the message thread, so the box is sent there. The weak token
        // lets the message find out that the panner has gone in the meantime, in which case it
        // does nothing.
        std::weak_ptr<std::atomic<bool>> token = alive;
        juce::MessageManager::callAsync(
            [this, token, i, box]
            {
                if (auto t = token.lock(); t != nullptr && t->load())
                    applyTrackedBox(i, box);
            });
    }
    // A frame only for a texture that changed: without a media client the renderer tells its clients on
    // every frame of the display. The tracked boxes move the pucks, which repaint themselves.
    const std::uint32_t changes = renderer != nullptr ? renderer->getTextureChanges() : 0;
    if (drawnTextureChanges.exchange(changes) != changes)
        context.triggerRepaint();
}

void PannerEquirect::applyTrackedBox(int source, juce::Rectangle<int> box)
{
    // A box across the seam ends past the right edge: its middle may lie there too, back on the left.
    const float w = (float)getWidth();
    // For the box at 700 with width 40 the middle is 720, which is not below the width of 720 and
    // wraps to 0, so the source lands at azimuth -180.
    float x = (float)(box.getX() + box.getWidth() / 2);
    if (w > 0.0f && x >= w)
        x -= w;
    const auto centre = juce::Point<float>(x, (float)(box.getY() + box.getHeight() / 2));
    const Aed aed = pointToAed(centre);
    applyAzimuthElevation(source, aed.azimuth, aed.elevation);
    pucks[source]->setRectSize(box.getWidth(), box.getHeight());
}

PannerEquirect::TrackerFailedDialog::TrackerFailedDialog()
{
    closeButton.addListener(this);
    addAndMakeVisible(closeButton);
    setAlwaysOnTop(true);
}

void PannerEquirect::TrackerFailedDialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(46, 46, 46));
    const int h = getHeight();
    const auto icon = NotificationCard::iconFor(NotificationCard::warning);
    if (icon.isValid())
        g.drawImageWithin(icon, h / 4, h / 4, h / 2, h / 2, juce::RectanglePlacement::centred);
    g.setColour(juce::Colour(44, 179, 236));
    g.setFont(juce::Font("Liberation Sans", 13.0f, juce::Font::plain));
    g.drawText("Tracking Failed.", 2 * (h / 2), h / 4, getWidth(), h / 2, juce::Justification::centredLeft,
               true);
}

void PannerEquirect::TrackerFailedDialog::resized()
{
    const int h = getHeight();
    // A narrower card is widened to twice its height, 50 x 30 becoming 60 x 30. setSize calls
    // resized again, but there the width is sufficient, so it goes no deeper. The close button
    // then takes a square at the right end.
    if (getWidth() < 2 * h)
        setSize(2 * h, h);
    closeButton.setBounds(getWidth() - h, 0, h, h);
}
} // namespace QLN
