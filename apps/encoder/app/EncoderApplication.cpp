/*
 * Runs the encoder as a JUCE application. Start-up opens the log, then either creates the main
 * window or, given arguments, runs the command line, stores its exit code and quits. Closing the
 * window goes through systemRequestedQuit() to quit(), after which JUCE calls shutdown().
 */
#include "EncoderApplication.h"

#include "CommandLine.h"
#include "MainContentComponent.h"
#include "ui/look/LookAndFeel.h"

namespace QLN
{

EncoderApplication::~EncoderApplication()
{
    // The window goes before the log, so that whatever its content writes while being destroyed
    // still finds the log open.
    mainWindow.reset();
    log.reset();
}

const juce::String EncoderApplication::getApplicationName()
{
    return EncoderApp::applicationName;
}

const juce::String EncoderApplication::getApplicationVersion()
{
    return EncoderApp::applicationVersion;
}

void EncoderApplication::initialise(const juce::String&)
{
    log = std::make_unique<EncoderApp::ScopedEncoderLog>();
    const auto arguments = makeArgumentVector(getCommandLineParameterArray());
    // makeArgumentVector() puts a placeholder program name first, so size 1 means no arguments and
    // size 2 means one.
    if (arguments.size() < 2)
    {
        // The suite's look and feel deletes itself at shutdown.
        juce::LookAndFeel::setDefaultLookAndFeel(new QLN::LookAndFeel());
        mainWindow =
            std::make_unique<MainWindow>(getApplicationName() + " (v" + getApplicationVersion() + ")");
        return;
    }
    setApplicationReturnValue(runCommandLine(arguments));
    quit();
}

void EncoderApplication::shutdown()
{
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void EncoderApplication::systemRequestedQuit()
{
    quit();
}

EncoderApplication::MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colour(0xFFD3D3D3),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // The window takes its size from the content, which is why centreWithSize() can read it back
    // below.
    setContentOwned(new MainContentComponent(), true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void EncoderApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::JUCEApplicationBase* createEncoderApplication()
{
    return new EncoderApplication();
}

} // namespace QLN
