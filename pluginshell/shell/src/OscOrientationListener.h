#pragma once

#include "network/osc/OscSubscriber.h"

#include <osc/OscPacketListener.h>

#include <functional>

/** The shell's OSC orientation input: subscribes to "/qln/listener" at the source (time-out 4000 ms,
    renewed every 2666 ms) and hands every message it receives to the shell. Deleting it ends the
    subscription and waits for its receive thread. */
class OscOrientationListener : public OscSubscriber, public osc::OscPacketListener
{
  public:
    using Handler = std::function<void(const osc::ReceivedMessage& message)>;

    OscOrientationListener(IpEndpointName endpoint, Handler handler);
    ~OscOrientationListener() override;

  protected:
    void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint) override;

  private:
    Handler handler;
};
