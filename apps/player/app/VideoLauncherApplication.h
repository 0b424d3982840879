/*
 * Declares a JUCE application that owns one window and the look its components draw with, and lets
 * several copies run side by side.
 */
#pragma once

#include "ui/look/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QLN
{

/** The player launcher: one window from which the external player is started beside a DAW session. */
class VideoLauncherApplication : public juce::JUCEApplication
{
  public:
    VideoLauncherApplication() = default;
    ~VideoLauncherApplication() override;

    const juce::String getApplicationName() override { return "Ombra Player"; }
    const juce::String getApplicationVersion() override { return "3.3.1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted(const juce::String&) override {}

    class MainWindow : public juce::DocumentWindow
    {
      public:
        explicit MainWindow(const juce::String& title);
        void closeButtonPressed() override;
    };

  private:
    // Members are destroyed in reverse order, which would free the look before the window; the
    // destructor therefore resets both by hand, window first.
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<LookAndFeel> lookAndFeel;
};

} // namespace QLN
