/*
 * Exercises the control plug-in in process, without a browser: parameters, monitoring, transport,
 * orientation, room, saved state and the one-instance rule. Most tests build a Control, which owns
 * the plug-in, records what it would send to its page and stands in for the host by calling
 * prepare, process and timerCallback directly. Audio is compared sample for sample with the engine
 * driven by DirectMonitor, and transport is read back from a UDP socket. The plug-in, the shell
 * and the page values are linked through timerCallback, so a test sets its inputs, ticks, then
 * reads. Since one live control plug-in is allowed per process, two Controls must not overlap in
 * time.
 */
#include "ControlPlugin.h"
#include "TestSignals.h"
#include "network/osc/OscSend.h"
#include "plugincommon/Noop.h"
#include "pluginshell/UIStatus.h"
#include "renderer/AmbiAnalysis.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UdpPeer.h"
#include "testsupport/UnreachableUiServer.h"
#include "ui/look/Logos.h"

#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// The replacement allocation functions below pair malloc and free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Allocations made by the test thread while `counting` is set (processBlock must make none).
namespace
{
// Per thread, so that allocations made meanwhile by other threads, such as those serving the
// network, do not disturb the count.
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

// Replaces the global allocator for the whole test program, counting only while the flag is set on
// the calling thread. A size of zero asks malloc for one byte, because malloc(0) may return null
// and that would be taken here for a lack of memory.
void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Forwarding to the single-object form means an array allocation is counted once, by the same
    // test of the flag.
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

using namespace std::chrono_literals;
using QLN::Audio::ControlPlugin;

struct FakePlayHead : juce::AudioPlayHead
{
    PositionInfo info;
    // Hands out a copy of info as it is now, so a test moves the transport by editing info between
    // ticks.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// A live control plug-in on a bus of `channels` channels, prepared at 48 kHz.
struct Control
{
    // Declared first, so JUCE is initialised before the plug-in is created and shut down after it
    // is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> owner{createPluginFilter()};
    // The cast to a reference throws std::bad_cast if the factory returned the placeholder, which
    // it does while another control plug-in lives. A test that needs two plug-ins in turn must
    // therefore end the scope of the first.
    ControlPlugin& plugin = dynamic_cast<ControlPlugin&>(*owner);
    std::vector<std::pair<int, double>> sentToUi;
    FakePlayHead playHead;

    explicit Control(int channels = 16, int block = 512)
    {
        // The UI server answers the registration with the instance's values; they are let in first.
        if (plugin.getUiBinding()->getStatus() == 5)
            for (int i = 0; i < 2000 && plugin.getUiBinding()->getReceivedCount() < 21; ++i)
                std::this_thread::sleep_for(1ms);
        // Installed after the wait, so the server's opening values stay out of the record, and
        // before prepare, so what preparing sends is caught: the nine-channel case looks for the
        // pair 24, 0.0 right after construction.
        plugin.uiSender = [this](int id, double value) { sentToUi.emplace_back(id, value); };
        // Zero channels leaves the plug-in unprepared, for tests that look at its defaults or time
        // its construction alone.
        if (channels > 0)
            prepare(channels, block);
    }

    // Sets the layout before preparing, since prepareToPlay works from the channel counts then in
    // force. Input and output get the same set because the plug-in accepts no unequal pair.
    void prepare(int channels, int block)
    {
        const auto set = juce::AudioChannelSet::discreteChannels(channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        plugin.setBusesLayout(layout);
        plugin.prepareToPlay(48000.0, block);
    }

    void process(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        plugin.processBlock(buffer, midi);
    }
};

// Compares with exact equality, so a difference in the last bit counts. The ASSERT leaves this
// helper at the first mismatch, which keeps the output to one line, but the calling test carries
// on.
void expectBitIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "channel " << c << " sample " << i;
}

TEST(ControlPluginTest, IdentityParametersAndLayouts)
{
    Control c(0);
    EXPECT_EQ(c.plugin.getName(), "Ombra Control (ambiX)");
    EXPECT_EQ(c.plugin.getProgramName(0), "Default");
    EXPECT_EQ(c.plugin.getTotalNumInputChannels(), 16);
    EXPECT_EQ(c.plugin.getTotalNumOutputChannels(), 16);

    // Rows stand in the order of the plug-in's parameter list, since the loop pairs them by index.
    // Inserting a parameter in the middle shifts the rows after it, and with them the indices that
    // a host sees.
    const struct
    {
        const char* name;
        const char* label;
        double minValue, maxValue, defaultValue;
        bool automatable;
    } expected[] = {
        {"Room Height", " m", 1, 80, 12, true},
        {"Room Length", " m", 1, 80, 20, true},
        {"Room Width", " m", 1, 80, 18, true},
        {"Room Amp", " dB", -96, 6, 0, true},
        {"Room HF", "", 0, 1, 0.8, true},
        {"Listener Roll", "\xc2\xb0", -180, 180, 0, true},
        {"Listener Pitch", "\xc2\xb0", -180, 180, 0, true},
        {"Listener Yaw", "\xc2\xb0", -180, 180, 0, true},
        {"Focus Level", " dB", -24, 0, 0, false},
    };
    const auto& parameters = c.plugin.getParameters();
    ASSERT_EQ(parameters.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* p = dynamic_cast<QLN::AudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        const auto info = p->getInfo();
        EXPECT_EQ(p->getName(100), expected[i].name);
        // The label is decoded as UTF-8 because the degree sign takes two bytes; a plain char
        // pointer would not be read that way.
        EXPECT_EQ(info.label, juce::String::fromUTF8(expected[i].label)) << expected[i].name;
        EXPECT_EQ(info.minValue, expected[i].minValue) << expected[i].name;
        EXPECT_EQ(info.maxValue, expected[i].maxValue) << expected[i].name;
        EXPECT_NEAR(p->getDenormalisedValue(), expected[i].defaultValue, 1e-5) << expected[i].name;
        EXPECT_EQ(p->isAutomatable(), expected[i].automatable) << expected[i].name;
    }
    EXPECT_TRUE(c.plugin.followHead->getBoolValue());
    EXPECT_TRUE(c.plugin.sendTimecode->getBoolValue());
    EXPECT_TRUE(c.plugin.rpyFromVideo->getBoolValue());
    EXPECT_TRUE(c.plugin.decodeBinaural->getBoolValue());
    EXPECT_FALSE(c.plugin.mixFocus->getBoolValue());
    EXPECT_EQ(c.plugin.focusSize->getDenormalisedValue(), 90.0);
    EXPECT_EQ(c.plugin.getRendererOrder(), 2);

    // Nine and sixteen channels are accepted, and only with equal input and output. 9/16 fails
    // though both counts are good by themselves, and 4 and 25 fail though they too are squares, as
    // ambisonic channel counts are.
    const struct
    {
        int in, out;
        bool supported;
    } layouts[] = {{9, 9, true},  {16, 16, true}, {9, 16, false}, {16, 9, false},
                   {2, 2, false}, {4, 4, false},  {25, 25, false}};
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::discreteChannels(l.in));
        layout.outputBuses.add(juce::AudioChannelSet::discreteChannels(l.out));
        EXPECT_EQ(c.plugin.checkBusesLayoutSupported(layout), l.supported) << l.in << "/" << l.out;
    }
}

