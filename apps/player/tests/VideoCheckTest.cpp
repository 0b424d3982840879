// The video check and the focus settings read from the suite's Matroska files, on files made with ffmpeg
// and with the suite's encoder.
#include "VideoCheck.h"
#include "LauncherTestSupport.h"
#include "MainContentComponent.h"

#include "testsupport/ScopedEnv.h"

#include <gtest/gtest.h>

using namespace LauncherTest;
using QLN::NotificationCard;

namespace
{

// Feeds codec descriptions straight to the judging function, so neither a media file nor the
// ffmpeg libraries are needed.
TEST(CodecDescriptionTest, RecommendedUnsupportedAndOtherCodecs)
{
    using Kind = QLN::Player::CodecVerdict::Kind;
    struct Case
    {
        const char* description;
        Kind kind;
        const char* name;
    };
    // A codec outside the recommended ones is reported by its first word with a capital letter:
    // "h264 (High) ..." gives "H264". Tabs and line breaks separate words too, and a quoted name
    // stays whole with its quotes. A name with nothing after it, as in "Video: h264", counts as
    // unsupported, like an empty description.
    for (const auto& c :
         {Case{"Video: prores (HQ) (apch / 0x68637061), yuv422p10le", Kind::recommended, ""},
          Case{"Video: DNXHD (DNXHR HQ), yuv422p", Kind::recommended, ""},
          Case{"Video: CineForm HD, yuv422p10le", Kind::recommended, ""},
          Case{"Video: h264 (High) (avc1 / 0x31637661), yuv420p", Kind::notRecommended, "H264"},
          Case{"Video:\tvp9\r\n(Profile 0)", Kind::notRecommended, "Vp9"},
          Case{"Video: \"mpeg4 part2\" simple", Kind::notRecommended, "\"mpeg4 part2\""},
          Case{"Video: h264", Kind::unsupported, ""}, Case{"", Kind::unsupported, ""}})
    {
        SCOPED_TRACE(c.description);
        const auto verdict = QLN::Player::judgeCodecDescription(c.description);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.codecName, c.name);
    }
}

// Parses the metadata text alone, without a file around it.
TEST(FocusDocumentTest, TheFocusElementsAttributesAndWhatIsMissing)
{
    struct Case
    {
        const char* xml;
        bool found;
        bool enabled;
        float width, level;
    };
    // The root element may have any name, but focus must sit inside audio: directly under the root
    // it is not found. "yes", "1" and "true" after spaces all switch focus on; a missing enabled
    // attribute means off and a missing number means 0. Broken or empty text gives no settings
    // instead of defaults.
    for (const auto& c :
         {Case{"<ombra><audio><focus enabled=\"yes\" focusWidthDegrees=\"67.5\" "
               "offFocusLevelDB=\"-6\"/></audio></ombra>",
               true, true, 67.5f, -6.0f},
          Case{"<x><audio><focus enabled=\"  true\"/></audio></x>", true, true, 0.0f, 0.0f},
          Case{"<x><audio><focus enabled=\"1\" focusWidthDegrees=\"120\"/></audio></x>", true, true, 120.0f,
               0.0f},
          Case{"<x><audio><focus enabled=\"false\" focusWidthDegrees=\"40\"/></audio></x>", true, false,
               40.0f, 0.0f},
          Case{"<x><audio><focus focusWidthDegrees=\"90.1\"/></audio></x>", true, false, 90.1f, 0.0f},
          Case{"<x><audio/></x>", false, false, 0, 0},
          Case{"<x><focus enabled=\"1\"/></x>", false, false, 0, 0},
          Case{"<x><audio><focus", false, false, 0, 0}, Case{"", false, false, 0, 0}})
    {
        SCOPED_TRACE(c.xml);
        const auto settings = QLN::Player::parseFocusDocument(c.xml);
        // Fatal, because the lines below read the settings; a case that rightly has none leaves
        // the loop pass after it.
        ASSERT_EQ(settings.has_value(), c.found);
        if (!settings)
            continue;
        EXPECT_EQ(settings->enabled, c.enabled);
        // Compared exactly: 90.1 has no exact binary form, so the parsed value must be the same
        // single-precision number as 90.1f.
        EXPECT_EQ(settings->widthDegrees, c.width);
        EXPECT_EQ(settings->offFocusLevelDb, c.level);
    }
}

// Holds a launcher whose video checks are driven by choose(). None of these tests opens the
// player, so its path just completes the constructor call.
struct VideoCheckTest : ::testing::Test
{
    void TearDown() override
    {
        // The launcher is destroyed before its files are deleted and while the fake DNS-SD library
        // is still loaded.
        main.reset();
        temp.deleteRecursively();
    }

