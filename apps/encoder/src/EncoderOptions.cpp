/*
 * Turns the encoder's command line into one checked EncoderOptions value. makeEncoderOptionTable
 * registers the options, Getopt scans the arguments into text values by long name, and
 * parseEncoderOptions converts them, mapping format names to numbers, and then applies the rules
 * that span several options. Help and version requests are answered before a format name is looked
 * up, so they work without the required options. Problems leave as exceptions, so the user sees
 * the first one met.
 */
#include "EncoderOptions.h"

#include "EncoderLog.h"

#include <cstdlib>
#include <iostream>
#include <map>

#ifndef OMBRA_INSTALL_PREFIX
#define OMBRA_INSTALL_PREFIX "/usr/local"
#endif

namespace
{
// Written by hand, apart from the option table, so an added option shows up in the table text but
// not in this synopsis.
const char* const usageHeader =
    "ombra-encoder \\\n"
    "    [--help] [--version] \\\n"
    "    --spatial SPATIAL.wav --spatial-format SPATIAL_FORMAT [--from-protools] \\\n"
    "    [--focus-size-deg 90.0 --off-focus-level-dB -0.0] \\\n"
    "    [--headlocked HEADLOCKED.wav] \\\n"
    "    [--video VIDEO_PATH [--video-layout VIDEO_LAYOUT]] \\\n"
    "    [--playback-metadata METADATA_PATH ]   \\\n"
    "    --output OUTPUT_PATH --output-format OUTPUT_FORMAT\n"
    "\n";

const char* const usageFooter = "\n"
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

// The kind only words the message: an unknown "5.1" with the kind "video layout" gives: no such
// video layout "5.1".
template <typename Map> int lookUp(const Map& names, const std::string& name, const char* kind)
{
    const auto found = names.find(name);
    if (found == names.end())
        throw Getopt::Exception(std::string("no such ") + kind + " \"" + name + "\"");
    return found->second;
}
} // namespace

// The long names are also the keys parseEncoderOptions reads by; a name spelt differently there
// would silently yield its default. Short letters are case-sensitive, so h and H, v and V, f and F
// are separate options.
Getopt makeEncoderOptionTable()
{
    Getopt table;
    table.addFlag('h', "help", "print this help message, and exit");
    table.addFlag('V', "version", "print version string, and exit");
    table.addOption('s', "spatial", "path to spatial audio (WAV)");
    table.addOption('f', "spatial-format",
                    "one of {hhoa, ambix-first, fuma-first, ambix-second, fuma-second, ambix-third}");
    table.addFlag('p', "from-protools", "the HHOA spatial audio WAV file was exported by Pro Tools");
    table.addOption("focus-size-deg", "size of the focus area (degrees)");
    table.addOption("off-focus-level-dB", "off-focus level (decibels)");
    table.addOption('H', "headlocked", "path to headlocked audio (WAV)");
    table.addOption('v', "video", "input video path");
    table.addOption('m', "playback-metadata", "metadata file path");
    table.addOption("video-layout", "one of {mono, top-bottom, left-right} default mono");
    table.addOption('o', "output", "output path");
    table.addOption(
        'F', "output-format",
        "one of {ombra-hhoa, semibra-hhoa, yt360-ambix-first, glaive-vitrea-video, fuma-first, ambix-first, "
        "fuma-second, mkv-360, mkv-360-ambix-second, mkv-180, mkv-180-ambix-second}");
    table.addOption("ffmpeg-path", "override path to ffmpeg");
    table.addOption("mp4box-path", "override path to MP4Box");
    table.addOption("python-path", "override path to Python");
    table.addOption("spatialmedia-path", "override path to Google spatialmedia");
    return table;
}

QLN::EncoderApp::SpatialAudioFormat parseSpatialFormat(const std::string& name)
{
    // Without this test a missing option would be reported as an unknown spatial format with an
    // empty name.
    if (name.empty())
        throw Getopt::Exception("Spatial format required");
    static const std::map<std::string, int> names{{"hhoa", 1},        {"ambix-first", 2},
                                                  {"fuma-first", 3},  {"ambix-second", 4},
                                                  {"fuma-second", 5}, {"ambix-third", 6}};
    return lookUp(names, name, "spatial format");
}

QLN::EncoderApp::VideoLayout parseVideoLayout(const std::string& name)
{
    // A missing option needs no test for an empty name, since parseEncoderOptions passes "mono" in
    // that case.
    static const std::map<std::string, int> names{{"mono", 1}, {"top-bottom", 2}, {"left-right", 3}};
    return lookUp(names, name, "video layout");
}

