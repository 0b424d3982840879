/*
 * Packs a listener orientation or a transport time into an OSC bundle of one message, built in a
 * stack buffer, and hands it to the OscSource, which sends it to the subscribers it has at that
 * moment.
 */
#include "network/osc/OscSend.h"

#include <osc/OscOutboundPacketStream.h>

namespace Video
{

OscSend::OscSend() : source("/qln/listener", kDefaultPort, nullptr) {}

OscSend::~OscSend() = default;

void OscSend::sendListenerOrientation(const QLN::QLQuat& orientation)
{
    char buffer[kPacketBytes];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginBundleImmediate << osc::BeginMessage("/qln/listener/unityquat") << orientation.x
           << orientation.y << orientation.z << orientation.w << osc::EndMessage << osc::EndBundle;
    source.send(packet);
}

void OscSend::sendTransportTime(const TransportTime& time)
{
    char buffer[kPacketBytes];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    // The casts fix the OSC argument types: a 64-bit count, then a 32-bit rate.
    packet << osc::BeginBundleImmediate << osc::BeginMessage("/qln/transport/seconds")
           << static_cast<osc::int64>(time.count) << static_cast<osc::int32>(time.countsPerSecond)
           << osc::EndMessage << osc::EndBundle;
    source.send(packet);
}

} // namespace Video