    QLN::OmbraPlayerView& form() { return main->getForm(); }
    NotificationCard& card() { return main->getCard(); }

    // The form hears of the change through the message loop.
    void choose(const juce::File& video)
    {
        form().getOptions().getVideoLoader().setFile(video, true);
        // Delivers the waiting change at once, so that a test can look at the card and the
        // controls right after choose() without pumping the message loop.
        form().getOptions().dispatchPendingMessages();
    }

    juce::File temp = makeTempFolder("launcher-check");
    // Declared before main, whose initializer builds the component, so that the library is already
    // replaced when it starts browsing.
    FakeDnsSd dns;
    std::unique_ptr<QLN::MainContentComponent> main =
        std::make_unique<QLN::MainContentComponent>(OMBRA_RECORDING_PLAYER, false);
};

// The files are chosen one after another in the same launcher, so each result must also replace
// the one before it.
TEST_F(VideoCheckTest, EachKindOfFileGetsItsMessage)
{
    const juce::File h264 = temp.getChildFile("clip.mp4"), prores = temp.getChildFile("clip.mov"),
                     broken = temp.getChildFile("broken.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "libx264",
                        h264.getFullPathName().toStdString()}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "prores_ks",
                        prores.getFullPathName().toStdString()}));
    broken.replaceWithText("not a video at all, though it is named like one");

    choose(h264);
    EXPECT_TRUE(card().isVisible());
    EXPECT_EQ(card().getMessage(), "H264 is not a recommended codec.");
    EXPECT_EQ(card().getTypeColour(), NotificationCard::colourFor(NotificationCard::warning));
    EXPECT_TRUE(card().getLink().isVisible());
    EXPECT_EQ(card().getLink().getButtonText(), "Read the documentation.");

    // A recommended codec has no message of its own; the H264 warning from the step before must be
    // hidden and its text cleared.
    choose(prores);
    EXPECT_FALSE(card().isVisible());
    EXPECT_EQ(card().getMessage(), "");

    choose(broken);
    EXPECT_TRUE(card().isVisible());
    EXPECT_EQ(card().getMessage(), "Error: Unable to open the file and parse the codec.");
    EXPECT_EQ(card().getTypeColour(), NotificationCard::colourFor(NotificationCard::error));

    // A path that names no file: no check, the focus switch goes off and both sliders are disabled.
    form().getFocusSwitch().setToggleState(true, juce::sendNotificationSync);
    // The switch was turned on just before, so finding it off shows that this choice changed it.
    choose(temp.getChildFile("gone.mp4"));
    EXPECT_FALSE(form().getFocusSwitch().getToggleState());
    EXPECT_FALSE(form().getFocusSize().isEnabled());
    EXPECT_FALSE(form().getOffFocusLevel().isEnabled());
}