// The engine's transformation and binaural renderer driven directly, as the monitor drives them.
struct DirectMonitor
{
    std::unique_ptr<QLN::AmbiTransformation> transformation;
    std::unique_ptr<QLN::AmbiBinauralRenderer> renderer;
    QLN::AudioBuffer<float> ambi{512, 16};
    QLN::AudioBuffer<float> binaural{512, 2};

    DirectMonitor(QLN::AmbisonicsFormat format, int channels, QLN::AmbisonicsFormat rendered, int maxBlock)
        : ambi(maxBlock, channels), binaural(maxBlock, 2)
    {
        QLN::CoreError err = QLN::CoreError::NoError;
        transformation = QLN::CreateAmbiTransformationUPtr(err, format, format, 48000.0f, maxBlock);
        renderer = QLN::CreateAmbiBinauralRendererUptr(err, 48000.0f, maxBlock, rendered);
    }

    void process(juce::AudioBuffer<float>& block, const QLN::QLQuat& listener, int channels)
    {
        const int n = block.getNumSamples();
        // Negating w alone gives the inverse rotation, because a quaternion and its negative
        // describe the same turn: (x, y, z, -w) equals -(-x, -y, -z, w). The sound field has to
        // turn against the head for sources to stay where they are.
        transformation->setRotation(QLN::QLQuat{listener.x, listener.y, listener.z, -listener.w}, true);
        transformation->setFocusShape(0, 0, 0, 0, true);
        ambi.clear();
        const QLN::AudioBuffer<float> input(block.getArrayOfWritePointers(), channels, n);
        transformation->process(ambi, input, n);
        renderer->process(ambi, binaural, n);
        block.copyFrom(0, 0, binaural.channels[0], n);
        block.copyFrom(1, 0, binaural.channels[1], n);
        // The plug-in silences the channels after the binaural pair, and the comparison covers the
        // full channel count, so the reference must silence them too.
        for (int ch = 2; ch < block.getNumChannels(); ++ch)
            block.clear(ch, 0, n);
    }
};

TEST(ControlPluginTest, TheMonitorEqualsTheEngineDrivenDirectlyForEachOrder)
{
    // The page's value is one below what getRendererOrder returns: 0 selects second order and 1
    // third. The last row asks for 1 on nine channels and still expects second order, since nine
    // channels carry no more than that.
    const struct
    {
        int channels;
        int rendererOrder; // set from the UI before processing
        QLN::AmbisonicsFormat format, rendered;
    } cases[] = {
        {16, 1, QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixThirdOrder},
        {16, 0, QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixSecondOrder},
        {9, 1, QLN::AmbisonicsFormat::AmbixSecondOrder, QLN::AmbisonicsFormat::AmbixSecondOrder},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.channels);
        Control c(k.channels);
        if (k.channels == 9)
        {
            EXPECT_EQ(c.plugin.getRendererOrder(), 1);
            EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(), std::make_pair(24, 0.0)),
                      c.sentToUi.end());
        }
        // Chosen before the first block, so the four blocks compared below come from one renderer
        // and no change of order falls among them.
        c.plugin.setRendererOrderFromUi(k.rendererOrder);
        c.plugin.setRendererOrderFromUi(7); // not an order: ignored
        // The listener turned by the plug-in's own parameters.
        c.plugin.rpyFromVideo->setBoolValue(false);
        c.plugin.hostParameters[ControlPlugin::ListenerYaw]->setDenormalisedValue(30.0f, false);
        c.plugin.hostParameters[ControlPlugin::ListenerPitch]->setDenormalisedValue(-12.0f, false);
        // The tick turns the parameters into the listener's quaternion. Without it the value read
        // on the next line, and the rotation used in processing, would not yet hold the 30 and -12
        // degrees.
        c.plugin.timerCallback();
        const QLN::QLQuat listener = c.plugin.getListenerQuat();

        DirectMonitor direct(k.format, k.channels, k.rendered, QLN::PluginShell::get()->getMaxBufferSize());
        // Several blocks in a row also compare what the engine carries from one block to the next.
        // Each seed is used twice because both sides work in place and need their own copy of the
        // same noise.
        for (unsigned block = 0; block < 4; ++block)
        {
            auto ours = noise(k.channels, 512, block);
            auto theirs = noise(k.channels, 512, block);
            c.process(ours);
            direct.process(theirs, listener, k.channels);
            expectBitIdentical(ours, theirs, k.channels);
        }
    }
}

