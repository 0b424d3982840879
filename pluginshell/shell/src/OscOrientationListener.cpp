#include "OscOrientationListener.h"

#include "pluginshell/PluginShell.h"

OscOrientationListener::OscOrientationListener(IpEndpointName endpoint, QLN::PluginShell* shell_)
    : OscSubscriber(endpoint, "/qln/listener", 4000, this, false), shell(shell_)
{
    // Only now is the listener side complete: let the receive thread run.
    start();
}

OscOrientationListener::~OscOrientationListener()
{
    // Before this object starts coming apart, no message may be in flight any more.
    stop();
}

void OscOrientationListener::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName&)
{
    shell->processOscOrientation(message);
}