// Follows one launcher through files with focus on, with focus off, without a focus element and
// without the suite's key. Each step starts from the controls as the previous one left them.
TEST_F(VideoCheckTest, ASuiteMatroskaFileIsAcceptedSilentlyAndGivesItsFocusSettings)
{
    const juce::File suite = makeSuiteMatroska(temp, "delivery", true, 67.5, -12.0);
    // The encoder writes the focus element only when focus is on; a file whose key says it is off.
    const juce::File off = temp.getChildFile("off.mkv");
    // Written with ffmpeg directly: the "ombra" metadata key carries the XML text, which lets the
    // file hold a focus element that says off.
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "libx264", "-metadata",
                "ombra=<ombra><audio><focus enabled=\"false\" focusWidthDegrees=\"100\" "
                "offFocusLevelDB=\"-3\"/></audio></ombra>",
                off.getFullPathName().toStdString()}));
    const juce::File plain = makeSuiteMatroska(temp, "plain", false, 100.0, -3.0);
    const std::string folder = QLN::Player::ffmpegFolder();
    EXPECT_TRUE(QLN::Player::hasOmbraMetadata(folder.c_str(), suite.getFullPathName().toRawUTF8()));

    // Whatever the card said before stays.
    card().setMessage("earlier message", NotificationCard::warning);
    choose(suite);
    EXPECT_TRUE(card().isVisible());
    EXPECT_EQ(card().getMessage(), "earlier message");
    EXPECT_TRUE(form().getFocusSwitch().getToggleState());
    EXPECT_EQ(form().getFocusSize().getValue(), 67.5);
    EXPECT_EQ(form().getOffFocusLevel().getValue(), -12.0);
    // The Matroska file also becomes the audio file, without the audio loader being touched.
    EXPECT_EQ(form().getOptions().getAudioFile(), suite);

    // Focus off in the file: the switch goes off, both sliders stay enabled with the file's values.
    choose(off);
    EXPECT_FALSE(form().getFocusSwitch().getToggleState());
    EXPECT_TRUE(form().getFocusSize().isEnabled());
    EXPECT_TRUE(form().getOffFocusLevel().isEnabled());
    EXPECT_EQ(form().getFocusSize().getValue(), 100.0);
    EXPECT_EQ(form().getOffFocusLevel().getValue(), -3.0);
    EXPECT_TRUE(card().isVisible()) << "still the earlier message";

    // An encoder file without the focus element leaves the controls as they are.
    form().getFocusSwitch().setToggleState(true, juce::sendNotificationSync);
    choose(plain);
    EXPECT_TRUE(form().getFocusSwitch().getToggleState());
    EXPECT_EQ(form().getFocusSize().getValue(), 100.0);
    EXPECT_EQ(form().getOptions().getAudioFile(), plain);

    // The same file named in upper case is not taken for the suite's: it is checked like any video.
    const juce::File upper = temp.getChildFile("DELIVERY.MKV");
    // The bytes are the same, so the name alone decides: the ending has to be ".mkv" in lower
    // case.
    ASSERT_TRUE(suite.copyFileTo(upper));
    EXPECT_FALSE(QLN::Player::hasOmbraMetadata(folder.c_str(), upper.getFullPathName().toRawUTF8()));
    // Removes the message set by hand, so that a visible card below can only come from this check.
    card().hideMessage();
    choose(upper);
    EXPECT_TRUE(card().isVisible());
    // The codec is that of the clip makeSuiteMatroska generates with "-c:v mpeg4"; the encoder's
    // file still carries it.
    EXPECT_EQ(card().getMessage(), "Mpeg4 is not a recommended codec.");
    EXPECT_EQ(form().getOptions().getAudioFile(), juce::File()) << "the earlier Matroska audio is dropped";

    // A Matroska file without the key is an ordinary video.
    const juce::File bare = temp.getChildFile("bare.mkv");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "libx264",
                        bare.getFullPathName().toStdString()}));
    EXPECT_FALSE(QLN::Player::hasOmbraMetadata(folder.c_str(), bare.getFullPathName().toRawUTF8()));
    choose(bare);
    EXPECT_EQ(card().getMessage(), "H264 is not a recommended codec.");
}

// Covers an ordinary video and a suite file, since both depend on the ffmpeg libraries being
// found.
TEST_F(VideoCheckTest, WithoutTheFfmpegLibrariesTheCheckSaysSoAndNothingBreaks)
{
    const juce::File h264 = temp.getChildFile("clip.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "libx264",
                        h264.getFullPathName().toStdString()}));
    // Both files are made before the variable is changed, so their making does not depend on it.
    const juce::File suite = makeSuiteMatroska(temp, "delivery", true, 67.5, -12.0);
    // Points the library folder at a path that is not created.
    ScopedEnv noFfmpeg("OMBRA_FFMPEG_FOLDER", temp.getChildFile("no-ffmpeg-here").getFullPathName());

    choose(h264);
    EXPECT_TRUE(card().isVisible());
    EXPECT_EQ(card().getMessage(), QLN::Player::kFfmpegMissingMessage);
    EXPECT_EQ(card().getTypeColour(), NotificationCard::colourFor(NotificationCard::error));

    // The file itself says focus on with 67.5 degrees. Starting from off, a switch that stays off
    // shows that no settings were taken from it.
    form().getFocusSwitch().setToggleState(false, juce::sendNotificationSync);
    choose(suite);
    EXPECT_EQ(card().getMessage(), QLN::Player::kFfmpegMissingMessage);
    EXPECT_FALSE(form().getFocusSwitch().getToggleState()) << "nothing could be read";
    // The folder is asked for anew, so these calls see the changed variable. They must answer "no"
    // and "no settings" when the libraries cannot be loaded.
    EXPECT_FALSE(QLN::Player::hasOmbraMetadata(QLN::Player::ffmpegFolder().c_str(),
                                               suite.getFullPathName().toRawUTF8()));
    EXPECT_FALSE(QLN::Player::readFocusSettings(QLN::Player::ffmpegFolder().c_str(),
                                                suite.getFullPathName().toRawUTF8())
                     .has_value());
}

} // namespace