TEST(ControlPluginTest, DecodeBinauralOffPassesTheInputBitForBitAndProcessBlockAllocatesNothing)
{
    Control c(16);
    auto block = noise(16, 512, 1);
    // Set after the noise is made, so that buffer is not counted. The span includes the first
    // block, where set-up left until late would show, and the MidiBuffer made in Control::process,
    // which has to stay empty so that it allocates nothing.
    counting = true;
    c.process(block); // decoding, first block
    c.process(block);
    counting = false;
    EXPECT_EQ(allocations, 0);

    c.plugin.decodeBinaural->setBoolValue(false);
    // Seed 2 is the first block after the switch and seed 3 the next, so the output must be exact
    // at once, with no fade out of the decoded sound.
    for (unsigned seed : {2u, 3u})
    {
        auto in = noise(16, 512, seed);
        const auto copy = noise(16, 512, seed);
        c.process(in);
        expectBitIdentical(in, copy, 16);
    }
}

// With the UI server out of reach the host's thread is not held for it, and the instance still monitors.
TEST(ControlPluginTest, WithTheUiServerUnreachableTheInstanceIsBuiltAtOnceAndStillProcesses)
{
    if (!QLN::UiTest::makeUiServerUnreachable())
        GTEST_SKIP() << "needs a network namespace of its own (root with CAP_SYS_ADMIN)";
    // The clock covers construction alone: with zero channels nothing is prepared, and Control's
    // wait for page values is entered only at a status of 5.
    const auto start = std::chrono::steady_clock::now();
    Control c(0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.plugin.getUiBinding()->getStatus() != static_cast<int>(QLN::UI::Status::ConnectFailed))
        GTEST_SKIP() << "a UI link was made in this process before the test";
    // A bound well under the two seconds and more it took before, not a measure of speed.
    EXPECT_LT(seconds, 1.5);
    // 0xFFFF is the index of an instance that has no place at the UI server.
    EXPECT_EQ(c.plugin.getUiInstanceIndex(), 0xFFFF);

    c.prepare(16, 512);
    auto decoded = noise(16, 512, 1);
    c.process(decoded);
    // The buffer is processed in place, so this second block decodes the output of the first: two
    // binaural channels and silence in the rest.
    c.process(decoded);
    float loudest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        loudest = std::max(loudest, decoded.getMagnitude(ch, 0, 512));
    EXPECT_GT(loudest, 0.0f) << "the binaural pair carries the input";

    c.plugin.decodeBinaural->setBoolValue(false);
    auto in = noise(16, 512, 2);
    const auto copy = noise(16, 512, 2);
    c.process(in);
    expectBitIdentical(in, copy, 16);
}

TEST(ControlPluginTest, ABlockLargerThanWhatThePlugInPreparedForPassesUntilItPreparesAgain)
{
    Control c(16, 512);
    // Another plug-in in the process raises the shell's buffer size to 8192.
    QLN::PluginShellClient other(QLN::PluginShell::get(), nullptr);
    other.initialise(48000.0f, 8192);

    auto big = noise(16, 8192, 4);
    const auto copy = noise(16, 8192, 4);
    c.process(big);
    // Sixteen identical channels mean that the block was neither decoded nor cut to the 512
    // samples prepared for: the plug-in steps aside for the whole block.
    expectBitIdentical(big, copy, 16);

    // The same channels and rate, but the shell's buffer grew with the block: the objects are rebuilt.
    c.plugin.prepareToPlay(48000.0, 8192);
    c.process(big);
    // Silence after the second channel tells a decoded block from one passed through, in which
    // these channels would still hold noise.
    for (int ch = 2; ch < 16; ++ch)
        EXPECT_EQ(big.getMagnitude(ch, 0, 8192), 0.0f);
    EXPECT_GT(big.getMagnitude(0, 0, 8192), 0.0f);
}

// One transport message as the source sends it.
struct TransportMessage
{
    std::string address;
    std::string tags;
    std::int64_t position = 0;
    std::int32_t rate = 0;
    bool bundle = false;
};

std::optional<TransportMessage> receiveTransport(const UdpPeer& peer,
                                                 std::chrono::milliseconds timeout = 1000ms)
{
    auto d = peer.receive(timeout);
    // An empty result means that nothing came in time, which tests use both as a failure and as
    // the proof that no message was sent.
    if (!d)
        return std::nullopt;
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(d->bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(d->bytes.size()));
    TransportMessage m;
    m.bundle = packet.IsBundle();
    if (m.bundle)
        return m;
    osc::ReceivedMessage message(packet);
    m.address = message.AddressPattern();
    m.tags = message.TypeTags();
    // Extraction takes a reference to the library's own integer types, so the values are read into
    // locals of those types and then copied. A message with other argument types makes the
    // extraction throw.
    osc::int64 position = 0;
    osc::int32 rate = 0;
    message.ArgumentStream() >> position >> rate;
    m.position = position;
    m.rate = rate;
    return m;
}

