/*
 * Connects a client object to a shell: construction registers it as a receiver, destruction takes
 * it off again, and in between whatever the shell passes to receive is packed into a Data and
 * moved on to the callback. Listener angles, the orientation source and the RMS positions are kept
 * in the shell, so a value set through one client is what another client of the same shell reads.
 * The shell pointer must stay valid for the client's whole life, since the destructor still uses
 * it.
 */
#include "pluginshell/PluginShellClient.h"

#include <ip/IpEndpointName.h>
#include <ip/NetworkingUtils.h>

#include <utility>

namespace QLN
{

PluginShellClient::PluginShellClient(PluginShell* shell_, Callback callback_)
    : shell(shell_), callback(std::move(callback_))
{
    // An empty callback, such as one built from nullptr, becomes a no-op, so coreUpdated can call
    // it without a test.
    if (!callback)
        callback = [](Data&&) {};
    // Registration comes last: from here on the shell may call receive, which needs the callback
    // in place.
    shell->registerClient(this);
}

PluginShellClient::~PluginShellClient()
{
    shell->unregisterClient(this);
}

CoreError PluginShellClient::initialise(float sampleRate, int bufferSize)
{
    return shell->initialise(sampleRate, bufferSize);
}

// The shell's registration entry points take the client handle; they live here, beside the handle, so that
// the shell itself knows its clients only as receivers.
void PluginShell::registerClient(PluginShellClient* client)
{
    registerReceiver(client);
}

void PluginShell::unregisterClient(PluginShellClient* client)
{
    unregisterReceiver(client);
}

void PluginShellClient::receive(std::shared_ptr<SharedData> sharedData, std::shared_ptr<Physics> physics,
                                std::shared_ptr<HeadlockData> headlockData, float sampleRate,
                                int maxBufferSize)
{
    coreUpdated(
        Data(std::move(sharedData), std::move(physics), std::move(headlockData), sampleRate, maxBufferSize));
}

void PluginShellClient::coreUpdated(Data&& data)
{
    callback(std::move(data));
}

float PluginShellClient::getListenerYaw()
{
    return shell->getListenerYaw();
}

float PluginShellClient::getListenerPitch()
{
    return shell->getListenerPitch();
}

float PluginShellClient::getListenerRoll()
{
    return shell->getListenerRoll();
}

void PluginShellClient::setListenerYaw(float degrees)
{
    shell->setListenerYaw(degrees);
}

void PluginShellClient::setListenerPitch(float degrees)
{
    shell->setListenerPitch(degrees);
}

QLQuat PluginShellClient::getListenerQuat()
{
    return shell->getListenerQuat();
}

void PluginShellClient::setListenerQuat(QLQuat quat)
{
    shell->setListenerQuat(quat);
}

void PluginShellClient::setListenToOsc(const char* host, std::uint16_t port)
{
    if (host == nullptr)
        return;
    // The type is set before subscribing because the shell ignores orientation messages while the
    // source is not Osc. A null host has already returned, leaving type and subscription as they
    // were.
    if (shell->orientationSourceType.load() != PluginShell::Osc)
        shell->orientationSourceType.store(PluginShell::Osc);
    // The host may be a name or a dotted address; looking up a name can block the calling thread.
    const IpEndpointName endpoint(GetHostByName(host), port);
    shell->subscribeOrientation(endpoint);
}

void PluginShellClient::setOrientationSourceType(PluginShell::OrientationSourceType type)
{
    // Setting the current type again does nothing, so an existing subscription survives it.
    if (shell->orientationSourceType.load() == type)
        return;
    shell->orientationSourceType.store(type);
    // Leaving Osc ends the subscription, but switching to Osc starts none: that takes
    // setListenToOsc or subscribeOrientation.
    if (type != PluginShell::Osc)
        shell->unsubscribeOrientation();
}

PluginShell::OrientationSourceType PluginShellClient::getOrientationSourceType()
{
    return static_cast<PluginShell::OrientationSourceType>(shell->orientationSourceType.load());
}

void PluginShellClient::subscribeOrientation(IpEndpointName endpoint)
{
    shell->subscribeOrientation(endpoint);
}

void PluginShellClient::unsubscribeOrientation()
{
    shell->unsubscribeOrientation();
}

int PluginShellClient::getSpatRMSArraySize()
{
    return PluginShell::kNumRmsPositions;
}

float PluginShellClient::getRMS(int)
{
    return 0.0f;
}

void PluginShellClient::setRMS(int, float) {}

Aed PluginShellClient::getRMSPos(int index)
{
    Aed position;
    // An index outside 0 to kNumRmsPositions - 1 yields a default-constructed Aed.
    if (index < 0 || index >= PluginShell::kNumRmsPositions)
        return position;
    const auto& stored = shell->rmsPositions[static_cast<std::size_t>(index)];
    position.azimuth = stored[0].load();
    position.elevation = stored[1].load();
    position.distance = stored[2].load();
    return position;
}

void PluginShellClient::setRMSPosition(int index, Aed position)
{
    if (index < 0 || index >= PluginShell::kNumRmsPositions)
        return;
    auto& stored = shell->rmsPositions[static_cast<std::size_t>(index)];
    // The order azimuth, elevation, distance must match the one getRMSPos reads.
    stored[0].store(position.azimuth);
    stored[1].store(position.elevation);
    stored[2].store(position.distance);
}

} // namespace QLN
