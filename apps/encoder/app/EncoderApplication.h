#pragma once

#include "EncoderLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QLN
{

/** The encoder application in window mode: the file log and the main window. (The command line runs before
    JUCE starts, from main: it needs no display.) */
class EncoderApplication : public juce::JUCEApplication
{
  public:
    EncoderApplication() = default;
    ~EncoderApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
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
    std::unique_ptr<EncoderApp::ScopedEncoderLog> log;
    std::unique_ptr<MainWindow> mainWindow;
};

juce::JUCEApplicationBase* createEncoderApplication();

} // namespace QLN