// Asks for transport messages for timeoutMs milliseconds, to be sent to replyPort. That port is an
// int rather than 16 bits wide so that a test can also send a number which is no port.
void subscribe(const UdpPeer& peer, std::uint16_t port, int timeoutMs, int replyPort)
{
    OscMessage request("/qln/transport/subscribe");
    request << static_cast<osc::int32>(timeoutMs) << static_cast<osc::int32>(replyPort);
    peer.sendTo(port, request.done());
}

TEST(ControlPluginTest, TheTransportGoesToTheShellAndToSubscribersWithTheFrameOffset)
{
    Control c(16);
    c.plugin.setPlayHead(&c.playHead);
    UdpPeer peer;
    subscribe(peer, c.plugin.getTransportPort(), 4000, peer.getPort());
    // UDP gives no acknowledgement, so the plug-in is given a moment to take in the subscription
    // before the first tick.
    std::this_thread::sleep_for(50ms);

    // Each row gives the rate type, the fps expected for it, an offset in frames and the host's
    // position. Twelve frames at 24 fps are half a second or 24000 samples, so a position of 0
    // becomes -24000: negative positions are legitimate. The two 29.97 rows are neighbours on
    // purpose of the check below, as the second leaves the rate unchanged. An unknown rate counts
    // as 25 fps.
    const struct
    {
        juce::AudioPlayHead::FrameRateType type;
        float fps;
        double offsetFrames;
        std::int64_t timeInSamples;
    } cases[] = {
        {juce::AudioPlayHead::fps25, 25.0f, 25.0, 480000}, // 1 s of offset: 48000 samples
        {juce::AudioPlayHead::fps2997drop, 29.97003f, 30.0, 96000},
        {juce::AudioPlayHead::fps2997, 29.97003f, 30.0, 96000},
        {juce::AudioPlayHead::fps23976, 23.976f, 0.0, 100},
        {juce::AudioPlayHead::fps24, 24.0f, 12.0, 0},
        {juce::AudioPlayHead::fps30drop, 30.0f, 3.0, 5000},
        {juce::AudioPlayHead::fps60, 60.0f, 60.0, 48000},
        {juce::AudioPlayHead::fps60drop, 59.94f, 1.0, 48000},
        {juce::AudioPlayHead::fpsUnknown, 25.0f, 5.0, 9600},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.fps);
        c.plugin.frameOffset = k.offsetFrames;
        c.playHead.info.setTimeInSamples(k.timeInSamples);
        c.playHead.info.setFrameRate(juce::AudioPlayHead::FrameRate(k.type));
        c.sentToUi.clear();
        const float before = c.plugin.getFrameRate();
        // Empties the socket of earlier messages, so the one read below comes from this tick.
        peer.drain();
        c.plugin.timerCallback();

        EXPECT_EQ(c.plugin.getFrameRate(), k.fps);
        const float offsetSeconds = static_cast<float>(k.offsetFrames) / k.fps;
        // Repeats the plug-in's arithmetic in float, in the same order, because the result is
        // compared exactly. The cast drops the fraction: one frame at 59.94 fps is about 800.8
        // samples and counts as 800, so 48000 becomes 47200.
        const std::int64_t expectedPosition =
            k.timeInSamples - static_cast<std::int64_t>(offsetSeconds * 48000.0f);
        EXPECT_EQ(QLN::PluginShell::get()->getFrameOffset(), offsetSeconds);
        const auto time = QLN::PluginShell::get()->getPlaybackTime();
        EXPECT_EQ(time.position.load(), expectedPosition);
        EXPECT_EQ(time.sampleRate.load(), 48000);

        const auto m = receiveTransport(peer);
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->bundle);
        EXPECT_EQ(m->address, "/qln/transport/seconds");
        EXPECT_EQ(m->tags, "hi");
        EXPECT_EQ(m->position, expectedPosition);
        EXPECT_EQ(m->rate, 48000);
        // The page is told the rate (25) and the offset (21) when the rate changes and hears
        // nothing otherwise; a tick at an unchanged rate must leave the record empty.
        if (before != k.fps)
        {
            EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(),
                                std::make_pair(25, static_cast<double>(k.fps))),
                      c.sentToUi.end());
            EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(), std::make_pair(21, k.offsetFrames)),
                      c.sentToUi.end());
        }
        else
        {
            EXPECT_TRUE(c.sentToUi.empty());
        }
    }
    EXPECT_NEAR(25.0 / 29.97003, 25.0f / 29.97003f, 1e-6);

    // Send Timecode off: nothing goes out.
    c.plugin.sendTimecode->setBoolValue(false);
    peer.drain();
    c.plugin.timerCallback();
    EXPECT_FALSE(peer.receive(100ms));

    // A hostile subscription (reply port out of range) gets nothing either.
    c.plugin.sendTimecode->setBoolValue(true);
    UdpPeer hostile;
    // 70000 does not fit in a 16-bit port; cut down to 16 bits it would become 4464, a port nobody
    // asked for. The time-out of 2000000000 ms is about 23 days.
    subscribe(hostile, c.plugin.getTransportPort(), 2000000000, 70000);
    std::this_thread::sleep_for(50ms);
    c.plugin.timerCallback();
    // The first peer's message shows that this tick did publish, so the silence at the other one
    // comes from its refused request.
    EXPECT_TRUE(peer.receive(500ms));
    EXPECT_FALSE(hostile.receive(100ms));
}

