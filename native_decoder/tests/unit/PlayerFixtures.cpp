/*
 * Makes the media files that the player tests read, and the reference output they compare against.
 * A file is made once: a shell command writes it under a temporary name, it is renamed when the
 * command has succeeded, and later calls return the existing file. Encoder and foreign files start
 * from generated WAV tones and pass through one or more such commands. For the reference, ffmpeg's
 * decoding is fed through a decoder queue of an engine without a device, in the same
 * refill-then-pull order as the tests use with the player.
 */
#include "PlayerFixtures.h"

#include "DecoderEngineSettings.h"

#include "engine/AudioEngine.h"
#include "engine/SpatDecoderQueue.h"
#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace playertest
{

namespace
{

std::string fixturePath(const std::string& name)
{
    return std::string(OMBRA_MEDIA_FIXTURES) + "/" + name;
}

// The process id keeps test programs running at once from writing to the same file. The name stays
// last so that its suffix survives, because ffmpeg picks the container by it.
std::string temporaryPath(const std::string& name)
{
    return std::string(OMBRA_MEDIA_FIXTURES) + "/.tmp-" + std::to_string(::getpid()) + "-" + name;
}

/** Makes the fixture with the shell command (which writes to the temporary name it is given) unless it
    exists, and renames it into place. */
std::string made(const std::string& name, const std::string& command)
{
    const std::string path = fixturePath(name);
    // Existence is the only test, so a changed command needs a new name or an emptied folder to
    // take effect.
    if (mediatest::fileExists(path))
        return path;
    std::filesystem::create_directories(OMBRA_MEDIA_FIXTURES);
    const std::string temporary = temporaryPath(name);
    std::string output;
    const std::string full = command + " 2>&1";
    // A command that reports success but leaves no file counts as a failure too. The final path is
    // returned even then, and the caller's own checks fail on it.
    if (mediatest::run(full, &output) != 0 || !mediatest::fileExists(temporary))
    {
        ADD_FAILURE() << "could not make " << name << ": " << command << "\n" << output;
        return path;
    }
    // Both names are in one folder, so the rename replaces the target in one step and no other
    // process sees a half-written file.
    std::rename(temporary.c_str(), path.c_str());
    return path;
}

// Each channel gets its own frequency, 110 Hz apart, so swapped channels change the rendering:
// tones(8, 300.0, ...) runs from 300 to 1070 Hz.
std::string tones(int channels, double firstHz, double seconds)
{
    std::ostringstream expression;
    for (int c = 0; c < channels; ++c)
        expression << (c > 0 ? "|" : "") << "0.2*sin(2*PI*" << firstHz + 110.0 * c << "*t)";
    std::ostringstream arguments;
    arguments << "-f lavfi -i \"aevalsrc='" << expression.str() << "':s=48000:d=" << seconds
              << "\" -c:a pcm_s16le";
    return arguments.str();
}

} // namespace

std::string ffmpegFile(const std::string& name, const std::string& arguments)
{
    return made(name, "ffmpeg -nostdin -v error -y " + arguments + " '" + temporaryPath(name) + "'");
}

std::string encoderFile(const std::string& format)
{
    const std::string encoder = OMBRA_ENCODER_PROGRAM;
    if (encoder.empty())
        return {};
    const std::string spatial =
        mediatest::fixture("natdec_mkv_spatial.wav", tones(8, 300.0, kEncodedSeconds));
    const std::string headlocked =
        mediatest::fixture("natdec_mkv_headlocked.wav", tones(2, 1300.0, kEncodedSeconds));
    const std::string video =
        mediatest::fixture("natdec_mkv_video.mp4", "-f lavfi -i testsrc=size=320x160:rate=30 -t " +
                                                       std::to_string(kEncodedSeconds) + " -c:v mpeg4 -g 15");
    const std::string name = "natdec_enc_" + format + ".mkv";
    return made(name, "'" + encoder + "' -s '" + spatial + "' -f hhoa -H '" + headlocked + "' -v '" + video +
                          "' -F " + format + " --ffmpeg-path /usr/bin/ffmpeg -o '" + temporaryPath(name) +
                          "'");
}

std::string foreignFile(int packetMs, const std::string& suffix)
{
    const std::string ten = mediatest::fixture("natdec_mkv_ten.wav", tones(10, 250.0, 4.0));
    const std::string opus = "natdec_foreign_" + std::to_string(packetMs) + ".opus";
    // The name leaves out the suffix, so the mka and mkv files share one encoding. The remux below
    // copies the packets, which preserves their length.
    const std::string encoded =
        packetMs <= 60
            ? made(opus, "opusenc --quiet --framesize " + std::to_string(packetMs) + " '" + ten + "' '" +
                             temporaryPath(opus) + "'")
            : ffmpegFile(opus, "-i '" + ten + "' -c:a libopus -mapping_family 255 -frame_duration " +
                                   std::to_string(packetMs));
    return ffmpegFile("natdec_foreign_" + std::to_string(packetMs) + "." + suffix,
                      "-i '" + encoded + "' -c:a copy");
}

std::vector<float> decodedByFfmpeg(const std::string& path, int& channels)
{
    Scratch scratch;
    return opusreference::decodedByFfmpeg(path, scratch.path("decoded.raw"), channels);
}

std::vector<float> renderedByEngine(const std::vector<float>& interleaved, int channels, ChannelLayout layout,
                                    std::size_t frames)
{
    std::vector<float> out;
    const AudioEngineSettings settings = decoderEngineSettings(48000.0f, 2);
    QLN::AudioEngine* engine = nullptr;
    if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
    {
        ADD_FAILURE() << "no engine";
        return out;
    }
    QLN::SpatDecoderQueue* queue = nullptr;
    EXPECT_EQ(engine->createSpatDecoderQueue(&queue), QLN::EngineError::Success);
    std::size_t pushed = 0;
    // Offers as many floats as the queue has room for and advances by what it accepted, so a
    // partial enqueue continues at the right sample. Once everything is handed over, the end of
    // the stream is marked.
    const auto push = [&]
    {
        if (pushed < interleaved.size())
        {
            const int room = queue->getFreeSpaceInQueue(layout);
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(room), interleaved.size() - pushed);
            pushed += static_cast<std::size_t>(
                queue->enqueueData(interleaved.data() + pushed, static_cast<int>(n), layout));
        }
        if (pushed >= interleaved.size())
            queue->setEndOfStream(true);
    };
    // Filled before play(), so the first block already has audio.
    push();
    queue->play();
    std::vector<float> block(2048);
    while (out.size() < frames * 2)
    {
        push();
        engine->getAudioMix(block.data(), 2048, 2);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(frames * 2);
    QLN_DestroyAudioEngine(&engine);
    (void)channels;
    return out;
}

Scratch::Scratch()
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so the folder's name is known only after the call.
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-mkvplayer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    folder = pattern;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(folder, ignored);
}

std::vector<unsigned char> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, so callers check the size.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Truncation matters because tests rewrite one name with contents of varying length; a longer
    // predecessor would otherwise leave its tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace playertest
