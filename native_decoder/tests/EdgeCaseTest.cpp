// The edge cases of the C interface and the render event, and the faults the interface is built to avoid.
#include "DecoderHost.h"
#include "TransportPublisher.h"
#include "testsupport/UdpPeer.h"

#include <osc/OscReceivedElements.h>

#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

using namespace host;

namespace
{

/** A mode-2 decoder on the frame-code video, timed by a publisher of ours. */
struct ModeTwoDecoder
{
    explicit ModeTwoDecoder(std::uint32_t textureWidth = 320, std::uint32_t textureHeight = 160)
        : hostProgram(textureWidth, textureHeight)
    {
        useUniqueMediaBlocks();
        library().setControlHost("127.0.0.1");
        library().setControlPort(daw.getPort());
        created = library().create(frameCodeVideo().c_str(), 2, nullptr, nullptr, 0);
    }
    void locate(double seconds)
    {
        daw.locate(seconds);
        EXPECT_TRUE(
            mediatest::waitUntil([&] { return std::fabs(library().getTimeSeconds() - seconds) < 1e-4; }));
    }
    TransportPublisher daw;
    Host hostProgram;
    int created = 0;
};

} // namespace

TEST(CInterface, CreateInEachSituationGivesTheSpecifiedResult)
{
    struct Case
    {
        const char* what;
        int mode;
        bool goodVideo;
        bool goodAudio;
        int expected;
        float assetDurationMs;
    };
    // No audio device here: a good audio file cannot start the engine either, so the video decides.
    const Case cases[] = {
        {"mode 0, good video, audio file missing: free-running clock", 0, true, false, 1, -1.0f},
        {"mode 0, good video, good audio without a device", 0, true, true, 1, -1.0f},
        {"mode 0, unreadable video, audio missing", 0, false, false, 0, -1.0f},
        {"mode 2, good video", 2, true, false, 1, -1.0f},
        {"mode 2, unreadable video", 2, false, false, 0, -1.0f},
        {"mode 7, good video", 7, true, false, 1, -1.0f},
    };
    ScratchFolder home;
    std::ofstream(home.path(".asoundrc")) << "pcm.!default { type hw; card 97 }\n";
    ::setenv("HOME", home.get().c_str(), 1);
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    Host hostProgram;
    TransportPublisher daw;
    l.setControlHost("127.0.0.1");
    l.setControlPort(daw.getPort());
    for (const Case& c : cases)
    {
        const std::string video = c.goodVideo ? frameCodeVideo() : "/nonexistent/video.mkv";
        const std::string audio = c.goodAudio ? spatialWav() : "/nonexistent/audio.wav";
        EXPECT_EQ(l.create(video.c_str(), c.mode, nullptr, audio.c_str(), 0), c.expected) << c.what;
        EXPECT_EQ(l.getAudioAssetDurationMs(), c.assetDurationMs) << c.what;
        l.destroy();
    }
}

TEST(CInterface, ModeOneWithoutAServerFailsButItsSenderIsAdvertised)
{
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    const int before = l.dnsRegistrations();
    EXPECT_EQ(l.create(nullptr, 1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(l.dnsRegistrations(), before + 1);
    EXPECT_STREQ(l.dnsLastRegtype(), "_osc._udp,_ombrasono-orientation");
    EXPECT_NE(advertisedSenderPort(), 0);
    EXPECT_EQ(l.getVideoWidth(), 0);
    EXPECT_EQ(l.getTimeSeconds(), 0.0f);
    EXPECT_EQ(l.seek(3.0f), 0);
    l.destroy();
}

TEST(CInterface, SeekBeforePlayOnTheFreeRunningClockHasNoLastingEffectAndNegativeSeeksGoToTheStart)
{
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    Host hostProgram;
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 0, nullptr, "/nonexistent/audio.wav", 0), 1);
    l.seek(2.0f);
    EXPECT_TRUE(mediatest::waitUntil([&] { return l.getTimeSeconds() == 0.0f; }, 2000))
        << "the held clock forces 0 at its next tick";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(l.getTimeSeconds(), 0.0f);
    l.play();
    l.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a tick that saw the clock running is over
    l.seek(-5.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(l.getTimeSeconds(), 0.0f);
    l.seek(std::nanf(""));
    EXPECT_EQ(l.getTimeSeconds(), 0.0f);
    l.seek(4.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FLOAT_EQ(l.getTimeSeconds(), 4.0f) << "paused, a seek stays";
}

TEST(CInterface, TheControlPortIsStoredInSixteenBitsAndTheClockSubscribesThere)
{
    // A port above 65535 wraps: 65536 + p subscribes at p.
    UdpPeer control;
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    l.setControlHost("127.0.0.1");
    l.setControlPort(65536 + control.getPort());
    Host hostProgram;
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 2, nullptr, nullptr, 0), 1);
    const auto request = control.receive(std::chrono::milliseconds(3000));
    ASSERT_TRUE(request.has_value()) << "no subscription request";
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(request->bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(request->bytes.size()));
    osc::ReceivedMessage message(packet);
    EXPECT_STREQ(message.AddressPattern(), "/qln/transport/subscribe");
    auto argument = message.ArgumentsBegin();
    EXPECT_EQ((argument++)->AsInt32(), 4000);
    EXPECT_EQ((argument++)->AsInt32(), request->fromPort);
}

