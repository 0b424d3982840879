// The encoder window's decisions, as tables.

#include "FormRules.h"
#include "OutputFormat.h"

#include <gtest/gtest.h>

using namespace QLN::EncoderApp;
using namespace QLN::EncoderApp::FormRules;

namespace
{
// The formats offered in the window, spelled exactly as the rules compare them. The rules know
// further names, such as the "Semibra Matroska" pair, which the tables below test by name.
const std::vector<const char*> windowFormats{"Corvana 360 Video",
                                             "Corvana 180 Video",
                                             "YouTube Video (with 1st order ambiX)",
                                             "Glaive: Vitrea Video",
                                             "B-format (1st order FuMa)",
                                             "B-format (1st order ambiX)",
                                             ".qln (44.1kHz)",
                                             ".qln (48kHz)",
                                             "Quad-binaural",
                                             "Ombra Matroska (Sonodesk 8 channel)"};

// Looks the extension up by display name, going through the format types one by one, and returns
// an empty string when none matches. A new type has to be added to the number list, or requests
// built by complete() for it would carry no extension.
juce::String extensionOf(const juce::String& name)
{
    for (int type : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14})
    {
        const auto f = makeOutputFormat(type);
        if (f.name == name)
            return f.fileExtension;
    }
    return {};
}

// A request with everything in place for the named format.
EncodeRequest complete(const juce::String& name)
{
    // The starting point for the encode tests, which then spoil one thing at a time. The
    // head-locked flag is left at its default, because a spatial and a head-locked file together
    // are refused for YouTube.
    EncodeRequest r;
    r.formatName = name;
    r.formatExtension = extensionOf(name);
    r.spatialLoaded = true;
    r.ffmpegFound = true;
    r.ffmpegCandidate = "/usr/bin/ffmpeg";
    r.pythonExists = r.mp4boxExists = r.videoExists = true;
    return r;
}
} // namespace

TEST(FormRules, OutputFormatsSetTheCards)
{
    // Each row gives the expected state of the two cards. The last three rows hold a name no rule
    // knows, a known name in the wrong case and an empty name: all must leave both cards alone,
    // which shows that names are matched exactly.
    struct Row
    {
        const char* format;
        int headlocked, video; // 1 on, 0 off, -1 left as it is
    } rows[] = {
        {"B-format (1st order ambiX)", 0, 0},
        {"B-format (1st order FuMa)", 0, 0},
        {"Quad-binaural", 0, 0},
        {".qln (44.1kHz)", 1, 0},
        {".qln (48kHz)", 1, 0},
        {"YouTube Video (with 1st order ambiX)", 1, 1},
        {"Corvana 360 Video", 1, 1},
        {"Corvana 180 Video", 1, 1},
        {"Ombra Matroska (Sonodesk 8 channel)", 1, 1},
        {"Semibra Matroska (Sonodesk 8 channel)", 1, 1},
        {"Glaive: Vitrea Video", 1, 1},
        {"Ombra Matroska (2nd order ambiX)", 1, 1},
        {"Semibra Matroska (2nd order ambiX)", 1, 1},
        {"With Video", -1, -1},
        {"corvana 360 video", -1, -1},
        {"", -1, -1},
    };
    // Folds the optional into the table's numbers, so that "no opinion" (-1) stays distinct from
    // "switch off" (0).
    auto as = [](const std::optional<bool>& v) { return v.has_value() ? (*v ? 1 : 0) : -1; };
    for (const auto& row : rows)
    {
        const auto s = cardStatesFor(row.format);
        EXPECT_EQ(row.headlocked, as(s.headlocked)) << row.format;
        EXPECT_EQ(row.video, as(s.video)) << row.format;
    }
}

TEST(FormRules, FocusControlsOnlyForTheHybridFormats)
{
    // The full set of names with focus controls. Looping over the window's formats checks the
    // refusals too: a format missing from this set must report false.
    const std::set<juce::String> live{"Corvana 360 Video", "Corvana 180 Video",
                                      "Ombra Matroska (Sonodesk 8 channel)",
                                      "Semibra Matroska (Sonodesk 8 channel)"};
    for (const char* name : windowFormats)
        EXPECT_EQ(live.count(name) == 1, focusToggleEnabled(name)) << name;
    // These two are not in the window's list, so the loop does not reach them. They show that the
    // 8-channel layout decides, not the Matroska container.
    EXPECT_TRUE(focusToggleEnabled("Semibra Matroska (Sonodesk 8 channel)"));
    EXPECT_FALSE(focusToggleEnabled("Ombra Matroska (2nd order ambiX)"));
}

