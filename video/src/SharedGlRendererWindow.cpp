// The renderer's duties on the message thread that touch neither the media server nor OpenGL: the window
// that shows the video on its own, the plug-in state it keeps, and the headset viewer it starts.
#include "video/SharedGlRenderer.h"

#include "ui/services/Settings.h"

#include <mutex>
#include <thread>

namespace QLN
{

namespace
{
// These names are stored in saved sessions. Changing one means `restoreState` no longer finds that
// value in sessions saved before.
const juce::Identifier loadedVideoKey("loadedVideo");
const juce::Identifier loadedVideoFormatKey("loadedVideoFormat");
const juce::Identifier windowXKey("windowX");
const juce::Identifier windowYKey("windowY");
const juce::Identifier windowVisibleKey("windowVisible");
const juce::String headsetViewerPathKey("headset_viewer_path");

// Guards both factories together, so `createWindow` cannot pick up a view factory from one
// registration and a window factory from another.
std::mutex factoryMutex;
SharedGlRenderer::ViewFactory& viewFactory()
{
    static SharedGlRenderer::ViewFactory factory;
    return factory;
}
SharedGlRenderer::WindowFactory& windowFactory()
{
    static SharedGlRenderer::WindowFactory factory;
    return factory;
}

/** The plain window, when none is handed: its close button hides it. */
class PlainWindow : public juce::DocumentWindow
{
  public:
    explicit PlainWindow(std::function<void()> onClose)
        : juce::DocumentWindow("Ombra Video", juce::Colours::black, juce::DocumentWindow::allButtons),
          closed(std::move(onClose))
    {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
    }
    void closeButtonPressed() override
    {
        if (closed)
            closed();
    }

  private:
    std::function<void()> closed;
};
} // namespace

void SharedGlRenderer::setBreakoutViewFactory(ViewFactory factory, WindowFactory windowFactory_)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    viewFactory() = std::move(factory);
    windowFactory() = std::move(windowFactory_);
}

SharedGlRenderer::BreakoutContent* SharedGlRenderer::breakoutContent() const
{
    return dynamic_cast<BreakoutContent*>(breakoutView.get());
}

// Hides the window but keeps it and its view, so showing it again is quick and `saveState` can
// still store their state.
void SharedGlRenderer::closeWindow()
{
    if (window != nullptr)
        window->setVisible(false);
    sendChangeMessage();
}

void SharedGlRenderer::createWindow()
{
    ViewFactory makeView;
    WindowFactory makeWindow;
    {
        // Copied under the lock and called after it, so a factory that takes time or registers
        // another one does not block on this mutex.
        std::lock_guard<std::mutex> lock(factoryMutex);
        makeView = viewFactory();
        makeWindow = windowFactory();
    }
    // An existing view is used again: `setWindowVisible` may have dropped just the window after
    // full screen.
    if (breakoutView == nullptr)
    {
        makingBreakoutView = true;
        breakoutView = makeView ? makeView() : nullptr;
        makingBreakoutView = false;
        if (breakoutView == nullptr)
        {
            breakoutView = std::make_unique<juce::Component>();
            // The window takes its size from the content, so the fallback needs a size of its own.
            breakoutView->setSize(960, 540);
        }
    }
    // The renderer owns the window and the window keeps this callback. A shared pointer here would
    // close a circle and the renderer would never be destroyed.
    std::weak_ptr<SharedGlRenderer> weak = weak_from_this();
    auto close = [weak]
    {
        if (auto renderer = weak.lock())
            renderer->closeWindow();
    };
    window = makeWindow ? makeWindow(close) : nullptr;
    if (window == nullptr)
        window = std::make_unique<PlainWindow>(close);
    // The window does not own the view, which must outlive it; for that reason the destructor
    // resets the window first. The `true` fits the window to the view's size.
    window->setContentNonOwned(breakoutView.get(), true);
    // The view's own close button acts as the window's.
    if (auto* content = breakoutContent())
        content->setOnClose(close);
}

void SharedGlRenderer::setWindowVisible(bool show)
{
    if (window == nullptr)
        createWindow();
    if (show)
    {
        window->setVisible(true);
        window->toFront(true);
    }
    else
    {
        window->setVisible(false);
        if (window->isFullScreen())
            window.reset(); // a new, windowed one on the next show
    }
    sendChangeMessage();
}

