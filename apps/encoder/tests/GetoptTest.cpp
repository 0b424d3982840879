/*
 * Runs argument vectors through the option parser and checks the values, exceptions and usage text
 * that come out, then does the same for the encoder options built on top of it. Parsing goes
 * through a const table and returns a separate values object, whose getters take a fallback for a
 * missing key. The cases lean on the encoder's real option table, so a new option there can change
 * which abbreviations are unique. Every vector starts with the program name, as argv does, and the
 * parser prefixes its diagnostics with it.
 */
#include "Getopt.h"
#include "EncoderOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Args = std::vector<std::string>;

Getopt encoderTable()
{
    return makeEncoderOptionTable();
}

// Covers an unknown letter, a long and a short option whose value is missing, a value given to a
// flag, and a prefix that fits more than one long name. All five must end in the same exception
// text.
TEST(Getopt, MalformedVectorsThrowValidationExceptions)
{
    const Getopt table = encoderTable();
    for (const Args& args : {Args{"argv[0]", "-x"}, Args{"argv[0]", "--output"}, Args{"argv[0]", "--help=1"},
                             Args{"argv[0]", "--spatia", "a"}, Args{"argv[0]", "-s"}})
    {
        // The capture is opened and closed once per vector, because gtest allows one stderr
        // capture at a time. The exception is caught inside the loop, so the closing call is
        // reached in every round.
        testing::internal::CaptureStderr();
        try
        {
            table.parseOptions(args);
            ADD_FAILURE() << args[1] << " parsed";
        }
        catch (const Getopt::ValidationException& e)
        {
            EXPECT_STREQ(e.what(), "unkown or ambiguous option");
        }
        const std::string diagnostic = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // starts-with test.
        EXPECT_EQ(diagnostic.rfind("argv[0]: ", 0), 0u) << diagnostic;
    }
}

TEST(Getopt, ValuesByLongNameWhateverTheSpelling)
{
    const Getopt table = encoderTable();
    // The value may follow an equals sign, be the next argument, or be glued to the short letter.
    // In the last vector the operand x comes first, and the option after it must still be found.
    for (const Args& args :
         {Args{"argv[0]", "--spatial=a.wav"}, Args{"argv[0]", "--spatial", "a.wav"},
          Args{"argv[0]", "-s", "a.wav"}, Args{"argv[0]", "-sa.wav"}, Args{"argv[0]", "x", "-s", "a.wav"}})
        EXPECT_EQ(table.parseOptions(args).getString("spatial", ""), "a.wav") << args[1];
    // An exact long name wins over longer names it begins; a unique prefix is accepted.
    EXPECT_EQ(table.parseOptions(Args{"argv[0]", "--off", "-3"}).getString("off-focus-level-dB", ""), "-3");
    // The repeated option keeps its later value, two, and giving the same flag by both of its
    // names is harmless. The double dash ends option parsing, so -V behind it is an operand.
    const auto values = table.parseOptions(
        Args{"argv[0]", "-s", "one", "--spatial", "two", "-p", "--from-protools", "--", "-V"});
    EXPECT_EQ(values.getString("spatial", ""), "two");
    EXPECT_TRUE(values.getFlag("from-protools"));
    EXPECT_FALSE(values.getFlag("version")); // after "--"
    // Every flag is present after a parse; options that were not given are not.
    for (const char* flag : {"help", "version", "from-protools"})
        EXPECT_TRUE(values.isSet(flag));
    EXPECT_FALSE(values.isSet("output"));
}

TEST(Getopt, AParseAfterAnAbortedOneStartsAfresh)
{
    const Getopt table = encoderTable();
    testing::internal::CaptureStderr();
    // In the cluster -pxV the p is accepted, x aborts the parse and V is left unread. A scan
    // position kept from here would make the next parse pick up V and report the version flag.
    EXPECT_THROW(table.parseOptions(Args{"argv[0]", "-pxV"}), Getopt::ValidationException);
    testing::internal::GetCapturedStderr();
    const auto values = table.parseOptions(Args{"argv[0]", "-p"});
    EXPECT_TRUE(values.getFlag("from-protools"));
    EXPECT_FALSE(values.getFlag("version"));
}

TEST(Getopt, TypedGetters)
{
    // Filled by hand, so the getters are tested without a parse.
    Getopt::Values values;
    values.map = {{"a", "12abc"}, {"b", "abc"}, {"c", "-6.5"}, {"f", "TRUE"}};
    // Numbers are read from the front of the text: 12abc gives 12, and abc gives 0 rather than the
    // fallback 1. The fallback is for a missing key, not for unreadable text.
    EXPECT_EQ(values.getDouble("a", 1), 12.0);
    EXPECT_EQ(values.getDouble("b", 1), 0.0);
    EXPECT_EQ(values.getDouble("c", 1), -6.5);
    EXPECT_EQ(values.getDouble("missing", 90), 90.0);
    EXPECT_FALSE(values.getFlag("f", true)); // only "true" exactly
    EXPECT_TRUE(values.getFlag("missing", true));
    EXPECT_EQ(values.getString("missing", "d"), "d");
}

