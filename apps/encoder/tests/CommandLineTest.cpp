// The encoder program's command line, run as a program without a display: exit codes, messages, usage and
// version text.
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace EncoderTest;

namespace
{
// Compared as a whole with the standard output, so each space and blank line counts. The lists of
// spatial and output formats are split over several literals with no line break between them,
// because the program prints each list on one line.
const std::string usageText =
    "ombra-encoder \\\n"
    "    [--help] [--version] \\\n"
    "    --spatial SPATIAL.wav --spatial-format SPATIAL_FORMAT [--from-protools] \\\n"
    "    [--focus-size-deg 90.0 --off-focus-level-dB -0.0] \\\n"
    "    [--headlocked HEADLOCKED.wav] \\\n"
    "    [--video VIDEO_PATH [--video-layout VIDEO_LAYOUT]] \\\n"
    "    [--playback-metadata METADATA_PATH ]   \\\n"
    "    --output OUTPUT_PATH --output-format OUTPUT_FORMAT\n"
    "\n"
    "  -h,--help                    print this help message, and exit\n"
    "  -V,--version                 print version string, and exit\n"
    "  -s,--spatial            ARG  path to spatial audio (WAV)\n"
    "  -f,--spatial-format     ARG  one of {hhoa, ambix-first, fuma-first, ambix-second, fuma-second, "
    "ambix-third}\n"
    "  -p,--from-protools           the HHOA spatial audio WAV file was exported by Pro Tools\n"
    "     --focus-size-deg     ARG  size of the focus area (degrees)\n"
    "     --off-focus-level-dB ARG  off-focus level (decibels)\n"
    "  -H,--headlocked         ARG  path to headlocked audio (WAV)\n"
    "  -v,--video              ARG  input video path\n"
    "  -m,--playback-metadata  ARG  metadata file path\n"
    "     --video-layout       ARG  one of {mono, top-bottom, left-right} default mono\n"
    "  -o,--output             ARG  output path\n"
    "  -F,--output-format      ARG  one of {ombra-hhoa, semibra-hhoa, yt360-ambix-first, "
    "glaive-vitrea-video, "
    "fuma-first, ambix-first, fuma-second, mkv-360, mkv-360-ambix-second, mkv-180, mkv-180-ambix-second}\n"
    "     --ffmpeg-path        ARG  override path to ffmpeg\n"
    "     --mp4box-path        ARG  override path to MP4Box\n"
    "     --python-path        ARG  override path to Python\n"
    "     --spatialmedia-path  ARG  override path to Google spatialmedia\n"
    "\n"
    "Focus is disabled by default, and enabled if\n"
    "--focus-size-deg and --off-focus-level-dB are given.\n"
    "\n"
    "\"HHOA\" (Hybrid Higher-Order Ambisonics) is the\n"
    "Sonodesk 8-channel format.\n"
    "\n"
    "Logs are written to the same location as the GUI version,\n"
    "if things don't seem to work then check there.\n"
    "\n"
    "An existing output file is overwritten.\n";

// Runs the built program inside one temporary folder that all the tests of the suite share. Input
// files are made once, and what a run leaves behind, such as x.wav or the log, stays there for the
// tests that follow.
class CommandLine : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        // The path goes into the shell command between single quotes, so spaces in it do no harm.
        // The commands are chained with &&, so the first one that fails fails the assertion, and
        // the set-up returns before protools.wav is made.
        const std::string dir = folder->folder.getFullPathName().toStdString();
        // Inputs made by sox: an 8-channel and a stereo WAV, and a file that is no audio at all.
        ASSERT_TRUE(
            shell("cd '" + dir +
                  "' && sox -n -r 48000 -b 24 -c 8 hhoa.wav synth 0.1 sine 440 && "
                  "sox -n -r 48000 -b 24 -c 2 stereo.wav synth 0.1 sine 440 && echo text > notaudio.wav && "
                  "head -c 1000 /dev/urandom > meta.bin && mkdir home"));
        // A broadcast WAV whose originator says Pro Tools.
        juce::WavAudioFormat wav;
        auto stream = folder->file("protools.wav").createOutputStream();
        juce::StringPairArray bext;
        bext.set(juce::WavAudioFormat::bwavOriginator, "Pro Tools");
        // The writer takes over the stream, hence release(). It completes the WAV header and
        // closes the file when it is destroyed at the end of this function, before any test reads
        // the file.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.release(), 48000, 8, 24, bext, 0));
        juce::AudioBuffer<float> block(8, 480);
        // A new AudioBuffer holds undefined samples until it is cleared.
        block.clear();
        writer->writeFromAudioSampleBuffer(block, 0, 480);
    }
    // Runs once after the last test of the suite; the folder must outlive each single test, so no
    // fixture object owns it.
    static void TearDownTestSuite() { delete folder; }

    // The program starts with the test folder as its working directory, so rows can use bare names
    // such as hhoa.wav. HOME points to a folder inside it, which keeps the log out of the real
    // user's home.
    static ProgramResult run(std::vector<std::string> args)
    {
        // The list was passed by value, so adding the program in front leaves the caller's row
        // unchanged for the trace and the checks after the run.
        args.insert(args.begin(), OMBRA_ENCODER_BINARY);
        const std::string dir = folder->folder.getFullPathName().toStdString();
        // No display: the command line must need none.
        return runProgram(args, {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + dir + "/home", "XDG_CONFIG_HOME"},
                          dir);
    }

    static TempFolder* folder;
};
TempFolder* CommandLine::folder = nullptr;