QLN::EncoderApp::OutputFormatType parseOutputFormat(const std::string& name)
{
    if (name.empty())
        throw Getopt::Exception("Output format required");
    // parseEncoderOptions compares these numbers to decide on video and metadata, so a renumbered
    // or added format needs those conditions adapted too.
    static const std::map<std::string, int> names{{"ombra-hhoa", 1},
                                                  {"semibra-hhoa", 14},
                                                  {"yt360-ambix-first", 2},
                                                  {"glaive-vitrea-video", 3},
                                                  {"ambix-first", 4},
                                                  {"fuma-first", 5},
                                                  {"fuma-second", 6},
                                                  {"mkv-360", 10},
                                                  {"mkv-360-ambix-second", 11},
                                                  {"mkv-180", 12},
                                                  {"mkv-180-ambix-second", 13}};
    return lookUp(names, name, "output format");
}

void printEncoderUsage(const Getopt& table)
{
    std::cout << usageHeader << table.formatUsage(1) << usageFooter << std::flush;
}

void printEncoderVersion()
{
    std::cout << QLN::EncoderApp::applicationName << " v" << QLN::EncoderApp::applicationVersion << "\n"
              << std::flush;
}

std::string defaultCommandLineSpatialMediaPath()
{
    const char* programFiles = std::getenv("OMBRA_PROGRAM_FILES");
    // An empty variable counts as unset; otherwise the path would start at the file system root.
    const std::string root =
        programFiles != nullptr && *programFiles != 0 ? programFiles : OMBRA_INSTALL_PREFIX;
    return root + "/Ombra Sonodesk/Encoder/Data/spatial-media-2.0/spatialmedia";
}

EncoderOptions parseEncoderOptions(std::vector<std::string> args)
{
    // The pointers refer to the by-value copy args, which lives until the scan has returned.
    // args[0] must be the program name, as scanning starts at the second entry.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // getopt_long expects a null after the last argument; the count passed on leaves it out.
    argv.push_back(nullptr);
    return parseEncoderOptions(static_cast<int>(args.size()), argv.data());
}

EncoderOptions parseEncoderOptions(int argc, char** argv)
{
    const Getopt table = makeEncoderOptionTable();
    Getopt::Values values;
    try
    {
        values = table.parseOptions(argc, argv);
    }
    catch (const Getopt::ValidationException&)
    {
        // Only a malformed vector prints the usage; a wrong format name or option combination is
        // thrown without it. The bare throw keeps the exception's type.
        printEncoderUsage(table);
        throw;
    }
    if (values.getFlag("help"))
    {
        printEncoderUsage(table);
        // Derives from Getopt::Exception with an empty message, so a caller must catch
        // TerminalException ahead of the general type. With both flags given, help wins.
        throw EncoderOptions::HelpException();
    }
    if (values.getFlag("version"))
    {
        printEncoderVersion();
        throw EncoderOptions::VersionException();
    }

    EncoderOptions options;
    // Left-out paths become empty strings; --spatial, --headlocked and --output raise no error
    // here.
    options.spatial = values.getString("spatial", "");
    options.spatialFormat = parseSpatialFormat(values.getString("spatial-format", ""));
    options.fromProtools = values.getFlag("from-protools");
    options.focusSizeDeg = values.getDouble("focus-size-deg", 90.0);
    options.offFocusLevelDb = values.getDouble("off-focus-level-dB", 0.0);
    options.headlocked = values.getString("headlocked", "");
    options.video = values.getString("video", "");
    options.videoLayout = parseVideoLayout(values.getString("video-layout", "mono"));
    options.playbackMetadata = Getopt::expandPath(values.getString("playback-metadata", ""));
    options.output = values.getString("output", "");
    options.outputFormat = parseOutputFormat(values.getString("output-format", ""));
    options.ffmpegPath = Getopt::expandPath(values.getString("ffmpeg-path", "ffmpeg"));
    options.mp4boxPath = Getopt::expandPath(values.getString("mp4box-path", "MP4Box"));
    options.pythonPath = Getopt::expandPath(values.getString("python-path", "python3"));
    options.spatialMediaPath =
        Getopt::expandPath(values.getString("spatialmedia-path", defaultCommandLineSpatialMediaPath()));

    // An option with an argument is set only when it was typed, so this catches exactly one of the
    // two. Giving both enables focus even with the default values 90 and 0.
    if (values.isSet("focus-size-deg") != values.isSet("off-focus-level-dB"))
        throw Getopt::Exception("--focus-size-deg and --off-focus-level-dB must be set together");
    options.focusEnabled = values.isSet("focus-size-deg");

    // Numbers 4 to 9 take audio alone: ambix-first (4) with a video is refused, and so is mkv-360
    // (10) without one.
    if (options.outputFormat >= 4 && options.outputFormat <= 9)
    {
        if (!options.video.empty())
            throw Getopt::Exception("Video input not allowed for this output format.");
    }
    else if (options.video.empty())
        throw Getopt::Exception("Video input required for this output format.");

    // The playback metadata travels in an ISO base media box: only the MP4 outputs can carry it.
    const bool mp4 = options.outputFormat == 1 || options.outputFormat == 2 || options.outputFormat == 14;
    if (!options.playbackMetadata.empty() && !mp4)
        throw Getopt::Exception("Playback metadata is only allowed for MP4 output formats.");
    return options;
}