TEST(CInterface, OrientationVectorsGoOutOverOscAsTheQuaternionTheyMake)
{
    struct Case
    {
        float forward[3];
        float up[3];
        float quat[4];
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0}, {0, 0, 0, 1}},  // straight ahead
        {{1, 0, 0}, {0, 1, 0}, {0, h, 0, h}},  // turned 90 degrees about y
        {{0, -1, 0}, {0, 0, 1}, {h, 0, 0, h}}, // looking down, 90 degrees about x
    };
    ModeTwoDecoder decoder;
    ASSERT_EQ(decoder.created, 1);
    DecoderLibrary& l = library();
    UdpPeer listener;
    char buffer[128];
    osc::OutboundPacketStream request(buffer, sizeof buffer);
    request << osc::BeginMessage("/qln/listener/subscribe") << 4000 << static_cast<int>(listener.getPort())
            << osc::EndMessage;
    listener.sendTo(advertisedSenderPort(), request);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const Case& c : cases)
    {
        l.setListenerOrientationVectors(c.forward, c.up);
        decoder.hostProgram.renderEvent();
        std::optional<UdpPeer::Datagram> datagram;
        while (auto next = listener.receive(std::chrono::milliseconds(200)))
            datagram = next; // the last one is this event's
        ASSERT_TRUE(datagram.has_value());
        osc::ReceivedPacket packet(reinterpret_cast<const char*>(datagram->bytes.data()),
                                   static_cast<osc::osc_bundle_element_size_t>(datagram->bytes.size()));
        ASSERT_TRUE(packet.IsBundle());
        osc::ReceivedBundle bundle(packet);
        EXPECT_EQ(bundle.TimeTag(), 1u);
        osc::ReceivedMessage message(*bundle.ElementsBegin());
        EXPECT_STREQ(message.AddressPattern(), "/qln/listener/unityquat");
        auto argument = message.ArgumentsBegin();
        for (float expected : c.quat)
            EXPECT_NEAR((argument++)->AsFloat(), expected, 1e-6f);
    }
}

