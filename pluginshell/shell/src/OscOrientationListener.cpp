#include "OscOrientationListener.h"

#include <utility>

OscOrientationListener::OscOrientationListener(IpEndpointName endpoint, Handler handler_)
    : OscSubscriber(endpoint, "/qln/listener", 4000, this, false), handler(std::move(handler_))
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
    handler(message);
}
