#include "OscClock.h"

#include "HostLog.h"

#include <cstring>

namespace Video
{

OscClock::OscClock(const IpEndpointName& controlEndpoint)
    : OscSubscriber(controlEndpoint, "/qln/transport", kTimeoutMs, this, false)
{
    start();
}

OscClock::~OscClock()
{
    stop();
}

void OscClock::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName&)
{
    if (std::strcmp(message.AddressPattern(), "/qln/transport/seconds") != 0)
        return;
    TransportTime current = time.load();
    try
    {
        auto argument = message.ArgumentsBegin();
        const auto end = message.ArgumentsEnd();
        if (argument == end)
            throw osc::MissingArgumentException();
        current.count = argument->AsInt64();
        ++argument;
        // What was read before a missing or wrong rate is kept, with the rate of before.
        if (argument == end)
        {
            time.store(current);
            throw osc::MissingArgumentException();
        }
        std::int32_t rate = 0;
        try
        {
            rate = argument->AsInt32();
        }
        catch (...)
        {
            time.store(current);
            throw;
        }
        // A rate that is not above 0 would make the time infinite or not a number: it is dropped.
        if (rate > 0)
            current.countsPerSecond = rate;
        time.store(current);
        if (++argument != end)
            throw osc::ExcessArgumentException();
    }
    catch (const osc::Exception& e)
    {
        HostLog::error("Failed to get OSC message: ", e.what());
    }
}

} // namespace Video