TEST(CInterface, DurationAndAudioOfAGoodAudioFileWithAnUnreadableVideo)
{
    // With a device (a null ALSA device of this test), the audio starts: created even though the video
    // failed, and the video's duration of 0 gives way to the audio's.
    ScratchFolder home;
    std::ofstream(home.path(".asoundrc")) << "pcm.!default { type plug; slave.pcm \"natdecnull\" }\n"
                                             "pcm.natdecnull { type null }\n";
    ::setenv("HOME", home.get().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    Host hostProgram;
    ASSERT_EQ(l.create("/nonexistent/video.mkv", 0, nullptr, spatialWav().c_str(), 0), 1);
    EXPECT_FLOAT_EQ(l.getAudioAssetDurationMs(), 2000.0f);
    EXPECT_FLOAT_EQ(l.getDurationSeconds(), 2.0f);
    l.setFocus(90.0f, -6.0f);
    l.setListenerOrientation(0, 0, 0, 1);
    l.play();
    EXPECT_TRUE(mediatest::waitUntil([&] { return l.getTimeSeconds() > 0.0f; }));
    EXPECT_EQ(hostProgram.renderEvent(), 2) << "no video: not ready";
    l.destroy();
}

TEST(RenderEvent, EdgeCasesOfTheEvent)
{
    ModeTwoDecoder decoder;
    ASSERT_EQ(decoder.created, 1);
    DecoderLibrary& l = library();
    Host& h = decoder.hostProgram;
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(h.textureFrame(), 0);

    // An unchanged target: 0 and no upload.
    const int uploads = h.uploads();
    EXPECT_EQ(h.renderEvent(), 0);
    EXPECT_EQ(h.uploads(), uploads);

    // Device shut down: not ready until a Direct3D 11 device is initialised again.
    decoder.locate(1.0);
    h.standIn.sendDeviceEvent(kHostDeviceEventShutdown);
    EXPECT_EQ(h.renderEvent(), 2);
    h.standIn.sendDeviceEvent(kHostDeviceEventInitialize);
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(h.textureFrame(), 30);

    // Without a texture: not ready.
    l.setTexture(nullptr);
    decoder.locate(2.0);
    EXPECT_EQ(h.renderEvent(), 2);
    l.setTexture(static_cast<ID3D11Texture2D*>(&h.texture));
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(h.textureFrame(), 60);

    // A texture swapped in holds nothing of ours: the unchanged frame goes into it, and into the first one
    // again when that comes back.
    HostStandIn::CpuTexture second(320, 160);
    l.setTexture(static_cast<ID3D11Texture2D*>(&second));
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(frameCodeOf(second.texels, second.width), 60);
    const int afterSwap = second.uploads.load();
    EXPECT_EQ(h.renderEvent(), 0);
    EXPECT_EQ(second.uploads.load(), afterSwap) << "the swapped-in texture holds the frame now";
    std::fill(h.texture.texels.begin(), h.texture.texels.end(), std::uint8_t(0));
    l.setTexture(static_cast<ID3D11Texture2D*>(&h.texture));
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(h.textureFrame(), 60);
    EXPECT_EQ(h.standIn.device.context.references.load(), 1);
}

TEST(RenderEvent, TheLastUploadedFrameSurvivesDestroy)
{
    ModeTwoDecoder decoder;
    ASSERT_EQ(decoder.created, 1);
    DecoderLibrary& l = library();
    Host& h = decoder.hostProgram;
    decoder.locate(2.0);
    ASSERT_TRUE(h.renderUntil(0));
    const int uploads = h.uploads();
    l.destroy();
    // A new decoder whose first target is the frame uploaded last uploads nothing until the target changes.
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 2, nullptr, nullptr, 0), 1);
    decoder.locate(2.0);
    EXPECT_EQ(h.renderEvent(), 0);
    EXPECT_EQ(h.uploads(), uploads);
    decoder.locate(3.0);
    ASSERT_TRUE(h.renderUntil(0));
    EXPECT_EQ(h.textureFrame(), 90);
}

TEST(RenderEvent, ATextureLargerThanTheFrameIsNeverFilledFromBeyondTheSlot)
{
    // 4096 x 2048 texels would need 33,554,432 bytes from a slot of 33,177,600: the event refuses (1).
    const struct
    {
        std::uint32_t width, height;
        int state;
    } cases[] = {{4096, 2048, 1}, {321, 160, 1}, {320, 161, 1}, {320, 160, 0}, {320, 80, 0}};
    for (const auto& c : cases)
    {
        ModeTwoDecoder decoder(c.width, c.height);
        ASSERT_EQ(decoder.created, 1);
        Host& h = decoder.hostProgram;
        decoder.locate(1.0);
        const bool reached = h.renderUntil(c.state, std::chrono::milliseconds(3000));
        EXPECT_TRUE(reached) << c.width << " x " << c.height;
        if (c.state == 1)
        {
            // It stays refused: the frame is decoded by now, and still not copied.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(h.renderEvent(), 1);
            EXPECT_EQ(h.uploads(), 0) << c.width << " x " << c.height;
        }
        library().destroy();
    }
}

TEST(Faults, ADecoderCreatedAgainWithoutDestroyWorks)
{
    ModeTwoDecoder decoder;
    ASSERT_EQ(decoder.created, 1);
    const int registrations = library().dnsRegistrations();
    ASSERT_EQ(library().create(frameCodeVideoH264().c_str(), 2, nullptr, nullptr, 0), 1);
    EXPECT_EQ(library().dnsRegistrations(), registrations + 1);
    decoder.locate(5.0);
    ASSERT_TRUE(decoder.hostProgram.renderUntil(0));
    EXPECT_EQ(decoder.hostProgram.textureFrame(), 150);
}

