// The 360/180 and video-site MP4 encoders end to end: generated video and WAVs (a distinct tone per channel)
// through ffmpeg and the MP4Box and injector stand-ins the build puts beside the encoder; the results are
// read back with ffprobe, AtomicParsley and ffmpeg's decoder, and the logged command lines compared with the
// lists the formats are made with.
#include "BuiltInEncoders.h"
#include "Encoder.h"
#include "OutputFormat.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace
{
// The tool paths below are built from this folder, so it has to stay the first of the three:
// globals in one source file are initialised in order.
const juce::File encoderFolder = juce::File(OMBRA_ENCODER_BINARY).getParentDirectory();
const juce::String mp4box = encoderFolder.getChildFile("MP4Box").getFullPathName();
const juce::String injector =
    encoderFolder.getChildFile("Data/spatial-media-2.0/spatialmedia").getFullPathName();

// Returns what the command writes to standard output. The exit status is dropped, so a command
// that fails shows up as empty or short text, which the callers' expectations then reject.
std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Makes a path one shell word: inside single quotes only the quote itself is special, so it's
// becomes 'it'\''s'.
std::string quote(const juce::String& path)
{
    return "'" + path.replace("'", "'\\''").toStdString() + "'";
}

/** One atom of AtomicParsley's tree: its path of names ("moov/trak[2]/meta/xml " style is built by the test)
    with offset and size. */
struct Atom
{
    // 0 for a top-level atom, one more for each level of nesting.
    int depth;
    std::string name;
    // Byte position of the atom's start in the file, its header included; size counts the header
    // too.
    long long offset;
    long long size;
};

// Turns the printed tree into a flat list in file order, a parent directly before its descendants.
// The nesting survives only in depth, and childrenOf and hasDescendant depend on that order.
std::vector<Atom> atomTree(const juce::File& file)
{
    std::vector<Atom> atoms;
    std::istringstream lines(capture("AtomicParsley " + quote(file.getFullPathName()) + " -T 2>/dev/null"));
    // The name is matched as any four characters because it may contain a space, as in "xml "; a
    // uuid atom is printed with its long form instead.
    const std::regex line(R"(^( *)Atom (uuid=[0-9a-f-]+|.{4}) @ (\d+) of size: (\d+))");
    std::string text;
    while (std::getline(lines, text))
    {
        // Holds the position of the word "Atom", and is used just to skip the lines that describe
        // no atom.
        const auto bom = text.find("Atom");
        if (bom == std::string::npos)
            continue;
        // The first line starts with a byte-order mark.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0)
            text = text.substr(3);
        std::smatch m;
        // The indent gives the depth: no spaces is 0, 5 spaces give (5 - 1) / 4 = 1 and 9 give 2.
        if (std::regex_search(text, m, line))
            atoms.push_back({m[1].length() == 0 ? 0 : static_cast<int>((m[1].length() - 1) / 4), m[2].str(),
                             std::stoll(m[3].str()), std::stoll(m[4].str())});
    }
    return atoms;
}

/** The children of the atom at index parent (-1: top level). */
std::vector<size_t> childrenOf(const std::vector<Atom>& atoms, int parent)
{
    std::vector<size_t> out;
    // Deeper descendants are passed over by this depth test. With depths 0, 1, 2, 1, 0 the
    // children of entry 0 are entries 1 and 3.
    const int depth = parent < 0 ? 0 : atoms[parent].depth + 1;
    for (size_t i = parent < 0 ? 0 : parent + 1; i < atoms.size(); ++i)
    {
        // The first atom no deeper than the parent ends its subtree.
        if (parent >= 0 && atoms[i].depth <= atoms[parent].depth)
            break;
        if (atoms[i].depth == depth)
            out.push_back(i);
    }
    return out;
}

// Finds the nth child of that name, counted from 0, or -1. Since nth drops only on a name match,
// other atoms in between don't count. A parent of -1 means the top level, so a failed lookup
// passed straight back in would search there.
int childNamed(const std::vector<Atom>& atoms, int parent, const std::string& name, int nth = 0)
{
    for (size_t i : childrenOf(atoms, parent))
        if (atoms[i].name == name && nth-- == 0)
            return static_cast<int>(i);
    return -1;
}

// Looks at any depth below the parent, not just its children. There is no top-level form as in
// childNamed: parent must be the index of an atom.
bool hasDescendant(const std::vector<Atom>& atoms, int parent, const std::string& name)
{
    for (size_t i = parent + 1; i < atoms.size() && atoms[i].depth > atoms[parent].depth; ++i)
        if (atoms[i].name == name)
            return true;
    return false;
}

/** The payload of a full box ('xml ') or of a 'uuid' box, read from the file. */
std::string boxPayload(const juce::File& file, const Atom& atom, int header)
{
    juce::FileInputStream in(file);
    // The header is the count of bytes before the payload: 12 for 'xml ' (size, type, then version
    // and flags, 4 bytes each) and 24 for 'uuid' (size and type, then the 16-byte identifier).
    in.setPosition(atom.offset + header);
    juce::MemoryBlock block;
    in.readIntoMemoryBlock(block, static_cast<size_t>(atom.size - header));
    return block.toString().toStdString();
}

/** Decodes audio stream index of the file to float samples, one vector per channel. */
std::vector<std::vector<float>> decodeAudio(const juce::File& file, int index, int channels,
                                            const juce::File& scratch)
{
    // The selector 0:a:N counts audio streams alone, so index 0 is the first audio track even
    // though the video comes before it. With -y the same scratch file can be used again for the
    // next track.
    shell("ffmpeg -v error -y -i " + quote(file.getFullPathName()) + " -map 0:a:" + std::to_string(index) +
          " -f f32le -acodec pcm_f32le " + quote(scratch.getFullPathName()));
    juce::MemoryBlock raw;
    scratch.loadFileAsData(raw);
    const auto* samples = static_cast<const float*>(raw.getData());
    // Two seconds of 4 channels at 48000 Hz are 1536000 bytes, so 1536000 / 4 / 4 = 96000 frames.
    const size_t frames = raw.getSize() / sizeof(float) / static_cast<size_t>(channels);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    // The raw samples are interleaved by frame; this sorts them into one vector per channel.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].push_back(samples[i * static_cast<size_t>(channels) + c]);
    return out;
}

/** Power of a frequency in a signal (Goertzel), over its middle second. */
double tonePower(const std::vector<float>& signal, double frequency, double rate)
{
    // For 96000 samples this covers 24000 to 71999, away from both ends of the decoded audio. At
    // 48000 Hz that second holds a whole number of cycles of any multiple of 100 Hz, so the test
    // tones hardly leak into one another's result.
    const size_t start = signal.size() / 4, length = std::min<size_t>(signal.size() / 2, 48000);
    const double w = 2.0 * M_PI * frequency / rate, coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = start; i < start + length; ++i)
    {
        const double s = signal[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Dividing by the squared length makes the result independent of the duration: a sine of
    // amplitude A gives about A * A / 4, so the inputs' 0.25 gives about 0.0156.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(length * length);
}

/** The tone (of 300, 400, ..., 1200 Hz) that dominates a channel, 0 for silence; a tone dominates when the
    next strongest holds less than a tenth of its power. */
int dominantTone(const std::vector<float>& signal)
{
    std::vector<std::pair<double, int>> powers;
    for (int f = 300; f <= 1200; f += 100)
        powers.push_back({tonePower(signal, f, 48000.0), f});
    // Sorting through reverse iterators puts the strongest tone first.
    std::sort(powers.rbegin(), powers.rend());
    // This limit matches a sine of amplitude 0.002, far below the 0.25 of the inputs, so leftovers
    // of the lossy codec can still pass as silence.
    if (powers[0].first < 1e-6)
        return 0;
    // When two tones are too close the result is -1, which no expected list contains, so a mixed
    // channel fails the comparison.
    return powers[1].first < powers[0].first * 0.1 ? powers[0].second : -1;
}

// The generated files live in folder and vanish with this object, so it has to outlast the cases
// that read them.
struct Inputs
{
    TempFolder folder;
    juce::File video, hhoa, ambix, headlocked;
};

/** One encode: the output format, which inputs, the video layout. */
struct Case
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    // In the test, 2 selects the video site's expectations and 14 the half (180) projection; 1 is
    // the full projection with separate audio tracks.
    OutputFormatType type;
    bool spatial;
    bool headlocked;
    // 2 is expected as top-bottom and 3 as left-right; 1 is expected as mono.
    VideoLayout layout;
};

// Rebuilds a command line as the encoder logs it, with single spaces and no quoting: {"python3",
// "--version"} becomes "$ python3 --version".
std::string joined(const std::vector<std::string>& args)
{
    std::string out = "$";
    for (const auto& a : args)
        out += " " + a;
    return out;
}

// Runs one encode per Case. The inputs are generated once for the whole suite and shared, so a
// case must leave them as they are and write to a folder of its own.
class VideoEncoders : public ::testing::TestWithParam<Case>
{
  public:
    static void SetUpTestSuite()
    {
        inputs = new Inputs;
        const juce::File& dir = inputs->folder.folder;
        inputs->video = dir.getChildFile("video.mp4");
        inputs->hhoa = dir.getChildFile("hhoa.wav");
        inputs->ambix = dir.getChildFile("ambix.wav");
        inputs->headlocked = dir.getChildFile("headlocked.wav");
        auto tones = [](int first, int count)
        {
            // The '|' separates channels for aevalsrc: tones(300, 4) gives four channels at 300,
            // 400, 500 and 600 Hz.
            std::string expression;
            for (int i = 0; i < count; ++i)
                expression +=
                    (i ? "|" : "") + std::string("0.25*sin(2*PI*") + std::to_string(first + 100 * i) + "*t)";
            return expression;
        };
        // A 2-s equirectangular (2:1) test picture.
        ASSERT_TRUE(shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x320:rate=30 -t 2 -c:v libx264 "
                          "-pix_fmt yuv420p " +
                          quote(inputs->video.getFullPathName())));
        // The eight channels carry 300 to 1000 Hz and the head-locked pair 1100 and 1200 Hz, so no
        // tone is shared between them and a swapped track or channel can be told from its pitch.
        ASSERT_TRUE(shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + tones(300, 8) +
                          ":s=48000:d=2' -c:a pcm_s24le " + quote(inputs->hhoa.getFullPathName())));
        ASSERT_TRUE(shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + tones(300, 4) +
                          ":s=48000:d=2' -c:a pcm_s24le " + quote(inputs->ambix.getFullPathName())));
        // This input is at 44100 Hz while the results are expected at 48000 Hz, so the cases that
        // use it also cover the rate conversion.
        ASSERT_TRUE(shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + tones(1100, 2) +
                          ":s=44100:d=2' -c:a pcm_s24le " + quote(inputs->headlocked.getFullPathName())));
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder with the generated files.
        delete inputs;
        inputs = nullptr;
    }

    static Inputs* inputs;
};
Inputs* VideoEncoders::inputs = nullptr;

