#pragma once

// The DAW's side of mode 2: a transport source on "/qln/transport" that sends "/qln/transport/seconds"
// (int64 position in samples, int32 sample rate) as a plain message at every tick of a 60 Hz timer, playing
// or not, the way the control plug-in publishes its transport.

#include "network/osc/OscSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace host
{

class TransportPublisher
{
  public:
    static constexpr std::int32_t kRate = 48000;

    TransportPublisher() : source("/qln/transport", 0, nullptr)
    {
        thread = std::thread(
            [this]
            {
                while (!stop.load())
                {
                    if (playing.load())
                        samples.fetch_add(kRate / 60);
                    if (publishing.load())
                        publish(samples.load(), rate.load());
                    std::this_thread::sleep_for(std::chrono::microseconds(16667));
                }
            });
    }
    ~TransportPublisher()
    {
        stop = true;
        thread.join();
    }

    std::uint16_t getPort() const { return source.getPort(); }
    void locate(double seconds) { samples.store(static_cast<std::int64_t>(seconds * kRate)); }
    void setPlaying(bool on) { playing.store(on); }
    /** Off: the timer sends nothing (a DAW that stopped publishing). */
    void setPublishing(bool on) { publishing.store(on); }
    double seconds() const { return static_cast<double>(samples.load()) / kRate; }

    /** One message with any arguments, beside the timer's (for the tests of malformed messages). */
    template <typename Build> void sendRaw(Build build)
    {
        char buffer[1024];
        osc::OutboundPacketStream packet(buffer, sizeof buffer);
        packet << osc::BeginMessage("/qln/transport/seconds");
        build(packet);
        packet << osc::EndMessage;
        source.send(packet);
    }

    std::atomic<std::int32_t> rate{kRate};

  private:
    void publish(std::int64_t position, std::int32_t sampleRate)
    {
        char buffer[256];
        osc::OutboundPacketStream packet(buffer, sizeof buffer);
        packet << osc::BeginMessage("/qln/transport/seconds") << static_cast<osc::int64>(position)
               << static_cast<osc::int32>(sampleRate) << osc::EndMessage;
        source.send(packet);
    }

    OscSource source;
    std::atomic<std::int64_t> samples{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> publishing{true};
    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace host