// A session saved with Send Timecode off and reopened at 30 fps: the page is told the session's frame rate
// (and the frame offset in frames that goes with it), though no time is sent.
TEST(ControlPluginTest, ThePageLearnsTheFrameRateWithSendTimecodeOff)
{
    // Outlives the inner scope, which ends so that the first plug-in is gone before the second is
    // created.
    juce::MemoryBlock state;
    {
        Control saved(16);
        saved.plugin.sendTimecode->setBoolValue(false);
        saved.plugin.getStateInformation(state);
    }
    Control c(16);
    c.plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_FALSE(c.plugin.sendTimecode->getBoolValue());
    c.plugin.setPlayHead(&c.playHead);
    c.plugin.frameOffset = 15.0;
    c.playHead.info.setTimeInSamples(48000);
    c.playHead.info.setFrameRate(juce::AudioPlayHead::FrameRate(juce::AudioPlayHead::fps30));
    UdpPeer peer;
    subscribe(peer, c.plugin.getTransportPort(), 4000, peer.getPort());
    std::this_thread::sleep_for(50ms);
    // Restoring a state sends values to the page by itself, the frame offset among them. Clearing
    // here leaves only what the tick sends.
    c.sentToUi.clear();
    c.plugin.timerCallback();

    EXPECT_EQ(c.plugin.getFrameRate(), 30.0f);
    EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(), std::make_pair(25, 30.0)), c.sentToUi.end());
    EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(), std::make_pair(21, 15.0)), c.sentToUi.end());
    EXPECT_FALSE(peer.receive(100ms)) << "no time is sent";

    // The next tick at the same rate sends nothing again.
    c.sentToUi.clear();
    c.plugin.timerCallback();
    EXPECT_TRUE(c.sentToUi.empty());
}

TEST(ControlPluginTest, TransportMessagesStopAboutFourSecondsAfterTheLastSubscription)
{
    using Clock = std::chrono::steady_clock;
    Control c(16);
    c.plugin.setPlayHead(&c.playHead);
    c.playHead.info.setTimeInSamples(48000);
    UdpPeer peer;

    // The plug-in's 60 Hz timer, driven here: each tick sends one message to every live subscriber.
    int received = 0;
    Clock::time_point lastReceived{};
    // Runs one timer tick, then reads until the socket is empty, noting when the last message
    // came. The sleep of 16 ms brings the pace near 60 ticks a second.
    const auto tick = [&]
    {
        c.plugin.timerCallback();
        while (const auto m = receiveTransport(peer, 0ms))
            if (m->address == "/qln/transport/seconds")
            {
                ++received;
                lastReceived = Clock::now();
            }
        std::this_thread::sleep_for(16ms);
    };

    // A subscription of 4 s, renewed after 1 s (a subscriber renews before its time-out passes).
    subscribe(peer, c.plugin.getTransportPort(), 4000, peer.getPort());
    for (const auto renewAt = Clock::now() + 1s; Clock::now() < renewAt;)
        tick();
    EXPECT_GT(received, 0) << "nothing arrived while subscribed";
    const auto renewed = Clock::now();
    subscribe(peer, c.plugin.getTransportPort(), 4000, peer.getPort());
    // Ticks go on until nothing has arrived for a second (or for far too long).
    while (Clock::now() - renewed < 8s &&
           !(Clock::now() - renewed > 3500ms && Clock::now() - lastReceived > 1s))
        tick();

    const double stoppedAfter = std::chrono::duration<double>(lastReceived - renewed).count();
    // The first subscription alone would lapse 4 s after it was made, about 3 s after the renewal,
    // so messages beyond 3.5 s can only come from the renewed one.
    EXPECT_GT(stoppedAfter, 3.5) << "the renewal did not keep the subscription";
    // The bound lies below the loop's 8 s limit: if messages did not stop, the last one would be
    // close to 8 s and fail here.
    EXPECT_LT(stoppedAfter, 7.0) << "messages went on after the subscription lapsed";
    EXPECT_GE(Clock::now() - lastReceived, 1s);
}