// Encodes one case, then checks it from the outside in: the logged commands against lists built
// here, the streams seen by ffprobe, the metadata boxes, and last the tone on each decoded
// channel. Checks that later steps build on are ASSERTs; the others are EXPECTs, so one run can
// report several differences.
TEST_P(VideoEncoders, MakeTheFileAndTheCommandLinesOfTheFormat)
{
    const Case& c = GetParam();
    const bool site = c.type == 2;
    const bool full = c.type != 14;
    TempFolder out;
    const juce::File output = out.file("out.mp4");

    juce::WavAudioFormat wav;
    // The parameters take plain pointers from these, so the readers are declared before the
    // encoder and outlive it. One that the case doesn't ask for stays null.
    std::unique_ptr<juce::AudioFormatReader> spatialReader, headlockedReader;
    // The video site's file gets first-order ambiX in: it goes to the 8-channel format and back, so each tone
    // must come out on the channel it went in on.
    if (c.spatial)
        spatialReader.reset(
            wav.createReaderFor(new juce::FileInputStream(site ? inputs->ambix : inputs->hhoa), true));
    if (c.headlocked)
        headlockedReader.reset(wav.createReaderFor(new juce::FileInputStream(inputs->headlocked), true));

    Encoder::InitParams params;
    params.spatial = spatialReader.get();
    params.headlocked = headlockedReader.get();
    params.outputPath = output.getFullPathName();
    // The code has to fit the file opened above: 2 goes with the 4-channel ambix.wav and 1 with
    // the 8-channel hhoa.wav.
    params.spatialFormat = site ? 2 : 1;
    params.videoPath = inputs->video.getFullPathName();
    params.videoLayout = c.layout;
    params.ffmpegPath = resolveToolPath("ffmpeg");
    params.mp4boxPath = mp4box;
    params.pythonPath = resolveToolPath("python3");
    params.spatialMediaPath = injector;

    registerBuiltInEncoders();
    const OutputFormat format = makeOutputFormat(c.type);
    ASSERT_TRUE(format.create);
    // Installed before the encoder is created, so that lines logged from then on are caught; being
    // declared first, it is also destroyed after the encoder.
    CapturingLogger log;
    std::unique_ptr<Encoder> encoder(format.create(params));
    const Encoder::RunResult run = encoder->runNow();
    std::string logText;
    for (const auto& line : log.lines)
        logText += line + "\n";
    ASSERT_EQ(run, Encoder::RunResult::finished) << encoder->getFailureMessage() << "\n" << logText;
    ASSERT_TRUE(output.existsAsFile());

    // The logged command lines, with the job's intermediate folder read from the first of them.
    std::vector<std::string> commands;
    // A leading "$ " marks a command line; other log lines are left out of the comparison.
    for (const auto& line : log.lines)
        if (line.rfind("$ ", 0) == 0)
            commands.push_back(line);
    ASSERT_FALSE(commands.empty());
    const std::smatch folderMatch = [&]
    {
        // Which WAV the first command names depends on the case: -spatA for spatial jobs,
        // -headlocked for jobs without spatial input, -audio for the site. The match keeps
        // iterators into commands[0], so that string must stay unchanged while folderMatch is in
        // use.
        std::smatch m;
        std::regex_search(commands[0], m, std::regex(R"((/\S*/)ombra(-spatA|-headlocked|-audio)\.wav)"));
        return m;
    }();
    ASSERT_FALSE(folderMatch.empty()) << commands[0];
    // From /tmp/x/ombra-spatA.wav this makes /tmp/x/ombra, the common start of the intermediate
    // files' names.
    const std::string tmp = folderMatch[1].str() + "ombra";
    const std::string ffmpeg = params.ffmpegPath.toStdString(), python = params.pythonPath.toStdString();
    const std::string video = params.videoPath.toStdString(), result = output.getFullPathName().toStdString();
    const std::string stereo = c.layout == 2 ? "top-bottom" : c.layout == 3 ? "left-right" : "none";
    const bool headlockedOnly = !c.spatial;
    std::vector<std::vector<std::string>> expected;
    if (!site)
    {
        // The order of the arguments matters, since the lists are compared as text. The video is
        // stream-copied, and just the audio is encoded.
        std::vector<std::string> encode{ffmpeg, "-v", "info", "-nostats", "-y", "-f", "mp4", "-i", video};
        const std::vector<std::string> tail{"-shortest", "-c:v", "copy", "-c:a", "aac",
                                            "-q:a",      "2",    "-f",   "mp4",  tmp + "-encoded.mp4"};
        // A job with spatial input takes three WAVs even when the case has no head-locked input;
        // that third track is then expected to be silent.
        if (headlockedOnly)
            encode.insert(encode.end(),
                          {"-f", "wav", "-i", tmp + "-headlocked.wav", "-map", "0:V:0", "-map", "1"});
        else
            encode.insert(encode.end(), {"-f",   "wav",   "-i",   tmp + "-spatA.wav",
                                         "-f",   "wav",   "-i",   tmp + "-spatB.wav",
                                         "-f",   "wav",   "-i",   tmp + "-headlocked.wav",
                                         "-map", "0:V:0", "-map", "1",
                                         "-map", "2",     "-map", "3"});
        encode.insert(encode.end(), tail.begin(), tail.end());
        // Guards the list itself: 9 leading arguments and 10 in the tail, plus 8 for one WAV or 20
        // for three, make 27 or 39.
        EXPECT_EQ(encode.size(), headlockedOnly ? 27u : 39u);
        // tk=0 addresses the movie as a whole. The video is track 1, so the three audio tracks are
        // 2, 3 and 4.
        std::vector<std::string> mux{mp4box.toStdString(), "-noprog",  "-set-meta",
                                     "corv:tk=0",          "-set-xml", tmp + "-moov.xml:tk=0"};
        if (!headlockedOnly)
            mux.insert(mux.end(), {"-set-meta", "corv:tk=2", "-set-xml", tmp + "-qln8a.xml:tk=2", "-set-meta",
                                   "corv:tk=3", "-set-xml", tmp + "-qln8b.xml:tk=3", "-set-meta", "corv:tk=4",
                                   "-set-xml", tmp + "-headlocked.xml:tk=4"});
        mux.insert(mux.end(), {"-out", tmp + "-muxed.mp4", tmp + "-encoded.mp4"});
        std::vector<std::string> inject{python,
                                        injector.toStdString(),
                                        "-i",
                                        "-s",
                                        stereo,
                                        "--equirectangular-projection",
                                        full ? "full" : "half",
                                        tmp + "-muxed.mp4",
                                        result,
                                        "--ombra-xml",
                                        tmp + "-moov.xml"};
        if (!headlockedOnly)
            inject.insert(inject.end(), {"--ombra-track-layout", "4+4+2"});
        // The version calls are part of the expected log: each tool is tried right before the
        // stage that needs it, MP4Box before the mux and Python before the injector.
        expected = {encode, {mp4box.toStdString(), "-version"}, mux, {python, "--version"}, inject};
    }
    else
    {
        // The site's file has a single audio track and no MP4Box stage, so the encode result goes
        // directly to the injector.
        std::vector<std::string> encode{ffmpeg,
                                        "-v",
                                        "info",
                                        "-nostats",
                                        "-y",
                                        "-f",
                                        "mp4",
                                        "-i",
                                        video,
                                        "-channel_layout",
                                        headlockedOnly ? "stereo" : "4.0",
                                        "-f",
                                        "wav",
                                        "-i",
                                        tmp + "-audio.wav",
                                        "-map",
                                        "0:V:0",
                                        "-map",
                                        "1",
                                        "-shortest",
                                        "-c:v",
                                        "copy",
                                        "-c:a",
                                        "aac",
                                        "-b:a",
                                        "512k",
                                        "-f",
                                        "mp4",
                                        tmp + ".mp4"};
        // The head-locked and the spatial form have the same length, because they differ in the
        // value of -channel_layout alone.
        EXPECT_EQ(encode.size(), 29u);
        // Jobs with spatial input use -ai, and their audio track is expected to carry an SA3D box
        // further down; the others use -i and must have none.
        std::vector<std::string> inject{python,
                                        injector.toStdString(),
                                        headlockedOnly ? "-i" : "-ai",
                                        "-s",
                                        stereo,
                                        "--equirectangular-projection",
                                        "full",
                                        tmp + ".mp4",
                                        result};
        if (!headlockedOnly)
            inject.insert(inject.end(), {"--ombra-xml", tmp + "-metadata"});
        expected = {encode, {python, "--version"}, inject};
    }
    // Has to stop the test on a mismatch, as the loop indexes commands by the length of expected.
    ASSERT_EQ(commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(commands[i], joined(expected[i]));

    // ffprobe: the streams, their channels and rates, and the spherical side data of the video.
    const std::string probe = capture(
        "ffprobe -v error -show_entries stream=codec_type,channels,sample_rate:stream_side_data=side_data_"
        "type,projection,type -of compact=p=0:nk=1 " +
        quote(output.getFullPathName()));
    std::vector<int> channels;
    std::istringstream probeLines(probe);
    std::string probeLine;
    while (std::getline(probeLines, probeLine))
    {
        std::smatch m;
        // The rate is part of the pattern, so a stream at 44100 Hz would be missing from channels
        // and fail the comparison below.
        if (std::regex_match(probeLine, m, std::regex(R"(audio\|48000\|(\d+).*)")))
            channels.push_back(std::stoi(m[1].str()));
    }
    // The site gets one track of 4 or 2 channels. The other formats get 4+4+2 with spatial input,
    // or a lone stereo track without it.
    const std::vector<int> expectedChannels = site             ? std::vector<int>{headlockedOnly ? 2 : 4}
                                              : headlockedOnly ? std::vector<int>{2}
                                                               : std::vector<int>{4, 4, 2};
    EXPECT_EQ(channels, expectedChannels) << probe;
    EXPECT_NE(probe.find("Spherical Mapping|equirectangular"), std::string::npos) << probe;
    const char* stereoType = c.layout == 2   ? "Stereo 3D|top and bottom"
                             : c.layout == 3 ? "Stereo 3D|side by side"
                                             : "Stereo 3D|2D";
    EXPECT_NE(probe.find(stereoType), std::string::npos) << probe;
    // A second, plainer probe gives the order of the streams, video first; the track numbers used
    // in the commands and in the box checks rely on that order.
    std::string types;
    std::istringstream typeLines(
        capture("ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 " +
                quote(output.getFullPathName())));
    while (std::getline(typeLines, probeLine))
        if (probeLine == "video" || probeLine == "audio")
            types += probeLine + " ";
    EXPECT_EQ(types, site || headlockedOnly ? "video audio " : "video audio audio audio ");

    // AtomicParsley: the metadata boxes on the right tracks, the spherical 'uuid' box, the site's SA3D.
    const std::vector<Atom> atoms = atomTree(output);
    const int moov = childNamed(atoms, -1, "moov");
    ASSERT_GE(moov, 0) << "no moov in AtomicParsley's tree";
    // Follows holder, meta, 'xml ' and stops at the first step that is absent. "(none)" means
    // there is no such box, while an empty string means the box is there with nothing in it; the
    // checks below tell the two apart.
    auto xmlOf = [&](int holder) -> std::string
    {
        const int meta = holder < 0 ? -1 : childNamed(atoms, holder, "meta");
        const int xml = meta < 0 ? -1 : childNamed(atoms, meta, "xml ");
        return xml < 0 ? std::string("(none)") : boxPayload(output, atoms[static_cast<size_t>(xml)], 12);
    };
    const std::string movieXml = xmlOf(moov);
    // The first trak is the video, so audio tracks are looked up from 1 on.
    const int videoTrack = childNamed(atoms, moov, "trak", 0);
    const std::string uuid = "uuid=ffcc8263-f855-4a93-8814-587a02521fdd";
    const int spherical = childNamed(atoms, videoTrack, uuid);
    ASSERT_GE(spherical, 0) << "no spherical uuid box in the video track";
    // Skips the 8 bytes of size and type and the 16 of the identifier; what remains is the XML
    // text.
    const std::string document = boxPayload(output, atoms[static_cast<size_t>(spherical)], 24);
    EXPECT_NE(document.find(full ? "<GSpherical:ProjectionType>equirectangular<"
                                 : "<GSpherical:ProjectionType>half_equirectangular<"),
              std::string::npos);
    EXPECT_NE(document.find("<GSpherical:StereoMode>" +
                            std::string(c.layout == 2   ? "top-bottom"
                                        : c.layout == 3 ? "left-right"
                                                        : "mono") +
                            "</GSpherical:StereoMode>"),
              std::string::npos);
    if (!site)
    {
        if (headlockedOnly)
            EXPECT_EQ(movieXml, "") << "a job without a spatial input stores an empty encoder document";
        else
            EXPECT_NE(movieXml.find("<encoder_metadata name=\"Ombra Encoder\""), std::string::npos)
                << movieXml;
        const char* values[] = {"qln_8a", "qln_8b", "headlocked"};
        // Index t + 1 steps over the video track. Without spatial input there is one audio track
        // to look at, and it must have no XML.
        for (int t = 0; t < (headlockedOnly ? 1 : 3); ++t)
        {
            const std::string xml = xmlOf(childNamed(atoms, moov, "trak", t + 1));
            if (headlockedOnly)
                EXPECT_EQ(xml, "(none)");
            else
                EXPECT_NE(xml.find(std::string("value=\"") + values[t] + "\""), std::string::npos) << xml;
        }
        EXPECT_FALSE(hasDescendant(atoms, moov, "SA3D"));
    }
    else
    {
        const int audioTrack = childNamed(atoms, moov, "trak", 1);
        // Checks both directions: the box must be present with spatial input and absent without
        // it.
        EXPECT_EQ(hasDescendant(atoms, audioTrack, "SA3D"), !headlockedOnly);
        if (headlockedOnly)
            EXPECT_EQ(movieXml, "(none)");
        else
            EXPECT_NE(movieXml.find("<spatial sample_rate=\"48000\" bit_depth=\"24\" format=\"ambix_4\""),
                      std::string::npos)
                << movieXml;
    }

    // The tones, decoded back from the AAC tracks, on the channels they went in on.
    const juce::File scratch = out.file("decoded.raw");
    // One inner list per audio track, one tone per channel; 0 stands for silence. The eight
    // spatial tones are split over two tracks, 300 to 600 and 700 to 1000 Hz. For the site,
    // spatial input wins: 1100 and 1200 Hz are expected just when the head-locked input is alone.
    std::vector<std::vector<int>> expectedTones;
    if (site)
        expectedTones = {headlockedOnly ? std::vector<int>{1100, 1200}
                                        : std::vector<int>{300, 400, 500, 600}};
    else if (headlockedOnly)
        expectedTones = {{1100, 1200}};
    else
        expectedTones = {{300, 400, 500, 600},
                         {700, 800, 900, 1000},
                         c.headlocked ? std::vector<int>{1100, 1200} : std::vector<int>{0, 0}};
    for (size_t track = 0; track < expectedTones.size(); ++track)
    {
        // The expected channel count is used to take the interleaved samples apart; the ffprobe
        // check above compares it with the real one.
        const auto decoded = decodeAudio(output, static_cast<int>(track),
                                         static_cast<int>(expectedTones[track].size()), scratch);
        // Two seconds at 48000 Hz are 96000 frames, so the limit leaves 6000 for losses at the
        // ends. It also keeps dominantTone from working on an empty or very short signal.
        ASSERT_GT(decoded[0].size(), 90000u) << "track " << track << " is about 2 s long";
        for (size_t ch = 0; ch < decoded.size(); ++ch)
            EXPECT_EQ(dominantTone(decoded[ch]), expectedTones[track][ch])
                << "track " << track << " channel " << ch;
    }
}

// Each type runs with both inputs or one of them, and the three layouts are spread over the cases
// instead of being multiplied out.
INSTANTIATE_TEST_SUITE_P(Cases, VideoEncoders,
                         ::testing::Values(Case{"Video360SpatialAndHeadlockedMono", 1, true, true, 1},
                                           Case{"Video180SpatialAndHeadlockedTopBottom", 14, true, true, 2},
                                           Case{"Video360SpatialOnlyLeftRight", 1, true, false, 3},
                                           Case{"Video180HeadlockedOnlyMono", 14, false, true, 1},
                                           Case{"Video360HeadlockedOnlyLeftRight", 1, false, true, 3},
                                           Case{"SiteSpatialAndHeadlockedMono", 2, true, true, 1},
                                           Case{"SiteSpatialOnlyTopBottom", 2, true, false, 2},
                                           Case{"SiteHeadlockedOnlyLeftRight", 2, false, true, 3}),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

} // namespace

namespace
{
/** The 360 encoder checks its tool paths before each stage; each fault ends the job with its message. */
TEST(VideoEncoderToolPaths, AnInvalidToolPathFailsTheJobWithItsMessage)
{
    TempFolder folder;
    const juce::File video = folder.file("v.mp4");
    ASSERT_TRUE(shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x160:rate=30 -t 1 -c:v libx264 "
                      "-pix_fmt yuv420p " +
                      quote(video.getFullPathName())));
    // One second of stereo, computed on demand with the second channel at twice the pitch of the
    // first. It keeps no read position, so the same reader can serve all rows.
    SyntheticReader headlocked(2, 48000, 48000,
                               [](int c, juce::int64 i)
                               { return 0.2f * std::sin(0.05f * static_cast<float>(i) * (c + 1)); });
    struct Row
    {
        juce::String ffmpeg, mp4boxPath, python, package;
        std::string message;
    };
    const juce::String ffmpeg = resolveToolPath("ffmpeg"), python = resolveToolPath("python3");
    // Each row spoils one path and keeps the others valid, in the order the stages use them, so
    // the message shows which check ended the job.
    const Row rows[] = {
        {"/nowhere/ffmpeg", mp4box, python, injector, "ffmpeg path is invalid: /nowhere/ffmpeg"},
        {ffmpeg, "/nowhere/MP4Box", python, injector, "mp4box path is invalid"},
        {ffmpeg, mp4box, "/nowhere/python", injector, "python path is invalid"},
        {ffmpeg, mp4box, python, "/nowhere/spatialmedia", "spatialmedia path is invalid"},
    };
    registerBuiltInEncoders();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.message);
        Encoder::InitParams params;
        params.headlocked = &headlocked;
        params.outputPath = folder.file("out.mp4").getFullPathName();
        params.videoPath = video.getFullPathName();
        params.ffmpegPath = row.ffmpeg;
        params.mp4boxPath = row.mp4boxPath;
        params.pythonPath = row.python;
        params.spatialMediaPath = row.package;
        // A new logger for each row, so the message searched for below can't come from an earlier
        // row.
        CapturingLogger log;
        std::unique_ptr<Encoder> encoder(makeOutputFormat(1).create(params));
        EXPECT_EQ(encoder->runNow(), Encoder::RunResult::failed);
        EXPECT_EQ(encoder->getFailureMessage().toStdString(), row.message);
        // Failures are logged with "! " in front, as commands are with "$ ".
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "! " + row.message), log.lines.end());
        // A failed job must leave no result behind. The rows share this output name, so a leftover
        // would also disturb the rows after it.
        EXPECT_FALSE(folder.file("out.mp4").exists());
    }
}

