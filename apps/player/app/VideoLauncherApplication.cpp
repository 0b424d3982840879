/*
 * Runs the launcher's life cycle: initialise installs the look and then opens the window, and
 * closing the window asks the application to quit, after which shutdown deletes it.
 */
#include "VideoLauncherApplication.h"

#include "MainContentComponent.h"

#include "ui/constants/Palette.h"

namespace QLN
{

VideoLauncherApplication::~VideoLauncherApplication()
{
    // The window goes first because its components draw with the look, and the default pointer is
    // cleared before the look it points to is freed.
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel.reset();
}

void VideoLauncherApplication::initialise(const juce::String&)
{
    auto newLook = std::make_unique<LookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(newLook.get());
    lookAndFeel = std::move(newLook);
    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow>(getApplicationName() + " v" + getApplicationVersion());
}

void VideoLauncherApplication::shutdown()
{
    mainWindow.reset();
}

void VideoLauncherApplication::systemRequestedQuit()
{
    quit();
}

VideoLauncherApplication::MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title, Palette::pageBackground,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // Takes ownership of the component and fits the window to its size, which centreWithSize then
    // reads back.
    setContentOwned(new MainContentComponent(), true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void VideoLauncherApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

} // namespace QLN
