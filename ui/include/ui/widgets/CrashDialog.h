#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/NotificationCard.h"

namespace QLN
{
// The always-on-top window that offers to view, send or discard the crash log of an earlier run. It owns
// itself and closes once the log is gone, whoever removed it.
class CrashDialog : public NotificationCard, public juce::Timer
{
  public:
    CrashDialog();
    ~CrashDialog() override;

    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& getViewButton() { return viewButton; }
    juce::TextButton& getSendButton() { return sendButton; }

    static const juce::String dialogTitle;
    static const juce::String explanationText;
    static const juce::String privacyText;

  private:
    juce::TextButton viewButton{"View"};
    juce::TextButton sendButton{"Send"};
};
} // namespace QLN