TEST(Faults, AVideoThatNeverOpensDoesNotHoldTheHostsMainThread)
{
    // A pipe without a writer: opening it blocks the server's worker for as long as nobody writes.
    ScratchFolder folder;
    const std::string fifo = folder.path("stalled.mkv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    Host hostProgram;
    l.setLogCallback(logSink());
    auto created =
        std::async(std::launch::async, [&] { return l.create(fifo.c_str(), 2, nullptr, nullptr, 0); });
    const auto status = created.wait_for(std::chrono::seconds(20));
    // Unblock the worker so that the server can go: a writer that closes at once ends the open.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    ASSERT_EQ(status, std::future_status::ready) << "Decoder_create hung on a video that never opened";
    EXPECT_EQ(created.get(), 0);
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[E] Error initialising: ", 0), 0u) << lines.back();
    l.resetLogCallback();
}

TEST(Faults, NoExceptionLeavesTheInterface)
{
    // Null strings and pointers where the host should have passed something: each call returns normally.
    DecoderLibrary& l = library();
    useUniqueMediaBlocks();
    Host hostProgram;
    l.setControlHost(nullptr);
    EXPECT_EQ(l.create(nullptr, 2, nullptr, nullptr, 0), 0);
    EXPECT_EQ(l.create(nullptr, 0, nullptr, nullptr, 0), 0);
    l.setListenerOrientationVectors(nullptr, nullptr);
    l.pluginLoad(nullptr);
    EXPECT_EQ(hostProgram.renderEvent(), 2);
    // The control host is still the default one: a mode-2 decoder subscribes to localhost.
    UdpPeer control;
    l.setControlPort(control.getPort());
    l.pluginLoad(&hostProgram.standIn);
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 2, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(control.receive(std::chrono::milliseconds(3000)).has_value());
}

TEST(OscClock, TransportMessagesAndTheirFaults)
{
    ModeTwoDecoder decoder;
    ASSERT_EQ(decoder.created, 1);
    DecoderLibrary& l = library();
    decoder.daw.setPublishing(false); // only the messages of the cases from now on
    struct Case
    {
        const char* what;
        std::function<void(osc::OutboundPacketStream&)> arguments;
        float seconds;
        const char* logged; // "" for nothing
    };
    const Case cases[] = {
        {"96000 samples at 48000 Hz", [](auto& p) { p << osc::int64(96000) << osc::int32(48000); }, 2.0f, ""},
        {"count alone: the rate of before", [](auto& p) { p << osc::int64(144000); }, 3.0f,
         "missing argument"},
        {"three arguments: both taken", [](auto& p) { p << osc::int64(96000) << osc::int32(96000) << 1; },
         1.0f, "too many arguments"},
        {"the count as int32: nothing changes", [](auto& p) { p << osc::int32(5) << osc::int32(48000); },
         1.0f, "wrong argument type"},
        {"rate 0: dropped, the count kept", [](auto& p) { p << osc::int64(192000) << osc::int32(0); }, 2.0f,
         ""},
        {"negative rate: dropped", [](auto& p) { p << osc::int64(480000) << osc::int32(-48000); }, 5.0f, ""},
        {"no argument", [](auto&) {}, 5.0f, "missing argument"},
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l.setLogCallback(logSink());
    for (const Case& c : cases)
    {
        clearLog();
        decoder.daw.sendRaw(c.arguments);
        const bool reached =
            mediatest::waitUntil([&] { return std::fabs(l.getTimeSeconds() - c.seconds) < 1e-6; }, 2000);
        EXPECT_TRUE(reached) << c.what << ": " << l.getTimeSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(std::isfinite(l.getTimeSeconds())) << c.what;
        bool found = *c.logged == 0;
        for (const auto& line : logLines())
            if (*c.logged != 0 && line == std::string("[E] Failed to get OSC message: ") + c.logged)
                found = true;
        EXPECT_TRUE(found) << c.what;
    }
    // A frame for a time that came with a rate of 0 is still a frame (no division by zero).
    EXPECT_TRUE(decoder.hostProgram.renderUntil(0));
    EXPECT_EQ(decoder.hostProgram.textureFrame(), 150);
    l.resetLogCallback();
}
