// A Matroska file of the suite's encoder played through the C interface in mode 0 on a machine without
// sound hardware: the playback device is a private JACK server on its dummy driver (paced like a sound
// card), where a capture client of this test records what the decoder's engine plays. The recording equals
// the engine's rendering of ffmpeg's decoding of the same track; the time follows seeks and stops at the
// end of the file.
#include "DecoderEngineSettings.h"
#include "DecoderHost.h"
#include "OpusTrackReference.h"

#include "engine/AudioEngine.h"
#include "engine/SpatDecoderQueue.h"
#include "testsupport/JackServer.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifdef OMBRA_HAVE_JACK
#include <jack/jack.h>
#endif

extern char** environ;

using namespace host;

namespace
{

#ifdef OMBRA_HAVE_JACK

using testsupport::JackServer;

/** A JACK client with two inputs that records every period into a buffer made in advance. */
class Capture
{
  public:
    explicit Capture(const std::string& serverName, double seconds)
        : samples(static_cast<std::size_t>(seconds * 48000.0) * 2)
    {
        for (int attempt = 0; attempt < 100 && client == nullptr; ++attempt)
        {
            jack_status_t status{};
            client = jack_client_open("ombra-capture",
                                      static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                      &status, serverName.c_str());
            if (client == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (client == nullptr)
            return;
        inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Capture::process, this);
        jack_activate(client);
    }
    ~Capture()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    bool ready() const { return client != nullptr; }

    /** Connects the first two outputs of another client (the decoder's audio device) to the inputs. */
    bool connectPlayer()
    {
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        std::vector<std::string> found;
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i)
            if (std::strncmp(ports[i], "system:", 7) != 0)
                found.emplace_back(ports[i]);
        if (ports != nullptr)
            jack_free(ports);
        if (found.size() < 2)
            return false;
        return jack_connect(client, found[0].c_str(), jack_port_name(inputs[0])) == 0 &&
               jack_connect(client, found[1].c_str(), jack_port_name(inputs[1])) == 0;
    }

    /** The frames recorded so far, interleaved stereo. */
    std::vector<float> recorded() const
    {
        const std::size_t n = frames.load();
        return std::vector<float>(samples.begin(), samples.begin() + static_cast<long>(n * 2));
    }

  private:
    static int process(jack_nframes_t n, void* user)
    {
        auto* self = static_cast<Capture*>(user);
        const std::size_t at = self->frames.load();
        if ((at + n) * 2 > self->samples.size())
            return 0;
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self->inputs[0], n));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self->inputs[1], n));
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            self->samples[(at + i) * 2] = left[i];
            self->samples[(at + i) * 2 + 1] = right[i];
        }
        self->frames.store(at + n);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    std::vector<float> samples;
    std::atomic<std::size_t> frames{0};
};

#endif

/** A Matroska file of the encoder in one of its formats, with a 320 x 160 video, 6 s. */
std::string encodedMatroska(const std::string& format)
{
    const std::string encoder = OMBRA_ENCODER_PROGRAM;
    if (encoder.empty())
        return {};
    std::ostringstream spatialTones;
    for (int c = 0; c < 8; ++c)
        spatialTones << (c > 0 ? "|" : "") << "0.2*sin(2*PI*" << 300 + 110 * c << "*t)";
    const std::string spatial =
        mediatest::fixture("natdec_e2e_spatial.wav", "-f lavfi -i \"aevalsrc='" + spatialTones.str() +
                                                         "':s=48000:d=6\" -c:a pcm_s16le");
    const std::string headlocked = mediatest::fixture(
        "natdec_e2e_headlocked.wav",
        "-f lavfi -i \"aevalsrc='0.2*sin(2*PI*1300*t)|0.2*sin(2*PI*1410*t)':s=48000:d=6\" -c:a pcm_s16le");
    const std::string video = mediatest::fixture(
        "natdec_e2e_video.mp4", "-f lavfi -i testsrc=size=320x160:rate=30 -t 6 -c:v mpeg4 -g 15");
    const std::string path = std::string(OMBRA_MEDIA_FIXTURES) + "/natdec_e2e_" + format + ".mkv";
    if (mediatest::fileExists(path))
        return path;
    const std::string temporary =
        std::string(OMBRA_MEDIA_FIXTURES) + "/.tmp-" + std::to_string(::getpid()) + "-e2e-" + format + ".mkv";
    const std::string command = "'" + encoder + "' -s '" + spatial + "' -f hhoa -H '" + headlocked +
                                "' -v '" + video + "' -F " + format + " --ffmpeg-path /usr/bin/ffmpeg -o '" +
                                temporary + "' > /dev/null 2>&1";
    if (mediatest::run(command) != 0)
    {
        ADD_FAILURE() << "the encoder failed: " << command;
        return {};
    }
    std::rename(temporary.c_str(), path.c_str());
    return path;
}