/** The program, given no tool paths, finds the stand-ins the build put beside it. */
TEST(VideoEncoderCommandLine, FindsTheToolsBesideTheProgram)
{
    TempFolder folder;
    const std::string dir = folder.folder.getFullPathName().toStdString();
    // The files are made inside the folder under bare names, because the program is started there
    // and gets the same relative names.
    ASSERT_TRUE(
        shell("cd " + quote(folder.folder.getFullPathName()) +
              " && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x160:rate=30 -t 1 -c:v libx264 "
              "-pix_fmt yuv420p v.mp4 && ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=1|sine=f=550:d=1' "
              "-f lavfi -i 'sine=f=660:d=1' -f lavfi -i 'sine=f=770:d=1' -filter_complex "
              "'[0][1][2]amerge=inputs=3,pan=4c|c0=c0|c1=c0|c2=c1|c3=c2' -ar 48000 -c:a pcm_s24le "
              "ambix.wav"));
    for (const char* format : {"ombra-hhoa", "yt360-ambix-first"})
    {
        SCOPED_TRACE(format);
        // The names without '=' are removed, so the program runs without a display. Setting HOME
        // and dropping XDG_CONFIG_HOME moves its settings folder into the test's folder, where the
        // log is read below.
        const ProgramResult result =
            runProgram({OMBRA_ENCODER_BINARY, "-s", "ambix.wav", "-f", "ambix-first", "-v", "v.mp4", "-F",
                        format, "-o", "out.mp4"},
                       {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + dir + "/home", "XDG_CONFIG_HOME"}, dir);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(folder.file("out.mp4").existsAsFile());
        const juce::String log = folder.file("home/.config/Ombra/Encoder.log").loadFileAsString();
        // The site format has no MP4Box stage, so this line is looked for in the other format
        // alone.
        if (std::string(format) == "ombra-hhoa")
        {
            EXPECT_TRUE(log.contains("$ " + mp4box + " -noprog -set-meta corv:tk=0")) << log;
        }
        EXPECT_TRUE(log.contains(" " + injector + " -")) << log;
        // Removed so that the next format's existence check can't be met by this one's file.
        folder.file("out.mp4").deleteFile();
    }
}
} // namespace