TEST(Getopt, ExpandPath)
{
    // HOME must be set, since a string cannot be built from a null pointer.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(Getopt::expandPath("~/x"), home + "/x");
    EXPECT_EQ(Getopt::expandPath("~"), home);
    // A tilde is expanded at the start of the path, not further in.
    EXPECT_EQ(Getopt::expandPath("/a/~b"), "/a/~b");
    EXPECT_EQ(Getopt::expandPath("rel/x"), "rel/x");
    EXPECT_EQ(Getopt::expandPath(""), "");
}

TEST(Getopt, UsageLinesAndLookups)
{
    Getopt table;
    table.addOption('s', "spatial", "path");
    table.addOption("focus-size-deg", "size");
    table.addFlag('p', "p", "flag");
    // Names are padded to the longest one, 19 characters here counting the three blanks that stand
    // in for a missing short name. Flags leave the ARG column blank so the descriptions line up.
    EXPECT_EQ(table.formatUsage(1), "  -s,--spatial        ARG  path\n"
                                    "     --focus-size-deg ARG  size\n"
                                    "  -p,--p                   flag\n");
    EXPECT_EQ(table.formatUsage(0).substr(0, 4), "-s,-");
    EXPECT_EQ(table.findOption("p").shortName, 'p');
    // A try block is used because EXPECT_THROW cannot compare the message.
    try
    {
        table.findOption("nope");
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "no such argument \"nope\"");
    }
    try
    {
        table.findShortOption('z');
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "no such short argument 'z'");
    }
}

TEST(EncoderOptions, FieldsDefaultsAndPathExpansion)
{
    const EncoderOptions plain = parseEncoderOptions(
        Args{"argv[0]", "-f", "fuma-second", "-F", "ambix-first", "--spatial", "~/a.wav"});
    // Input and output formats are numbered separately: 5 is second-order FuMa here, but
    // first-order FuMa in the output table below.
    EXPECT_EQ(plain.spatialFormat, 5);
    EXPECT_EQ(plain.outputFormat, 4);
    EXPECT_EQ(plain.videoLayout, 1);
    EXPECT_FALSE(plain.focusEnabled);
    EXPECT_EQ(plain.focusSizeDeg, 90.0);
    EXPECT_EQ(plain.offFocusLevelDb, 0.0);
    EXPECT_EQ(plain.spatial, "~/a.wav"); // inputs are taken as given
    EXPECT_EQ(plain.ffmpegPath, "ffmpeg");

    // No switch turns focus on; giving the focus options does. The value -12 must be taken as a
    // number although it starts with a dash.
    const EncoderOptions all = parseEncoderOptions(
        Args{"argv[0]", "-f", "hhoa", "-F", "semibra-hhoa", "-v", "v.mp4", "--video-layout", "left-right",
             "--focus-size-deg", "60", "--off-focus-level-dB", "-12", "--ffmpeg-path", "~/bin/ffmpeg", "-m",
             "~/m.bin"});
    EXPECT_EQ(all.outputFormat, 14);
    EXPECT_EQ(all.videoLayout, 3);
    EXPECT_TRUE(all.focusEnabled);
    EXPECT_EQ(all.focusSizeDeg, 60.0);
    EXPECT_EQ(all.offFocusLevelDb, -12.0);
    // The tool path and the metadata path get home expansion, unlike the spatial input above.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(all.ffmpegPath, home + "/bin/ffmpeg");
    EXPECT_EQ(all.playbackMetadata, home + "/m.bin");

    const std::pair<const char*, int> formats[] = {{"ombra-hhoa", 1},
                                                   {"semibra-hhoa", 14},
                                                   {"yt360-ambix-first", 2},
                                                   {"glaive-vitrea-video", 3},
                                                   {"fuma-first", 5},
                                                   {"mkv-360", 10},
                                                   {"mkv-360-ambix-second", 11},
                                                   {"mkv-180", 12},
                                                   {"mkv-180-ambix-second", 13}};
    for (const auto& [name, value] : formats)
        EXPECT_EQ(parseOutputFormat(name), value);
    // Format names are case-sensitive.
    EXPECT_THROW(parseOutputFormat("Ombra-hhoa"), Getopt::Exception);
}
} // namespace