TEST(FormRules, InputChecks)
{
    // A channel count of -1 stands for a file that could not be read, and gives an error instead
    // of a warning. In the head-locked rows the required column is only for reading: that check
    // takes no such argument and always wants 2 channels.
    struct Row
    {
        bool spatial;
        int channels, required;
        bool keep;
        const char* text;
        int type;
    } rows[] = {
        {true, 9, 9, true, "", success},
        {true, 4, 8, false, "The spatial audio file has 4 channels instead of 8 required by the format.",
         warning},
        {true, 16, 9, false, "The spatial audio file has 16 channels instead of 9 required by the format.",
         warning},
        {true, -1, 9, false, "Error loading spatial audio file!", error},
        {false, 2, 2, true, "", success},
        {false, 1, 2, false, "Head-locked audio file has 1 channels instead of 2.", warning},
        {false, 4, 2, false, "Head-locked audio file has 4 channels instead of 2.", warning},
        {false, -1, 2, false, "Error loading head-locked audio file!", error},
    };
    for (const auto& row : rows)
    {
        // One table serves both checks, and the spatial column picks the function. For example, 4
        // channels against 8 required must drop the file and name both numbers in the text.
        const auto c =
            row.spatial ? checkSpatialInput(row.channels, row.required) : checkHeadlockedInput(row.channels);
        EXPECT_EQ(row.keep, c.keep) << row.text;
        EXPECT_EQ(juce::String(row.text), c.message.text);
        // The type matters only together with a text, so it is compared only for rows that have
        // one.
        if (c.message.text.isNotEmpty())
        {
            EXPECT_EQ(row.type, c.message.type) << row.text;
        }
    }
}

TEST(FormRules, EncodeRequestsAndTheirWildcards)
{
    // A complete request passes for every format of the window, with the format's file pattern.
    for (const char* name : windowFormats)
    {
        const auto d = validateEncodeRequest(complete(name));
        EXPECT_TRUE(d.proceed) << name;
        EXPECT_TRUE(d.message.text.isEmpty()) << name;
        // Three cases: Quad-binaural has no pattern at all, both Corvana formats use "*.mp4", and
        // the rest put "*." before their own extension.
        const juce::String expected = juce::String(name) == "Quad-binaural"      ? juce::String()
                                      : juce::String(name).startsWith("Corvana") ? juce::String("*.mp4")
                                                                                 : "*." + extensionOf(name);
        EXPECT_EQ(expected, d.wildcard) << name;
    }
    // The loop takes its expected pattern from the same lookup that filled the request. These
    // literal values pin two of the results independently.
    EXPECT_EQ(juce::String("*.qln"), validateEncodeRequest(complete(".qln (48kHz)")).wildcard);
    EXPECT_EQ(juce::String("*.wav"), validateEncodeRequest(complete("B-format (1st order FuMa)")).wildcard);

    // A head-locked file alone passes the input check for every format.
    for (const char* name : windowFormats)
    {
        // Either audio source is enough by itself. YouTube passes here too, as it refuses only the
        // two together.
        auto r = complete(name);
        r.spatialLoaded = false;
        r.headlockedLoaded = true;
        EXPECT_TRUE(validateEncodeRequest(r).proceed) << name;
    }
}

