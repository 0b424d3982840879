/*
 * Starts and stops an external player process from the settings in the form. A click leads to
 * openOrClosePlayer, which gathers the arguments, possibly waiting on the network, and starts the
 * process. A 50 ms timer then keeps the button text and playerStarted in step with the process and
 * watches the media client for failed playback. playerStarted records that this component started
 * the player, while isRunning tells whether the process still lives; the two can differ until the
 * next tick.
 */
#include "MainContentComponent.h"

#include "ui/constants/Palette.h"
#include "ui/services/Ffmpeg.h"

#include "mediaserver/MediaServerLibrary.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace QLN
{

namespace
{
/** How long the Open button waits for the clock host's IPv4 address, beyond the service's resolve. */
constexpr std::chrono::milliseconds kAddressTimeout{1000};
} // namespace

const juce::String MainContentComponent::playbackErrorText("A playback error has occurred");
const juce::String MainContentComponent::noFileText("No file selected");
const juce::String MainContentComponent::resolveFailedText(
    "The DAW clock could not be reached: the player follows its own clock.");

MainContentComponent::MainContentComponent(std::string playerProgram, bool checkFfmpeg)
    : program(playerProgram.empty() ? Player::defaultPlayerProgram() : std::move(playerProgram))
{
    addAndMakeVisible(logo);
    addAndMakeVisible(viewport);
    // False leaves ownership with this class: form is a member, so the viewport must not delete
    // it.
    viewport.setViewedComponent(&form, false);
    viewport.setScrollBarsShown(true, false);
    mediaClient = getClient("OmbraMediaData");
    addChildComponent(card);
    card.addChangeListener(this);
    addChildComponent(overlay);
    openButton.setButtonText("Open");
    addAndMakeVisible(openButton);
    openButton.addListener(this);
    startTimer(50);
    addAndMakeVisible(footer);
    // Comes after the children above are added, because it triggers resized, which places them.
    setSize(360, 530);
    if (checkFfmpeg)
        ensureFfmpegInstalled(this, false);
}

MainContentComponent::~MainContentComponent()
{
    // Stopped first so that no tick comes during teardown; stopPlayer can then hold the destructor
    // for about ten seconds.
    stopTimer();
    if (playerStarted && player.isRunning())
        stopPlayer();
    card.removeChangeListener(this);
    openButton.removeListener(this);
}

// Remote mode can set a clock address and standalone mode a focus pair, never both. Without a
// selected service, or when resolving throws, clockHostAndPort stays unset. The call blocks while
// it resolves.
std::vector<std::string> MainContentComponent::playerArguments()
{
    auto& options = form.getOptions();
    Player::PlayerChoices choices;
    choices.videoArgument = options.getVideoPath().toStdString();
    choices.audioArgument = options.getAudioArgument().toStdString();
    choices.vrEnabled = options.getVrEnabledArgument().toStdString();
    choices.stereoMode = options.getStereoModeArgument().toStdString();
    choices.standalone = options.isStandalone();
    if (!choices.standalone)
    {
        if (const auto service = options.getSelectedClockService())
        {
            try
            {
                const auto resolved = Zeroconf::resolve(*service);
                // The player is given the host's IPv4 address as DNS-SD found it: a name under ".local."
                // resolves only where an mDNS name service is installed. Without an IPv4 address the
                // player is given the name, after a second at most: a local answer comes at once.
                const std::string address = Zeroconf::resolveAddress(resolved, kAddressTimeout);
                choices.clockHostAndPort = std::make_pair(address.empty() ? resolved.host : address,
                                                          static_cast<int>(resolved.port));
            }
            catch (const std::exception&)
            {
                // The player starts all the same, on its own clock; the user is told why.
                card.setMessage(resolveFailedText, NotificationCard::warning);
                resized();
                repaint();
            }
        }
    }
    else if (form.getFocusSwitch().getToggleState())
    {
        choices.focus = std::make_pair(static_cast<float>(form.getFocusSize().getValue()),
                                       static_cast<float>(form.getOffFocusLevel().getValue()));
    }
    return Player::buildPlayerArguments(program, choices);
}

void MainContentComponent::openOrClosePlayer()
{
    if (playerStarted)
    {
        // If the player has exited by itself since the last tick, the click only returns; the
        // timer clears the flag.
        if (player.isRunning())
            stopPlayer();
        return;
    }
    auto& options = form.getOptions();
    if (!options.hasVideoFile() && !options.hasAudioFile())
    {
        card.setMessage(noFileText, NotificationCard::error);
        resized();
        repaint();
        return;
    }
    const auto arguments = playerArguments();
    if (player.isRunning())
        stopPlayer();
    playerStarted = player.start(arguments);
}

void MainContentComponent::stopPlayer()
{
    player.terminate();
    // Polls up to 100 times, 100 ms apart, so the caller waits about ten seconds at most. A
    // process that outlasts this keeps playerStarted true, and the button goes on reading "Close".
    for (int i = 0; i < 100 && player.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!player.isRunning())
        playerStarted = false;
    card.hideMessage();
}

void MainContentComponent::timerCallback()
{
    if (player.isRunning() && playerStarted)
    {
        openButton.setButtonText("Close");
    }
    else
    {
        playerStarted = false;
        openButton.setButtonText("Open");
    }
    // The media block's heartbeat has stopped while a player runs: its playback has failed.
    if (!playbackErrorShown && mediaClient != nullptr && playerStarted && mediaClient->checkAlive() == 5)
    {
        overlay.showError(playbackErrorText);
        // Shared with OmbraPlayerView, whose video check clears it; until then the overlay is not
        // raised again at each tick.
        playbackErrorShown = true;
        resized();
        repaint();
    }
}

void MainContentComponent::buttonClicked(juce::Button* button)
{
    if (button == &openButton)
        openOrClosePlayer();
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &card)
    {
        // The card gets its bounds only while visible, so showing it needs a new layout.
        resized();
        repaint();
    }
}

void MainContentComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    logo.setBounds(15, 20, w - 30, 20);
    if (overlay.isVisible())
        overlay.setBounds(0, 0, w, h);
    else if (card.isVisible())
        card.setBounds(15, h - 105, w - 30, 45);
    // At 360 by 530 the viewport ends at 455, the card spans 425 to 470, and the button begins at
    // 470.
    viewport.setBounds(0, 60, w, h - 135);
    openButton.setBounds(w / 2 - 30, h - 60, 60, 30);
    // The footer begins at 490 and was added later, so it would otherwise lie over the button's
    // last 10 pixels.
    openButton.toFront(false);
    footer.setBounds(15, h - 40, w - 30, 40);
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

} // namespace QLN