TEST(ControlPluginTest, TheOrientationGoesFromTheParametersToTheShellAndFromTheShellToTheParameters)
{
    Control c(16);
    QLN::PluginShellClient shell(QLN::PluginShell::get(), nullptr);

    // GET FROM VIDEO off: the parameters drive the shell. Pitch 10 degrees is -10 degrees about x.
    c.plugin.rpyFromVideo->setBoolValue(false);
    c.plugin.hostParameters[ControlPlugin::ListenerPitch]->setDenormalisedValue(10.0f, false);
    c.plugin.timerCallback();
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::ControlPlugin);
    const QLN::QLQuat q = shell.getListenerQuat();
    // A turn of 10 degrees has a half angle of 5 degrees: x is -sin 5 = -0.0871557 and w is cos 5
    // = 0.9961947.
    EXPECT_NEAR(q.x, -0.0871557f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    EXPECT_NEAR(q.z, 0.0f, 1e-7f);
    EXPECT_NEAR(q.w, 0.9961947f, 1e-6f);
    EXPECT_EQ(c.plugin.getListenerQuat().x, q.x);

    // GET FROM VIDEO on: the shell's orientation (here from the video view) moves the parameters.
    c.plugin.rpyFromVideo->setBoolValue(true);
    shell.setOrientationSourceType(QLN::PluginShell::VideoView);
    shell.setListenerYaw(40.0f);
    shell.setListenerPitch(-20.0f);
    c.plugin.timerCallback();
    // The tick must leave the source as the video view; claiming it for the plug-in would make the
    // parameters drive the shell again.
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::VideoView);
    EXPECT_NEAR(c.plugin.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue(),
                shell.getListenerYaw(), 1e-3);
    EXPECT_NEAR(c.plugin.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue(), 40.0, 1e-3);
    EXPECT_NEAR(c.plugin.hostParameters[ControlPlugin::ListenerPitch]->getDenormalisedValue(), -20.0, 1e-3);
    EXPECT_EQ(c.plugin.getListenerQuat().w, shell.getListenerQuat().w);

    // From an OSC orientation source: the quaternion it sends reaches the listener and the parameters.
    Video::OscSend sender;
    shell.setListenToOsc("127.0.0.1", sender.getPort());
    const QLN::QLQuat yaw10 = QLN::QLQuat::fromEuler(0.0f, 10.0f * static_cast<float>(M_PI) / 180.0f, 0.0f);
    // One message could be sent before the shell is listening, so the orientation is repeated
    // every 10 ms for up to about two seconds, until it shows in the shell.
    for (int i = 0; i < 200 && std::abs(shell.getListenerQuat().y - yaw10.y) > 1e-6f; ++i)
    {
        sender.sendListenerOrientation(yaw10);
        std::this_thread::sleep_for(10ms);
    }
    c.plugin.timerCallback();
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::Osc);
    EXPECT_NEAR(c.plugin.getListenerQuat().y, yaw10.y, 1e-6f);
    // Only the size of the angle is checked here; the sign is settled by the next check, against
    // the yaw that the shell itself reports.
    EXPECT_NEAR(std::abs(c.plugin.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue()), 10.0,
                1e-3);
    EXPECT_NEAR(c.plugin.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue(),
                shell.getListenerYaw(), 1e-4);
}

TEST(ControlPluginTest, TheRoomIsHandedOverOnlyWhenItChangesAndTheFocusFollowsTheHead)
{
    Control c(16);
    auto block = noise(16, 512, 6);
    c.process(block);
    // The first block hands the room over once, the second finds it unchanged, and the width going
    // from its default of 18 to 30 brings the count to 2.
    EXPECT_EQ(c.plugin.getRoomUpdates(), 1);
    c.process(block);
    EXPECT_EQ(c.plugin.getRoomUpdates(), 1);
    c.plugin.hostParameters[ControlPlugin::RoomWidth]->setDenormalisedValue(30.0f, false);
    c.process(block);
    EXPECT_EQ(c.plugin.getRoomUpdates(), 2);

    c.plugin.mixFocus->setBoolValue(true);
    c.plugin.focusAzimuth->setDenormalisedValue(45.0f, false);
    c.plugin.focusElevation->setDenormalisedValue(-30.0f, false);
    c.process(block);
    // While following the head, processing a block sets both focus angles back to 0, whatever was
    // put there before. With following off, the same 45 degrees survive the block.
    EXPECT_EQ(c.plugin.focusAzimuth->getDenormalisedValue(), 0.0);
    EXPECT_EQ(c.plugin.focusElevation->getDenormalisedValue(), 0.0);
    c.plugin.followHead->setBoolValue(false);
    c.plugin.focusAzimuth->setDenormalisedValue(45.0f, false);
    c.process(block);
    EXPECT_NEAR(c.plugin.focusAzimuth->getDenormalisedValue(), 45.0, 1e-4);
}

TEST(ControlPluginTest, TheFortyTwoLoudnessPositionsArePublishedOnce)
{
    Control c(16);
    QLN::PluginShellClient shell(QLN::PluginShell::get(), nullptr);
    QLN::CoreError err = QLN::CoreError::NoError;
    // A separate analysis with the same order and the same 42 points supplies the positions to
    // compare with, so no table of angles is kept here.
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, 512, QLN::AmbisonicsFormat::AmbixThirdOrder,
                                                QLN::SpeakerConfiguration::Points42);
    ASSERT_EQ(analysis->getNumPoints(), 42);
    for (int i = 0; i < 42; ++i)
    {
        const auto p = analysis->getPointPosition(i);
        const QLN::Aed aed = shell.getRMSPos(i);
        // Azimuth is taken from the z axis towards x, so a point at (1, 0, 0) has 90 degrees.
        // Elevation is the angle above the plane of x and z, with y pointing up.
        EXPECT_NEAR(aed.azimuth, std::atan2(p.x, p.z) * 180.0 / M_PI, 1e-3) << i;
        EXPECT_NEAR(aed.elevation, std::atan2(p.y, std::hypot(p.x, p.z)) * 180.0 / M_PI, 1e-3) << i;
        EXPECT_NEAR(aed.distance, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1e-5) << i;
    }
}