TEST(FormRules, EncodeRequestsThatStop)
{
    // The text ends in a newline and the rows add another before the first "- " entry, so the
    // dialog shows a blank line above its list. The Corvana 180 row expects the same wording,
    // "Corvana 360" included.
    const juce::String videoTools =
        "Encoding for Corvana 360 requires the following applications to be installed on your computer:\n";
    const juce::String paths =
        "Check the paths in Preferences... and read the documentation for more information.";
    struct Row
    {
        const char* format;
        // Spoils an otherwise complete request, so that the refusal can be traced to that one
        // change. The row with both Python and MP4Box missing is there to check that the dialog
        // lists the two together.
        std::function<void(EncodeRequest&)> change;
        const char* message;
        int type;
        // A refusal speaks through one channel: missing tools fill the dialog and leave the
        // message empty, and the other causes do the reverse. Only a missing FFmpeg also writes a
        // log line, with the path that was tried.
        juce::String dialog;
        const char* log;
    } rows[] = {
        {"Corvana 360 Video",
         [](EncodeRequest& r) { r.spatialLoaded = false; },
         "Please select a valid audio file to continue",
         warning,
         {},
         ""},
        {"Quad-binaural",
         [](EncodeRequest& r) { r.spatialLoaded = false; },
         "Please select a valid audio file to continue",
         warning,
         {},
         ""},
        {"YouTube Video (with 1st order ambiX)",
         [](EncodeRequest& r) { r.headlockedLoaded = true; },
         "Cannot encode both spatial and headlocked audio for YouTube. Please remove one audio source to "
         "continue.",
         warning,
         {},
         ""},
        {"Corvana 360 Video",
         [](EncodeRequest& r) { r.ffmpegFound = false; },
         "Could not find FFmpeg. Please install it (Debian: sudo apt install ffmpeg).",
         error,
         {},
         "! Failed to find FFmpeg at /usr/bin/ffmpeg"},
        {"YouTube Video (with 1st order ambiX)",
         [](EncodeRequest& r) { r.ffmpegFound = false; },
         "Could not find FFmpeg. Please install it (Debian: sudo apt install ffmpeg).",
         error,
         {},
         "! Failed to find FFmpeg at /usr/bin/ffmpeg"},
        {"Glaive: Vitrea Video",
         [](EncodeRequest& r) { r.ffmpegFound = false; },
         "Could not find FFmpeg. Please install it (Debian: sudo apt install ffmpeg).",
         error,
         {},
         "! Failed to find FFmpeg at /usr/bin/ffmpeg"},
        {"Corvana 180 Video", [](EncodeRequest& r) { r.pythonExists = false; }, "", 0,
         videoTools + "\n- Python 3\n\n" + paths, ""},
        {"Corvana 360 Video", [](EncodeRequest& r) { r.mp4boxExists = false; }, "", 0,
         videoTools + "\n- GPAC MP4Box\n\n" + paths, ""},
        {"Corvana 360 Video", [](EncodeRequest& r) { r.pythonExists = r.mp4boxExists = false; }, "", 0,
         videoTools + "\n- Python 3\n- GPAC MP4Box\n\n" + paths, ""},
        {"YouTube Video (with 1st order ambiX)", [](EncodeRequest& r) { r.pythonExists = false; }, "", 0,
         "Encoding for YouTube requires Python 3 to be installed on your computer.\n" + paths, ""},
        {"Corvana 360 Video",
         [](EncodeRequest& r) { r.videoExists = false; },
         "Please select a video file to continue",
         warning,
         {},
         ""},
        {"Ombra Matroska (Sonodesk 8 channel)",
         [](EncodeRequest& r) { r.videoExists = false; },
         "Please select a video file to continue",
         warning,
         {},
         ""},
        {"Glaive: Vitrea Video",
         [](EncodeRequest& r) { r.videoExists = false; },
         "Please select a video file to continue",
         warning,
         {},
         ""},
    };
    for (const auto& row : rows)
    {
        auto r = complete(row.format);
        row.change(r);
        const auto d = validateEncodeRequest(r);
        EXPECT_FALSE(d.proceed) << row.format << " / " << row.message;
        // Text, dialog and log are compared in every row, including the empty ones, so an extra
        // message in the wrong place fails as well.
        EXPECT_EQ(juce::String(row.message), d.message.text) << row.format;
        if (d.message.text.isNotEmpty())
        {
            EXPECT_EQ(row.type, d.message.type);
        }
        EXPECT_EQ(row.dialog, d.dialogText) << row.format;
        EXPECT_EQ(juce::String(row.log), d.logLine) << row.format;
    }
    // Audio-only formats need neither ffmpeg nor the tools nor a video.
    auto r = complete("B-format (1st order ambiX)");
    // Everything a video format depends on is taken away at once, leaving just the loaded spatial
    // file.
    r.ffmpegFound = r.pythonExists = r.mp4boxExists = r.videoExists = false;
    EXPECT_TRUE(validateEncodeRequest(r).proceed);
    // A name the window does not list goes nowhere.
    EXPECT_FALSE(validateEncodeRequest(complete("No such format")).proceed);
}

TEST(FormRules, ProToolsChannelMap)
{
    // Only the pairing of the switch with format 1 changes the order. With the switch on and
    // format 4 the map stays 0 to 7, and the log line says why nothing was remapped.
    struct Row
    {
        bool fromProTools;
        int format;
        // In the remapped row position 1 holds 2 and position 3 holds 6. Each number from 0 to 7
        // appears exactly once, so no channel is lost or doubled.
        std::array<int, 8> map;
        const char* log;
    } rows[] = {
        {false, 1, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        {false, 4, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        {true, 1, {0, 2, 1, 6, 7, 4, 5, 3}, "Using Pro Tools channel map on export"},
        {true, 4, {0, 1, 2, 3, 4, 5, 6, 7}, "Not remapping Pro Tools channels (not 8 channels)"},
    };
    for (const auto& row : rows)
    {
        const auto c = channelMapFor(row.fromProTools, row.format);
        // Gathering the eight entries in a std::array lets one comparison cover the whole map.
        EXPECT_EQ(row.map, (std::array<int, 8>{c.map[0], c.map[1], c.map[2], c.map[3], c.map[4], c.map[5],
                                               c.map[6], c.map[7]}));
        EXPECT_EQ(juce::String(row.log), c.logLine);
    }
}