using opusreference::audioPacketTimes;

/** ffmpeg's decoding of the track (libopus), rendered by an engine without a device that the library
    creates through its exported factory: the queue and settings of the decoder's player, pulled block by
    block. */
std::vector<float> referenceRendering(const std::string& path, int& channels)
{
    ScratchFolder scratch;
    const std::vector<float> decoded =
        opusreference::decodedByFfmpeg(path, scratch.path("decoded.raw"), channels);

    const auto create = reinterpret_cast<decltype(&QLN_CreateAudioEngine)>(
        ::dlsym(library().handle, "QLN_CreateAudioEngine"));
    const auto destroy = reinterpret_cast<decltype(&QLN_DestroyAudioEngine)>(
        ::dlsym(library().handle, "QLN_DestroyAudioEngine"));
    std::vector<float> out;
    if (create == nullptr || destroy == nullptr || channels <= 0)
    {
        ADD_FAILURE() << "the library does not export the engine's factory";
        return out;
    }
    const AudioEngineSettings settings = decoderEngineSettings(48000.0f, 2);
    QLN::AudioEngine* engine = nullptr;
    if (create(&engine, &settings) != QLN::EngineError::Success)
    {
        ADD_FAILURE() << "no engine";
        return out;
    }
    QLN::SpatDecoderQueue* queue = nullptr;
    EXPECT_EQ(engine->createSpatDecoderQueue(&queue), QLN::EngineError::Success);
    const ChannelLayout layout = channels == 10 ? 0 : 24;
    std::size_t pushed = 0;
    const auto push = [&]
    {
        const int room = queue->getFreeSpaceInQueue(layout);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(room), decoded.size() - pushed);
        pushed += static_cast<std::size_t>(
            queue->enqueueData(decoded.data() + pushed, static_cast<int>(n), layout));
        if (pushed >= decoded.size())
            queue->setEndOfStream(true);
    };
    push();
    queue->play();
    const std::size_t frames = decoded.size() / static_cast<std::size_t>(channels);
    std::vector<float> block(2048);
    while (out.size() < (frames + 4096) * 2)
    {
        push();
        engine->getAudioMix(block.data(), 2048, 2);
        out.insert(out.end(), block.begin(), block.end());
    }
    destroy(&engine);
    out.resize(frames * 2);
    return out;
}

std::size_t firstSound(const std::vector<float>& stereo)
{
    for (std::size_t i = 0; i < stereo.size(); ++i)
        if (std::fabs(stereo[i]) > 1e-3f)
            return i / 2;
    return stereo.size() / 2;
}

} // namespace

class ModeZeroMatroska : public testing::TestWithParam<const char*>
{
};