TEST(ControlPluginTest, TheStateKeepsEveryValueUnderItsKey)
{
    juce::MemoryBlock state;
    {
        Control c(16);
        c.plugin.hostParameters[ControlPlugin::RoomHeight]->setDenormalisedValue(30.0f, false);
        c.plugin.hostParameters[ControlPlugin::ListenerYaw]->setDenormalisedValue(-90.0f, false);
        c.plugin.focusSize->setDenormalisedValue(60.0f, false);
        c.plugin.decodeBinaural->setBoolValue(false);
        c.plugin.mixFocus->setBoolValue(true);
        c.plugin.frameOffset = 12.0;
        c.plugin.setRendererOrderFromUi(0);
        c.plugin.getStateInformation(state);
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "QLN_Tessaura_CONTROL");
    // These strings are the format of saved sessions and are looked up exactly as spelt. Changing
    // one, even by a letter, would make existing sessions lose that value on loading.
    for (const char* key :
         {"RoomHeight", "RoomLength", "RoomWidth", "RoomAmp", "RoomHF", "ListenerRoll", "ListenerPitch",
          "ListenerYaw", "FocusLevel", "RendererOrder", "FocusAzimuth", "FocusElevation", "FocusSize",
          "FocusEnabled", "FocusFollow", "FrameOffset", "RpyFromVideo", "DecodeBinaurl", "SendTimecode"})
        EXPECT_TRUE(xml->hasAttribute(key)) << key;
    EXPECT_EQ(xml->getIntAttribute("DecodeBinaurl"), 0);
    // The page's choice 0 is stored as 1, the plug-in's own number, and goes back to the page as
    // 24, 0.0 on restoring.
    EXPECT_EQ(xml->getIntAttribute("RendererOrder"), 1);
    // The height is stored normalised over its range of 1 to 80: 30 m is 29 / 79, about 0.367.
    // Moving either limit would change the height that an old session restores.
    EXPECT_NEAR(xml->getDoubleAttribute("RoomHeight"), (30.0 - 1.0) / 79.0, 1e-6);

    Control restored(16);
    restored.plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_NEAR(restored.plugin.hostParameters[ControlPlugin::RoomHeight]->getDenormalisedValue(), 30.0,
                1e-4);
    EXPECT_NEAR(restored.plugin.hostParameters[ControlPlugin::ListenerYaw]->getDenormalisedValue(), -90.0,
                1e-4);
    EXPECT_NEAR(restored.plugin.focusSize->getDenormalisedValue(), 60.0, 1e-4);
    EXPECT_FALSE(restored.plugin.decodeBinaural->getBoolValue());
    EXPECT_TRUE(restored.plugin.mixFocus->getBoolValue());
    EXPECT_EQ(restored.plugin.getRendererOrder(), 1);
    EXPECT_EQ(restored.plugin.frameOffset.load(), 12.0);
    EXPECT_NE(std::find(restored.sentToUi.begin(), restored.sentToUi.end(), std::make_pair(21, 12.0)),
              restored.sentToUi.end());
    EXPECT_NE(std::find(restored.sentToUi.begin(), restored.sentToUi.end(), std::make_pair(24, 0.0)),
              restored.sentToUi.end());

    // Without "RendererOrder" a sixteen-channel session decodes from third order; another tag changes
    // nothing.
    xml->removeAttribute("RendererOrder");
    juce::MemoryBlock withoutOrder;
    juce::AudioProcessor::copyXmlToBinary(*xml, withoutOrder);
    restored.plugin.setStateInformation(withoutOrder.getData(), static_cast<int>(withoutOrder.getSize()));
    // The order was 1 just before, so a missing attribute selects the default for the channel
    // count and does not keep the current value.
    EXPECT_EQ(restored.plugin.getRendererOrder(), 2);
    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("SOMETHING_ELSE"), other);
    restored.plugin.setStateInformation(other.getData(), static_cast<int>(other.getSize()));
    EXPECT_NEAR(restored.plugin.hostParameters[ControlPlugin::RoomHeight]->getDenormalisedValue(), 30.0,
                1e-4);
}

