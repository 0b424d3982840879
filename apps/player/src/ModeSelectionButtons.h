#pragma once

// The two mode buttons of the launcher's form: "Remote" (mode 1) and "Standalone" (mode 0).

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{

/** A radio button that draws its label followed by a round marker. */
class ModeButton : public juce::ToggleButton
{
  public:
    explicit ModeButton(const juce::String& labelText);
    void paintButton(juce::Graphics& g, bool over, bool down) override;

  private:
    juce::String label;
};

class ModeSelectionButtons : public juce::Component, public juce::Button::Listener
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void modeChanged(int mode) = 0;
    };

    static constexpr int remoteMode = 1;
    static constexpr int standaloneMode = 0;

    ModeSelectionButtons();
    ~ModeSelectionButtons() override;

    void addListener(Listener* listener);
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    ModeButton& getRemoteButton() { return remote; }
    ModeButton& getStandaloneButton() { return standalone; }

  private:
    ModeButton remote{"Remote"};
    ModeButton standalone{"Standalone"};
    juce::Array<Listener*> listeners;
};

} // namespace QLN