bool SharedGlRenderer::isWindowVisible() const
{
    return window != nullptr && window->isVisible();
}

juce::StringArray SharedGlRenderer::headsetViewCommand() const
{
    juce::PropertiesFile settings(makeSettingsOptions("Ombra Spatialiser"));
    // A path in the settings takes precedence over the standard install folder.
    juce::String program = settings.getValue(headsetViewerPathKey);
    if (program.isEmpty())
        program = getProgramFilesFolder()
                      .getChildFile(SettingsKeys::productFolder)
                      .getChildFile("Ombra Player")
                      .getChildFile("Client")
                      .getChildFile("Orbviewer")
                      .getFullPathName();
    const int layout = stereoLayout.load();
    // Layout 1 is over and under, 2 is side by side, and any other value, 0 included, counts as
    // mono.
    const juce::String word = layout == 1 ? "over_under" : layout == 2 ? "side_by_side" : "mono";
    return {program, "-vr_enabled",  "true", "-transport",        "slave", "-screen-fullscreen",
            "0",     "-stereo_mode", word,   "-media-client-only"};
}

void SharedGlRenderer::launchHeadsetView()
{
    // A running viewer is stopped first, since the layout is handed over on the command line and a
    // change needs a new process.
    if (headsetViewer.isRunning())
        stopHeadsetView();
    const juce::StringArray command = headsetViewCommand();
    // A program that is not there would still fork a child that fails: that counts as a failed start.
    if (!juce::File(command[0]).existsAsFile())
    {
        headsetRunning = false;
        return;
    }
    headsetRunning =
        headsetViewer.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

// Waits up to 100 x 100 ms, so it can block the calling thread for ten seconds. The flag is
// cleared only if the process has really ended.
void SharedGlRenderer::stopHeadsetView()
{
    headsetViewer.kill();
    for (int i = 0; i < 100 && headsetViewer.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!headsetViewer.isRunning())
        headsetRunning = false;
}

void SharedGlRenderer::saveState(juce::XmlElement& element)
{
    element.setAttribute(loadedVideoKey, juce::String(getLoadedVideoPath()));
    element.setAttribute(loadedVideoFormatKey, stereoLayout.load());
    // Without a window no window attributes are written, and `restoreState` then creates none.
    if (window != nullptr)
    {
        if (auto* content = breakoutContent())
            content->saveState(element);
        element.setAttribute(windowVisibleKey, window->isVisible());
        element.setAttribute(windowXKey, window->getX());
        element.setAttribute(windowYKey, window->getY());
    }
}

void SharedGlRenderer::restoreState(const juce::XmlElement& element)
{
    // Only the presence of the attribute counts, not its value: the window is created if need be
    // and left hidden. Showing it first gives the view that the state below is restored into.
    if (element.hasAttribute(windowVisibleKey))
    {
        if (window == nullptr)
            setWindowVisible(true);
        setWindowVisible(false);
        if (auto* content = breakoutContent())
            content->restoreState(element);
        const int x = element.getIntAttribute(windowXKey, 0);
        const int y = element.getIntAttribute(windowYKey, 0);
        // The saved place is kept if the view's centre would fall on the desktop. A 960 x 540 view
        // saved at (100, 50) is tested at (580, 320); if that point lies outside, for example
        // because a display was removed, the window is centred.
        const int w = breakoutView->getWidth(), h = breakoutView->getHeight();
        juce::Rectangle<int> area;
        // The union is the smallest rectangle around all displays, so with displays of unequal
        // size it also covers corners that no display shows.
        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            area = area.isEmpty() ? display.userArea : area.getUnion(display.userArea);
        if (area.contains(x + w / 2, y + h / 2))
            window->setTopLeftPosition(x, y);
        else
            window->centreWithSize(window->getWidth(), window->getHeight());
    }
    const juce::String path = element.getStringAttribute(loadedVideoKey);
    // Loading blanks the picture and rebuilds every context, so a video that is already loaded is
    // left running.
    if (path != juce::String(getLoadedVideoPath()))
        loadVideo(juce::File(path), element.getIntAttribute(loadedVideoFormatKey, 0));
    sendChangeMessage();
}

} // namespace QLN
