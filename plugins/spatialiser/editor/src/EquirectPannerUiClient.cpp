/*
 * Shows one plugin instance's sources as pucks on an equirectangular view and keeps them in step
 * with that instance over a local connection. Incoming values are stored in atomics on the link's
 * thread, and the pucks are then updated by calls queued to the message thread. In the other
 * direction, a drag runs through beginPuckGesture(), puckMoved() and endPuckGesture(), which send
 * property changes. Two static pointers, shared by all clients, track the active client and the
 * selected puck.
 */
#include "editor/EquirectPannerUiClient.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "editor/SpatialiserViewModel.h"
#include "pluginshell/PluginShell.h"
#include "pluginshell/UIStatus.h"

namespace QLN
{
EquirectPannerUiClient* EquirectPannerUiClient::activeClient = nullptr;
PannerTracker* EquirectPannerUiClient::selectedPuck = nullptr;

namespace
{
// Each source owns three consecutive ids: azimuth, elevation, distance. Ids 5 to 25 therefore
// cover seven sources, and the elevation of source 2 is 5 + 1 + 3 * 2 = 12.
constexpr int firstSourceProperty = 5;
constexpr int lastSourceProperty = 25;
constexpr int inputTypeProperty = 26;
constexpr int registeredStatus = (int)UI::Status::Connected;
} // namespace

EquirectPannerUiClient::EquirectPannerUiClient(std::uint16_t instanceIndex)
    : EquirectPannerUiClient(instanceIndex, (std::uint16_t)PluginShell::get()->getUIServerPort())
{
}

EquirectPannerUiClient::EquirectPannerUiClient(std::uint16_t instanceIndex, std::uint16_t serverPort)
    : PannerUI(nullptr, false)
{
    connect(instanceIndex, serverPort);
    // The breakout player hands its mouse events to the client; the client takes none itself.
    setInterceptsMouseClicks(false, false);
    setWrapAround(true);
    // A default name, so index 0 shows as "Track 1". A name from the link is applied by a queued
    // call and replaces it later.
    trackName = "Track " + juce::String((int)instanceIndex + 1);
    for (auto* puck : pucks)
        puck->setAlpha(0.5f);
}

EquirectPannerUiClient::~EquirectPannerUiClient()
{
    // Closing the link first: no callback of its thread runs after this.
    uiClient.reset();
    callbacks = {};
    // The static pointers outlive this client, so they are cleared if they refer to it or to one
    // of its pucks.
    if (activeClient == this)
        activeClient = nullptr;
    if (selectedPuck != nullptr && pucks.contains(selectedPuck))
        selectedPuck = nullptr;
}

void EquirectPannerUiClient::connect(std::uint16_t instanceIndex, std::uint16_t serverPort)
{
    callbacks.onIndex = [](std::uint16_t) {};
    callbacks.onMessage = [this](UI::Message* m) { handleMessage(m); };
    callbacks.onString = [this](char* text) { setTrackName(text); };
    uiClient = std::make_unique<UI::Client>("127.0.0.1", serverPort, callbacks, UI::kSpatialiser,
                                            (int)instanceIndex);
    // Blocks the calling thread until the link is up, for 1000 sleeps of at least 1 ms, so about a
    // second or somewhat longer. Registration is requested afterwards even when the wait ran out.
    for (int i = 0; i < 1000 && uiClient->getStatus() != registeredStatus; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uiClient->registerInstance();
}

bool EquirectPannerUiClient::isConnected()
{
    return uiClient != nullptr && uiClient->getStatus() == registeredStatus;
}

std::uint16_t EquirectPannerUiClient::getIndex()
{
    // 0xFFFF stands for having no client object.
    return uiClient != nullptr ? uiClient->getIndex() : (std::uint16_t)0xFFFF;
}

Aed EquirectPannerUiClient::getSourcePosition(int source) const
{
    if (source < 0 || source >= maxSources)
        return {};
    const auto& p = sourcePositions[(size_t)source];
    return {p.azimuth.load(), p.elevation.load(), p.distance.load()};
}

void EquirectPannerUiClient::setPucksVisible(bool visible)
{
    // Remembered so that refreshPucks(), which runs after an input type change, does not bring
    // hidden pucks back.
    pucksHidden = !visible;
    for (auto* puck : pucks)
        puck->setVisible(visible);
    if (visible)
        updateVisiblePucks(inputType.load());
}

void EquirectPannerUiClient::refreshPucks()
{
    if (!pucksHidden)
        updateVisiblePucks(inputType.load());
}

void EquirectPannerUiClient::setActive(bool on)
{
    active = on;
    if (on && activeClient != this)
    {
        // The previous client is switched off through its own setActive(). With false that call
        // only clears its flag and dims its pucks, so it goes no deeper.
        if (activeClient != nullptr)
            activeClient->setActive(false);
        activeClient = this;
    }
    for (auto* puck : pucks)
        puck->setAlpha(active ? 1.0f : 0.5f);
}

juce::Point<float> EquirectPannerUiClient::aedToPoint(const Aed& aed)
{
    // In a 720 by 360 view, azimuth 90 and elevation 45 give x = 270 / 360 * 720 = 540 and y = 45
    // / 180 * 360 = 90. Elevation is negated because y grows downwards.
    const float x = (juce::jlimit(-180.0f, 180.0f, aed.azimuth) + 180.0f) / 360.0f * (float)getWidth();
    const float y = (juce::jlimit(-90.0f, 90.0f, -aed.elevation) + 90.0f) / 180.0f * (float)getHeight();
    return {x, y};
}

Aed EquirectPannerUiClient::pointToAed(juce::Point<float> p)
{
    // An empty view has no positions: its centre direction.
    const float u = getWidth() > 0 ? p.x / (float)getWidth() : 0.5f;
    const float v = getHeight() > 0 ? 1.0f - p.y / (float)getHeight() : 0.5f;
    // The inverse of aedToPoint(), limited to the view's edges: (540, 90) in a 720 by 360 view
    // gives 90 and 45 again. A point carries no distance, so that field is 0.
    return {juce::jlimit(0.0f, 1.0f, u) * 360.0f - 180.0f, juce::jlimit(0.0f, 1.0f, v) * 180.0f - 90.0f,
            0.0f};
}

juce::String EquirectPannerUiClient::formatPuckLabel(const Aed& aed)
{
    return juce::String(aed.azimuth) + ", " + juce::String(aed.elevation);
}

void EquirectPannerUiClient::sendProperty(int propertyId, double value)
{
    // While the link is down the moves are lost (the result is 19).
    if (uiClient != nullptr)
        uiClient->sendProperty((std::uint16_t)propertyId, value);
}

void EquirectPannerUiClient::puckMoved(PannerTracker& puck)
{
    const int k = puck.getIndex();
    if (k < 0 || k >= maxSources)
        return;
    const auto a = pointToAed(puck.getCentre());
    // The same mouse event reaches the client on several roads (the player, the puck, the desktop): a
    // position already sent in this gesture is not sent again.
    auto& last = lastSent[(size_t)k];
    if (last.has_value() && last->azimuth == a.azimuth && last->elevation == a.elevation)
        return;
    last = a;
    // Only the two angles are sent. The stored source position is not changed here;
    // handleMessage() updates it when a value comes in.
    sendProperty(firstSourceProperty + 3 * k, a.azimuth);
    sendProperty(firstSourceProperty + 1 + 3 * k, a.elevation);
}

void EquirectPannerUiClient::beginPuckGesture(PannerTracker& puck)
{
    setActive(true);
    // Selection is shared between clients, so the puck that loses it may belong to another one.
    if (selectedPuck != &puck)
    {
        if (selectedPuck != nullptr)
            selectedPuck->setSelected(false);
        puck.setSelected(true);
        selectedPuck = &puck;
    }
    const int k = puck.getIndex();
    if (k < 0 || k >= maxSources)
        return;
    // Gesture messages carry the affected property id as their value, one message for each angle.
    sendProperty(UI::kGestureBegin, firstSourceProperty + 3 * k);
    sendProperty(UI::kGestureBegin, firstSourceProperty + 1 + 3 * k);
}

void EquirectPannerUiClient::endPuckGesture(PannerTracker& puck)
{
    const int k = puck.getIndex();
    if (k < 0 || k >= maxSources)
        return;
    // Forgetting the last position lets the next gesture send the same one again.
    lastSent[(size_t)k].reset();
    sendProperty(UI::kGestureEnd, firstSourceProperty + 3 * k);
    sendProperty(UI::kGestureEnd, firstSourceProperty + 1 + 3 * k);
}

void EquirectPannerUiClient::placePuck(int source)
{
    if (source >= pucks.size())
        return;
    const auto p = aedToPoint(getSourcePosition(source));
    pucks[source]->setCentre((int)p.x, (int)p.y);
}

void EquirectPannerUiClient::resized()
{
    // Puck positions are in pixels, so a new size means recomputing each from its stored angles.
    for (int k = 0; k < pucks.size(); ++k)
        placePuck(k);
}

void EquirectPannerUiClient::handleMessage(const UI::Message* m)
{
    // Any local process may write to the server: a value that is not a number moves nothing.
    if (!std::isfinite(m->value))
        return;
    const float value = (float)m->value;
    const int p = m->propertyId;
    if (p >= firstSourceProperty && p <= lastSourceProperty)
    {
        // Id 12 gives k = 7 / 3 = 2 with remainder 1, the elevation of source 2.
        const int k = (p - firstSourceProperty) / 3;
        auto& position = sourcePositions[(size_t)k];
        switch ((p - firstSourceProperty) % 3)
        {
        case 0:
            position.azimuth = value;
            break;
        case 1:
            position.elevation = value;
            break;
        default:
            position.distance = value;
            break;
        }
        juce::MessageManager::callAsync(
            [client = self, k]
            {
                // The call runs later on the message thread, so the client is tested before use.
                // It reads the position at that time and shows the newest value.
                if (client != nullptr)
                    client->placePuck(k);
            });
    }
    else if (p == inputTypeProperty)
    {
        // Input types are small numbers; anything else shows no pucks.
        inputType = std::abs(m->value) < 1.0e6 ? (int)m->value : -1;
        juce::MessageManager::callAsync(
            [client = self]
            {
                if (client != nullptr)
                    client->refreshPucks();
            });
    }
}

// The text is copied into a String before the call is queued, so the queued call does not depend
// on the caller's buffer.
void EquirectPannerUiClient::setTrackName(const char* text)
{
    // The name belongs to the message thread: it is handed over with the call that applies it.
    juce::MessageManager::callAsync(
        [client = self, name = juce::String::fromUTF8(text)]
        {
            if (client == nullptr)
                return;
            client->trackName = name;
            for (auto* puck : client->pucks)
                puck->setName(name);
        });
}
} // namespace QLN