// A session is a file anyone can hand over: a frame offset there that is not a number is refused, and one
// beyond a day at 60 fps either way is clamped, before it is saved again, published or given to the shell
// (unchecked, 1e18 frames made the published position about -9.2e18 samples). An offset stored past the
// checks is bounded again where the position is computed.
TEST(ControlPluginTest, AFrameOffsetFromASessionIsRefusedWhenNotFiniteAndClampedToADayEitherWay)
{
    // 5184000 frames. The limit counts frames, not hours, so at the 25 fps used here it amounts to
    // 57.6 hours.
    constexpr double kDay = 24.0 * 3600.0 * 60.0; // frames at 60 fps
    constexpr std::int64_t kTime = 480000;
    Control c(16);
    c.plugin.setPlayHead(&c.playHead);
    c.playHead.info.setTimeInSamples(kTime);
    c.playHead.info.setFrameRate(juce::AudioPlayHead::FrameRate(juce::AudioPlayHead::fps25));
    UdpPeer peer;
    subscribe(peer, c.plugin.getTransportPort(), 4000, peer.getPort());
    std::this_thread::sleep_for(50ms);

    // The position the publisher sends for an offset of `frames` at 25 fps, 48 kHz.
    const auto positionFor = [&](double frames)
    { return kTime - static_cast<std::int64_t>(static_cast<float>(frames) / 25.0f * 48000.0f); };
    const auto expectPublished = [&](double frames)
    {
        peer.drain();
        c.plugin.timerCallback();
        EXPECT_EQ(QLN::PluginShell::get()->getFrameOffset(), static_cast<float>(frames) / 25.0f);
        EXPECT_EQ(QLN::PluginShell::get()->getPlaybackTime().position.load(), positionFor(frames));
        const auto m = receiveTransport(peer);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->position, positionFor(frames));
    };

    // Stored as text, since that is how a session holds them. 5184000 is the last value kept as it
    // is and 5184001 the first to be clamped; infinities are refused and not clamped, unlike the
    // finite 1e308.
    const struct
    {
        const char* stored;
        double expected;
    } cases[] = {
        {"nan", 7.0},        {"inf", 7.0},       {"-inf", 7.0},     {"1e18", kDay},
        {"-1e18", -kDay},    {"1e308", kDay},    {"5184001", kDay}, {"5184000", kDay},
        {"-5184000", -kDay}, {"-250.5", -250.5}, {"0", 0.0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.stored);
        // A known value set before each load: a refused offset shows by 7.0 surviving, where a
        // reset to zero would go unnoticed.
        c.plugin.frameOffset = 7.0;
        juce::XmlElement xml("QLN_Tessaura_CONTROL");
        xml.setAttribute("FrameOffset", k.stored);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary(xml, state);
        c.sentToUi.clear();
        c.plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

        EXPECT_EQ(c.plugin.frameOffset.load(), k.expected);
        // The page is sent the offset that is in force after the load, so a refused value is
        // answered with the 7.0 that was kept.
        EXPECT_NE(std::find(c.sentToUi.begin(), c.sentToUi.end(), std::make_pair(21, k.expected)),
                  c.sentToUi.end());
        expectPublished(k.expected);
        juce::MemoryBlock saved;
        c.plugin.getStateInformation(saved);
        const auto again =
            juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getDoubleAttribute("FrameOffset"), k.expected);
    }

    // Written straight to the field, past the checks made on loading. The earlier offset is
    // overwritten by then, so a value that is not finite is used as 0, while a finite one is
    // clamped to the limit.
    const struct
    {
        double stored;
        double used;
    } direct[] = {
        {std::nan(""), 0.0}, {HUGE_VAL, 0.0}, {-HUGE_VAL, 0.0}, {1e18, kDay}, {-1e300, -kDay},
    };
    for (const auto& k : direct)
    {
        SCOPED_TRACE(k.stored);
        c.plugin.frameOffset = k.stored;
        expectPublished(k.used);
    }
}

// A processor whose construction fails, for the guard.
struct Failing : ParameterOnlyProcessor
{
    Failing() { throw std::runtime_error("no socket"); }
};

using Placeholder = QLN::Audio::Noop<QLN::ControlLogo>;

TEST(SingleInstanceTest, OneLiveControlPlugInPerProcessAndAFailedConstructionReleasesTheClaim)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> first{createPluginFilter()};
    // Made while the first still lives, so the factory gives the placeholder and does not fail or
    // return null.
    std::unique_ptr<juce::AudioProcessor> second{createPluginFilter()};
    EXPECT_NE(dynamic_cast<ControlPlugin*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<Placeholder*>(second.get()), nullptr);
    first.reset();
    // Destroying the first releases the claim, so the next call gets a live plug-in again.
    std::unique_ptr<juce::AudioProcessor> third{createPluginFilter()};
    ASSERT_NE(dynamic_cast<ControlPlugin*>(third.get()), nullptr);

    // A claim of the test's own, apart from the one the factory uses, so the live third plug-in
    // has no part in this result.
    QLN::Audio::InstancePointer claim{0};
    std::unique_ptr<juce::AudioProcessor> failed{
        QLN::Audio::createSingleInstance<Failing, Placeholder>(claim)};
    EXPECT_NE(dynamic_cast<Placeholder*>(failed.get()), nullptr);
    // Had the claim stayed set after the exception, later calls in the process would get
    // placeholders although no live instance exists.
    EXPECT_EQ(claim.load(), 0u);

    // Many threads at once: exactly one gets the live instance.
    std::atomic<int> live{0};
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes to its own element and the vector does not move,
    // so no lock is needed. The results are read after the threads have been joined.
    std::vector<std::unique_ptr<juce::AudioProcessor>> made(8);
    // The live plug-in has to go first, or the claim would be held and none of the eight threads
    // could win.
    third.reset();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { made[static_cast<std::size_t>(t)].reset(createPluginFilter()); });
    for (auto& t : threads)
        t.join();
    for (auto& m : made)
        live += dynamic_cast<ControlPlugin*>(m.get()) != nullptr ? 1 : 0;
    EXPECT_EQ(live.load(), 1);
}

TEST(SingleInstanceTest, ThePlaceholderPassesAudioAndClearsOutputsBeyondItsInputs)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Placeholder noop;
    EXPECT_EQ(noop.getName(), "Noop");
    EXPECT_EQ(noop.getProgramName(0), "Noop");
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::discreteChannels(2));
    layout.outputBuses.add(juce::AudioChannelSet::discreteChannels(4));
    ASSERT_TRUE(noop.setBusesLayout(layout));
    // The buffer has four channels, as many as the outputs, and noise in the last two as well, so
    // their silence afterwards shows that they were cleared.
    auto block = noise(4, 256, 7);
    juce::MidiBuffer midi;
    noop.processBlock(block, midi);
    expectBitIdentical(block, noise(4, 256, 7), 2);
    EXPECT_EQ(block.getMagnitude(2, 0, 256), 0.0f);
    EXPECT_EQ(block.getMagnitude(3, 0, 256), 0.0f);

    juce::MemoryBlock state;
    noop.getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "QLN_Noop");
    noop.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(noop.placeholderParameter.getValue(), 0.0f);
}

} // namespace
