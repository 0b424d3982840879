#pragma once

#include "Clock.h"
#include "SeqLocked.h"

#include "network/osc/OscSubscriber.h"

#include <osc/OscPacketListener.h>

namespace Video
{

/** The DAW's transport time: subscribes to the control plug-in's OSC source "/qln/transport" (time-out
    4000 ms) and keeps the last "/qln/transport/seconds" (int64 count, int32 counts per second). Reads 0 s
    until the first message; keeps the last time when the messages stop. */
class OscClock final : public osc::OscPacketListener, public OscSubscriber, public Clock
{
  public:
    static constexpr int kTimeoutMs = 4000;

    /** The source at that endpoint. An endpoint that cannot be reached leaves the clock inert at 0 s. */
    explicit OscClock(const IpEndpointName& controlEndpoint);
    ~OscClock() override;

    /** Count and rate of one message (or of the message and the one before it, when a message carried
        only the count), never one half of two messages. */
    TransportTime getTime() const override { return time.load(); }

  protected:
    /** "/qln/transport/seconds": the count, then the rate; a missing or extra argument, or one of another
        type, is written to the host log, and what was read before it is kept. A rate that is not above 0
        is dropped (the count goes with the rate of before). Other addresses are ignored. */
    void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint) override;

  private:
    SeqLocked<TransportTime> time{TransportTime{0, 1}};
};

} // namespace Video
