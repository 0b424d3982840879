#pragma once

// The launcher's main component: the form, the Open/Close button that starts and stops the player, the
// notification card and the playback-error overlay.

#include "OmbraPlayerView.h"
#include "PlayerCommand.h"

#include "ui/app/AppHooks.h"
#include "ui/look/Logos.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/ErrorOverlay.h"
#include "ui/widgets/Footer.h"
#include "ui/widgets/NotificationCard.h"

#include "mediaserver/IClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace QLN
{

class MainContentComponent : public juce::Component,
                             public juce::Button::Listener,
                             public juce::Timer,
                             public juce::ChangeListener
{
  public:
    /** playerProgram: the player to start; the default one (defaultPlayerProgram) when empty.
        checkFfmpeg: whether to run the FFmpeg installation check at the end of construction. */
    explicit MainContentComponent(std::string playerProgram = {}, bool checkFfmpeg = true);
    ~MainContentComponent() override;

    void openOrClosePlayer();
    void stopPlayer();
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** The argument vector Open would start the player with now (resolving the selected clock service). */
    std::vector<std::string> playerArguments();

    OmbraPlayerView& getForm() { return form; }
    NotificationCard& getCard() { return card; }
    ErrorOverlay& getOverlay() { return overlay; }
    ActionTextButton& getOpenButton() { return openButton; }
    Player::PlayerProcess& getPlayer() { return player; }
    bool isPlayerStarted() const { return playerStarted; }
    void setMediaClient(std::unique_ptr<IClient> client) { mediaClient = std::move(client); }

    /** The text shown when the player's media block stops answering. */
    static const juce::String playbackErrorText;
    static const juce::String noFileText;
    static const juce::String resolveFailedText;

  private:
    juce::SharedResourcePointer<AppHooks> hooks;
    NotificationCard card;
    ErrorOverlay overlay;
    OmbraPlayerView form{&card};
    Player::PlayerProcess player;
    bool playerStarted = false;
    OmbraPlayerLogo logo;
    QLNFooter footer;
    ActionTextButton openButton;
    std::unique_ptr<IClient> mediaClient;
    juce::Viewport viewport;
    std::string program;
};

} // namespace QLN