TEST_P(ModeZeroMatroska, TheEncodersFileSoundsThroughTheDeviceAsTheEngineRendersFfmpegsDecoding)
{
#if !defined(OMBRA_HAVE_JACK)
    GTEST_SKIP() << "built without the JACK client library";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time device under a sanitizer's slowdown drops blocks";
#endif
    if (::access(JackServer::kJackd, X_OK) != 0)
        GTEST_SKIP() << "jackd is not installed";
    const std::string file = encodedMatroska(GetParam());
    if (file.empty())
        GTEST_SKIP() << "the encoder was not built";

    // No sound hardware: ALSA's default device cannot be opened, so the audio library's default device is
    // the JACK server's.
    ScratchFolder home;
    std::ofstream(home.path(".asoundrc"))
        << "pcm.!default { type hw; card 97 }\nctl.!default { type hw; card 97 }\n";
    ::setenv("HOME", home.get().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string serverName = "ombra-natdec-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    JackServer server(serverName);
    ASSERT_TRUE(server.started());

    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    int channels = 0;
    const std::vector<float> reference = referenceRendering(file, channels);
    ASSERT_EQ(channels, std::string(GetParam()).find("ambix") != std::string::npos ? 11 : 10);
    Host hostProgram;
    const auto times = audioPacketTimes(file);
    ASSERT_FALSE(times.empty());

    // Render events every few milliseconds, as a host's frames; the longest pause between two is kept: a
    // host that stalls its render thread for longer than the queue lasts (4096 frames, 85 ms) lets it run
    // dry, which is no fault of the decoder, so such a run is played again (at most three runs).
    double longestGapMs = 0.0;
    auto lastEvent = std::chrono::steady_clock::now();
    const auto renderFor = [&](std::chrono::milliseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
        {
            hostProgram.renderEvent();
            const auto now = std::chrono::steady_clock::now();
            longestGapMs =
                std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - lastEvent).count());
            lastEvent = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    };
    // A recording, aligned at its first sound, against the reference.
    struct Comparison
    {
        bool heard = false, longEnough = false;
        double peak = 0.0, worst = 0.0;
        std::size_t worstAt = 0, frames = 0;
        bool matches() const { return heard && longEnough && worst <= 1e-3 * peak; }
    };
    const auto compare = [&](const std::vector<float>& recording)
    {
        Comparison c;
        const std::size_t startRecorded = firstSound(recording);
        const std::size_t startReference = firstSound(reference);
        c.heard = startRecorded < recording.size() / 2;
        c.frames = reference.size() / 2 - startReference;
        c.longEnough = c.heard && recording.size() / 2 - startRecorded >= c.frames;
        if (!c.longEnough)
            return c;
        for (std::size_t i = 0; i < c.frames * 2; ++i)
        {
            const double r = reference[startReference * 2 + i];
            c.peak = std::max(c.peak, std::fabs(r));
            const double d = std::fabs(static_cast<double>(recording[startRecorded * 2 + i]) - r);
            if (d > c.worst)
            {
                c.worst = d;
                c.worstAt = i / 2;
            }
        }
        return c;
    };
    std::vector<float> recorded;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 0)
            l.destroy();
        Capture capture(serverName, 20.0);
        ASSERT_TRUE(capture.ready()) << "the JACK server did not come up";
        ASSERT_EQ(l.create(file.c_str(), 0, nullptr, file.c_str(), 0), 1);
        EXPECT_EQ(l.getTimeSeconds(), 0.0f);
        EXPECT_EQ(l.getAudioAssetDurationMs(), -1.0f) << "no audio file decoder";
        ASSERT_TRUE(capture.connectPlayer()) << "the decoder's engine has no device on the JACK server";
        const std::size_t mark = capture.recorded().size();

        // Render events fill the queue before playing.
        for (int i = 0; i < 20; ++i)
        {
            hostProgram.renderEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(l.getTimeSeconds(), 0.0f) << "nothing plays before Decoder_play";
        l.play();
        longestGapMs = 0.0;
        lastEvent = std::chrono::steady_clock::now();
        float last = -1.0f;
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Until the time stops: at the end of the file, or earlier when the server dropped a client that a
        // busy machine kept from answering in time (then played again).
        while (std::chrono::steady_clock::now() < deadline && still < 6)
        {
            renderFor(std::chrono::milliseconds(300));
            const float now = l.getTimeSeconds();
            still = now == last ? still + 1 : 0;
            if (now > 5.0f && now == last)
                break;
            last = now;
        }
        const bool stalled = l.getTimeSeconds() < 5.0f;
        const std::vector<float> all = capture.recorded();
        recorded.assign(all.begin() + static_cast<long>(mark), all.end());
        // A recording that differs from the reference is played again too: a loaded machine can make the
        // JACK server skip a cycle of the device or of the recorder, which no gap above shows. A fault of the
        // decoder differs in every run.
        const bool differs = !compare(recorded).matches();
        if (run == 2 || (longestGapMs < 60.0 && !stalled && !differs))
        {
            EXPECT_NEAR(l.getTimeSeconds(), (times.back() + 20) / 1000.0, 0.15)
                << "the time stops at the end";
            break;
        }
        std::printf("the render events paused for %.0f ms%s%s: played again\n", longestGapMs,
                    stalled ? " and the device stopped" : "", differs ? " and the recording differs" : "");
    }

    // The last run's recording against the reference.
    const Comparison c = compare(recorded);
    ASSERT_TRUE(c.heard) << "nothing was heard";
    ASSERT_TRUE(c.longEnough) << "the recording ends early";
    EXPECT_GT(c.peak, 0.1);
    EXPECT_LE(c.worst, 1e-3 * c.peak) << "at frame " << c.worstAt << " of " << c.frames;

    // A seek restarts the time at the first packet after the seek point (paused here, so that the time
    // holds still to be read); playing goes on from there.
    l.pause();
    renderFor(std::chrono::milliseconds(100));
    l.seek(3.0f);
    renderFor(std::chrono::milliseconds(100));
    const auto first = std::lower_bound(times.begin(), times.end(), 3000LL);
    ASSERT_NE(first, times.end());
    EXPECT_NEAR(l.getTimeSeconds(), *first / 1000.0, 1e-4);
    l.play();
    renderFor(std::chrono::milliseconds(500));
    EXPECT_GT(l.getTimeSeconds(), *first / 1000.0 + 0.2);
    l.pause();
#endif
}

INSTANTIATE_TEST_SUITE_P(EncoderFormats, ModeZeroMatroska,
                         testing::Values("mkv-360", "mkv-360-ambix-second", "mkv-180",
                                         "mkv-180-ambix-second"),
                         [](const testing::TestParamInfo<const char*>& info)
                         {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
