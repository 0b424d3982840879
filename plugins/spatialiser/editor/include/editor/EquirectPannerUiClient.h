#pragma once

// The source pucks of one spatialiser instance on the breakout player's flat ("Global Equirect") view. It
// has no processor: it is a second native link to the UI server for that instance, learns the positions,
// the input type and the track name from the server, and sends the user's moves and gestures back as
// property records, which the server hands to the instance's processor.
//
// The link's loop thread only stores values (atomics) and posts the changes of components to the message
// thread; every component change, and everything else here, runs on the message thread. The breakout
// player owns the clients and makes their pucks its own children.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "editor/PannerUI.h"
#include "plugincommon/Client.h"

namespace QLN
{
class EquirectPannerUiClient : public PannerUI
{
  public:
    // Connects to the process's UI server for the spatialiser instance `instanceIndex`, waiting up to
    // about a second for it, and registers as a listener of that instance's values.
    explicit EquirectPannerUiClient(std::uint16_t instanceIndex);
    // The same with the server's port given.
    EquirectPannerUiClient(std::uint16_t instanceIndex, std::uint16_t serverPort);
    ~EquirectPannerUiClient() override;

    // The link is registered (status 5).
    bool isConnected();
    // The instance's index, or 0xFFFF without a link.
    std::uint16_t getIndex();
    juce::String getTrackName() const { return trackName; }

    void setPucksVisible(bool visible);
    void refreshPucks();
    // Only one client of the process is active: its pucks are opaque, the others' half transparent.
    void setActive(bool on);
    bool isActive() const { return active; }
    static EquirectPannerUiClient* getActiveClient() { return activeClient; }
    static PannerTracker* getSelectedPuck() { return selectedPuck; }

    // The last values the server sent: source k's azimuth, elevation and distance; the input type.
    Aed getSourcePosition(int source) const;
    int getInputType() const { return inputType.load(); }

    juce::Point<float> aedToPoint(const Aed& aed) override;
    Aed pointToAed(juce::Point<float> p) override;
    bool controlsAzimuth() override { return true; }
    bool controlsElevation() override { return true; }
    bool controlsDistance() override { return false; }
    juce::String formatPuckLabel(const Aed& aed) override;
    void puckMoved(PannerTracker& puck) override;
    void beginPuckGesture(PannerTracker& puck) override;
    void endPuckGesture(PannerTracker& puck) override;
    void resized() override;

  private:
    struct Position
    {
        std::atomic<float> azimuth{0.0f}, elevation{0.0f}, distance{1.0f};
    };

    void connect(std::uint16_t instanceIndex, std::uint16_t serverPort);
    void handleMessage(const UI::Message* message);
    void setTrackName(const char* text);
    void placePuck(int source);
    void sendProperty(int propertyId, double value);

    // The posts of the link's thread reach the client only while it exists.
    const juce::Component::SafePointer<EquirectPannerUiClient> self{this};
    std::array<Position, 7> sourcePositions;
    std::unique_ptr<UI::IClient> uiClient;
    UI::Client::Callbacks callbacks;
    std::atomic<int> inputType{0};
    bool pucksHidden = false;
    juce::String trackName{"track name"};
    bool active = false;
    // The last position each puck sent in its gesture; message thread.
    std::array<std::optional<Aed>, 7> lastSent;

    static EquirectPannerUiClient* activeClient;
    static PannerTracker* selectedPuck;
};
} // namespace QLN
