#pragma once

// The launcher's form: mode, video and its formats, the clock service or the audio file, and the focus.

#include "ModeSelectionButtons.h"
#include "VideoOptions.h"

#include "ui/widgets/Cards.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/NotificationCard.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/ToggleButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{

class OmbraPlayerView : public juce::Component,
                        public ModeSelectionButtons::Listener,
                        public juce::ChangeListener,
                        public juce::Button::Listener
{
  public:
    explicit OmbraPlayerView(NotificationCard* card);
    ~OmbraPlayerView() override;

    void modeChanged(int mode) override;
    void buttonClicked(juce::Button* button) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Judges the chosen video and shows the verdict on the card. */
    void checkVideoCodec();
    /** Copies the focus settings a suite Matroska file carries into the focus controls. */
    void readFocusMetadata(const char* path);

    int getMode() const { return mode; }
    VideoOptions& getOptions() { return options; }
    ModeSelectionButtons& getModeButtons() { return modeButtons; }
    ToggleButton& getFocusSwitch() { return focusSwitch; }
    Slider& getFocusSize() { return focusSize; }
    Slider& getOffFocusLevel() { return offFocusLevel; }
    HeightAdaptiveCard& getFocusCard() { return focusCard; }

  private:
    void enableSlidersForSwitch();

    NotificationCard* card;
    ModeSelectionButtons modeButtons;
    Label formatTitle{{}, "PLAYER FORMAT"};
    HeightAdaptiveCard formatCard;
    ToggleButton focusSwitch;
    Slider focusSize;
    Slider offFocusLevel;
    HeightAdaptiveCard focusCard;
    VideoOptions options;
    int mode = ModeSelectionButtons::remoteMode;
};

/** Set when the playback-error notice is shown; cleared by every video check. */
extern bool playbackErrorShown;

/** The page the "Read the documentation." link opens: $OMBRA_VIDEO_GUIDELINES_URL, else the suite's page. */
juce::URL videoGuidelinesUrl();

} // namespace QLN