struct Row
{
    // Without the program's own name, which run() puts in front. No row is empty, and the test
    // relies on that when it reads args[0].
    std::vector<std::string> args;
    int exitCode;
    std::string err; // the standard error stream, exactly (progress lines aside: none of these rows encodes)
};

// The exit code tells which step refused: 1 for option parsing, 2 for a bad or missing format or
// combination of options, 3 for a missing file or output path, 4 for an output format that passed
// those checks but has no encoder for this input.
TEST_F(CommandLine, ExitCodesAndMessages)
{
    // Most rows satisfy the earlier checks to reach the next one, so they also fix the order:
    // spatial format, video layout, output format, then files. A directory counts as a missing
    // file. The percentages follow from blocks of 1024 samples: hhoa.wav has 0.1 s x 48000 = 4800,
    // so the first block gives 1024 / 4800 = 21% and the fifth 100%. The 480 samples of
    // protools.wav fit in one block, hence only 0% and 100%.
    const Row rows[] = {
        {{"--version"}, 0, ""},
        {{"--help", "--spatial-format", "bogus"}, 0, ""},
        {{"--output"}, 1, "argv[0]: option '--output' requires an argument\n"},
        {{"-x"}, 1, "argv[0]: invalid option -- 'x'\n"},
        {{"--help=yes"}, 1, "argv[0]: option '--help' doesn't allow an argument\n"},
        {{"a.wav"}, 2, "Spatial format required\n"},
        {{"-f", ""}, 2, "Spatial format required\n"},
        {{"-f", "HHOA"}, 2, "no such spatial format \"HHOA\"\n"},
        {{"-f", "hhoa", "--video-layout", "stacked"}, 2, "no such video layout \"stacked\"\n"},
        {{"-f", "hhoa"}, 2, "Output format required\n"},
        {{"-f", "hhoa", "-F", "mp4"}, 2, "no such output format \"mp4\"\n"},
        {{"-f", "hhoa", "-F", "ambix-first", "--focus-size-deg", "60"},
         2,
         "--focus-size-deg and --off-focus-level-dB must be set together\n"},
        {{"-f", "hhoa", "-F", "ambix-first", "--off-focus-level-dB", "-6"},
         2,
         "--focus-size-deg and --off-focus-level-dB must be set together\n"},
        {{"-f", "hhoa", "-F", "ambix-first", "-v", "v.mp4"},
         2,
         "Video input not allowed for this output format.\n"},
        {{"-f", "hhoa", "-F", "mkv-360"}, 2, "Video input required for this output format.\n"},
        {{"-f", "hhoa", "-F", "ambix-first", "-m", "meta.bin"},
         2,
         "Playback metadata is only allowed for MP4 output formats.\n"},
        {{"-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"}, 3, "Spatial audio file does not exist: ''\n"},
        {{"-s", "missing.wav", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"},
         3,
         "Spatial audio file does not exist: 'missing.wav'\n"},
        {{"-s", "home", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"},
         3,
         "Spatial audio file does not exist: 'home'\n"},
        {{"-s", "hhoa.wav", "-H", "nope.wav", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"},
         3,
         "Headlocked file does not exist: 'nope.wav'\n"},
        {{"-s", "hhoa.wav", "-f", "hhoa", "-F", "ambix-first"}, 3, "Output path required\n"},
        {{"-s", "hhoa.wav", "-f", "hhoa", "-F", "fuma-second", "-o", "x.wav"},
         4,
         "unrecognized output format\n"},
        {{"-s", "hhoa.wav", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"},
         0,
         "  0% converting audio\n 21% converting audio\n 42% converting audio\n 64% converting audio\n"
         " 85% converting audio\n100% converting audio\n"},
        {{"-s", "protools.wav", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"},
         0,
         "WARNING: this spatial audio file seems to be from Pro Tools.\nYou probably want to pass "
         "--from-protools.\n"
         "  0% converting audio\n100% converting audio\n"},
        {{"-s", "hhoa.wav", "-p", "-f", "ambix-first", "-F", "ambix-first", "-o", "x.wav"},
         0,
         "Pro Tools channel map only applicable to QLN 8-channel input. Not remapping.\n"
         "  0% converting audio\n 21% converting audio\n 42% converting audio\n 64% converting audio\n"
         " 85% converting audio\n100% converting audio\n"},
    };
    for (const auto& row : rows)
    {
        // Used only in the trace, so that a failure names the row it came from.
        std::string joined;
        for (const auto& a : row.args)
            joined += " " + a;
        SCOPED_TRACE("arguments:" + joined);
        const ProgramResult result = run(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.err, row.err);
        // A parsing error puts its message on the error stream and the full usage text on standard
        // output. With the other error codes, standard output stays empty.
        if (row.exitCode == 1)
        {
            EXPECT_EQ(result.out, usageText);
        }
        else if (row.args[0] != "--version" && row.args[0] != "--help")
        {
            // Successful encodes are covered too: progress and warnings go to the error stream.
            // Rows that begin with --version or --help do print, and the next test checks their
            // text.
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST_F(CommandLine, UsageAndVersionTextByteForByte)
{
    EXPECT_EQ(run({"--help"}).out, usageText);
    EXPECT_EQ(run({"-h"}).out, usageText);
    EXPECT_EQ(run({"--version"}).out, "Ombra Encoder v3.3.1\n");
    // The invalid format is not looked at once the version is asked for; alone it would end with
    // exit code 2.
    EXPECT_EQ(run({"-V", "-f", "nonsense"}).out, "Ombra Encoder v3.3.1\n");
    // Both: only the usage text.
    const ProgramResult both = run({"--version", "--help"});
    // The usage text wins although --version comes first on the command line.
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.out, usageText);
}

TEST_F(CommandLine, WritesItsLogInTheUsersApplicationDataFolder)
{
    run({"--version"});
    // Follows from the HOME that run() sets.
    const juce::File log = folder->file("home/.config/Ombra/Encoder.log");
    ASSERT_TRUE(log.existsAsFile());
    EXPECT_TRUE(log.loadFileAsString().contains("Ombra Encoder v3.3.1"));
    run({"-s", "hhoa.wav", "-f", "hhoa", "-F", "ambix-first", "-o", "x.wav"});
    // The search text leaves out the first letter of the word, so it matches whether the log
    // writes it with a capital or not.
    EXPECT_TRUE(log.loadFileAsString().contains("etadata in: hhoa.wav"));
}

} // namespace
