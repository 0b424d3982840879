// The metadata documents against golden text, and the playback-metadata box.
#include "EncoderMetadata.h"
#include "OutputFormat.h"
#include "SpatialAudioFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace
{
// Taken from the build's own macro, so the expected texts follow whatever authority the build is
// configured with.
const std::string authority = OMBRA_TAG_AUTHORITY;

// Both functions describe the same element, but their white space differs and is part of what is
// checked. The document indents by one space and ends with a newline; the tag indents by two, puts
// its attributes on their own lines and has no final newline.
TEST(Metadata, ChannelLayoutDocuments)
{
    EXPECT_EQ(channelLayoutDocument("qln_8a"),
              "<ombra>\n <audio>\n  <AudioChannelConfiguration schemeIdUri=\"tag:" + authority +
                  ",2016-08-16:ombra:audio:channel_layout\" value=\"qln_8a\" />\n </audio>\n</ombra>\n");
    EXPECT_EQ(channelLayoutTag("ambiX_9.2"),
              "<ombra>\n  <audio>\n    <AudioChannelConfiguration\n      schemeIdUri=\"tag:" + authority +
                  ",2016-08-16:ombra:audio:channel_layout\"\n      value=\"ambiX_9.2\" />\n"
                  "  </audio>\n</ombra>");
    EXPECT_EQ(focusSchemeUri(), "tag:" + authority + ",2016-10-25:ombra:audio:focus");
}

TEST(Metadata, SphericalVideoDocuments)
{
    // The part shared by every spherical document. Just the projection and stereo lines after it
    // vary.
    const std::string head =
        "<?xml version=\"1.0\"?>\n"
        "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
        "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
        "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
        "  <GSpherical:StitchingSoftware>Corvana 360 Sonodesk</GSpherical:StitchingSoftware>\n";
    // The first argument selects the stereo word and the second the projection: false gives the
    // half sphere, true the full one.
    EXPECT_EQ(buildSphericalVideoXml(3, false),
              head + "  <GSpherical:ProjectionType>half_equirectangular</GSpherical:ProjectionType>\n"
                     "  <GSpherical:StereoMode>left-right</GSpherical:StereoMode>\n"
                     "</rdf:SphericalVideo>");
    EXPECT_EQ(buildSphericalVideoXml(1, true),
              head + "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"
                     "  <GSpherical:StereoMode>mono</GSpherical:StereoMode>\n"
                     "</rdf:SphericalVideo>");
    // The opening bracket after the word makes the match cover the whole value, not just its
    // beginning.
    EXPECT_NE(buildSphericalVideoXml(2, true).find("<GSpherical:StereoMode>top-bottom<"), std::string::npos);
    // A layout number outside the known ones falls back to mono instead of failing.
    EXPECT_NE(buildSphericalVideoXml(7, true).find("<GSpherical:StereoMode>mono<"), std::string::npos);
    // A well-formed document for an outside XML reader.
    EXPECT_NE(juce::parseXML(juce::String(buildSphericalVideoXml(2, false))), nullptr);
}

// Builds metadata from two silent readers. Both are destroyed when this function returns, so the
// metadata has to take what it needs from them inside setInputs.
EncoderMetadata withSpatial(int format, const int* map)
{
    EncoderMetadata metadata;
    // The fractional rate is deliberate: the document below must show 48000, so the rate is cut
    // off and not rounded up to 48001.
    SyntheticReader spatial(8, 48000.7, 10, [](int, juce::int64) { return 0.0f; });
    spatial.bitsPerSample = 24;
    // Rate and bit depth differ from the spatial reader's, so mixing up the two inputs would
    // change the text.
    SyntheticReader headlocked(2, 44100, 10, [](int, juce::int64) { return 0.0f; });
    headlocked.bitsPerSample = 16;
    metadata.setInputs(format, map, &spatial, &headlocked);
    return metadata;
}

TEST(Metadata, EncoderMetadataDocument)
{
    // A map that is not the identity, so the channel_map attribute shows whether the entries are
    // written in the order given.
    const int proTools[8] = {0, 2, 1, 6, 7, 4, 5, 3};
    EncoderMetadata metadata = withSpatial(1, proTools);
    metadata.focusEnabled = true;
    // The expected level of 0.75 follows from -6 dB as 1 - 6/24.
    metadata.offFocusLevelDb = -6;
    metadata.focusWidthDegrees = 75;
    metadata.playbackMetadata = true;
    // Read from the machine running the test, because the document names the host system.
    const juce::String os = juce::SystemStats::getOperatingSystemName();
    const juce::String text = metadata.toText();
    // The build's source date and revision vary: compare the rest.
    const auto root = juce::parseXML(text);
    ASSERT_NE(root, nullptr);
    const auto* encoder = root->getChildByName("audio")->getChildByName("encoder_metadata");
    // The date and hash are copied from the result into the expected text, so their values always
    // match there and everything around them is still compared exactly.
    const juce::String date = encoder->getStringAttribute("git_commit_date");
    const juce::String hash = encoder->getStringAttribute("git_hash");
    EXPECT_TRUE(hash.endsWith("+"));
    const juce::String expected = "<ombra>\n"
                                  "  <audio>\n"
                                  "    <encoder_metadata name=\"Ombra Encoder\" version=\"3.3.1\" osName=\"" +
                                  os + "\" is64bit=\"yes\"\n                      git_commit_date=\"" + date +
                                  "\" git_hash=\"" + hash +
                                  "\">\n"
                                  "      <spatial sample_rate=\"48000\" bit_depth=\"24\" format=\"qln_8\" "
                                  "channel_map=\"0 2 1 6 7 4 5 3\"/>\n"
                                  "      <headlocked sample_rate=\"44100\" bit_depth=\"16\"/>\n"
                                  "    </encoder_metadata>\n"
                                  "    <focus schemeIdUri=\"tag:" +
                                  juce::String(authority) +
                                  ",2016-10-25:ombra:audio:focus\"\n"
                                  "           enabled=\"true\" offFocusLevel=\"0.75\" offFocusLevelDB=\"-6\" "
                                  "focusWidthDegrees=\"75\"/>\n"
                                  "    <playback_metadata/>\n"
                                  "  </audio>\n"
                                  "</ombra>\n";
    // JUCE's XML writer ends its lines with CR LF on every platform.
    EXPECT_EQ(text, expected.replace("\n", "\r\n"));
}

TEST(Metadata, FocusLevelsFormatsAndAbsentInputs)
{
    const int identity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The level is linear in dB, 1 + dB/24, held between 0 and 1. So -12 gives 0.5, while -30
    // would give -0.25 and becomes 0, and 3 would give 1.125 and becomes 1.
    for (const auto& [db, level] :
         {std::pair{-30.0, "0"}, {-24.0, "0"}, {-12.0, "0.5"}, {0.0, "1"}, {3.0, "1"}})
    {
        EncoderMetadata metadata = withSpatial(1, identity);
        metadata.focusEnabled = true;
        metadata.offFocusLevelDb = db;
        const auto tree = metadata.buildEncoderMetadata();
        const auto* focus = tree->getChildByName("audio")->getChildByName("focus");
        EXPECT_EQ(focus->getStringAttribute("offFocusLevel"), level) << db;
        // The dB attribute keeps the value as it was set, even where the level beside it was
        // limited.
        EXPECT_EQ(focus->getStringAttribute("offFocusLevelDB"), formatNumber(db));
    }
    // A map is passed here as well, but an ambiX input must leave it out of the document.
    EncoderMetadata ambix = withSpatial(2, identity);
    const auto tree = ambix.buildEncoderMetadata();
    const auto* spatial =
        tree->getChildByName("audio")->getChildByName("encoder_metadata")->getChildByName("spatial");
    EXPECT_EQ(spatial->getStringAttribute("format"), "ambix_4");
    EXPECT_FALSE(spatial->hasAttribute("channel_map"));
    // Focus was not switched on for this object, and the element is then left out altogether.
    EXPECT_EQ(tree->getChildByName("audio")->getChildByName("focus"), nullptr); // never enabled="false"
    EXPECT_EQ(tree->getChildByName("audio")->getChildByName("playback_metadata"), nullptr);

    // Without a spatial input there is no document at all, even though a head-locked input is
    // present.
    EncoderMetadata headlockedOnly;
    SyntheticReader headlocked(2, 48000, 10, [](int, juce::int64) { return 0.0f; });
    headlockedOnly.setInputs(1, identity, nullptr, &headlocked);
    EXPECT_EQ(headlockedOnly.toText(), "");
    // Whole numbers are written without a decimal point, which keeps rates and angles tidy in the
    // attributes.
    EXPECT_EQ(formatNumber(48000), "48000");
    EXPECT_EQ(formatNumber(0.75), "0.75");
}

// A version element appears for a tool whose path was set. The earlier golden document sets no
// paths and has no such elements.
TEST(Metadata, ToolVersionsAreTheProbesOutput)
{
    const int identity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EncoderMetadata metadata = withSpatial(1, identity);
    // A bare name, so ffmpeg has to be found through the search path of the machine running the
    // test.
    metadata.ffmpegPath = "ffmpeg";
    metadata.pythonPath = "/nonexistent/python";
    const auto root = juce::parseXML(metadata.toText());
    ASSERT_NE(root, nullptr);
    const auto* encoder = root->getChildByName("audio")->getChildByName("encoder_metadata");
    const juce::String ffmpeg = encoder->getChildByName("ffmpeg_version")->getAllSubText();
    EXPECT_TRUE(ffmpeg.startsWith("ffmpeg version ")) << ffmpeg;
    // The library list comes after the first line of ffmpeg's version output, so this shows that
    // more than the first line is kept.
    EXPECT_TRUE(ffmpeg.contains("libavformat"));
    EXPECT_EQ(encoder->getChildByName("python_version")->getAllSubText(),
              "");                                                 // a missing tool: empty element
    EXPECT_EQ(encoder->getChildByName("mp4box_version"), nullptr); // not used by the format
}

TEST(Metadata, PlaybackMetadataBox)
{
    TempFolder folder;
    const juce::File output = folder.file("out.mp4");
    const juce::File meta = folder.file("meta.bin");
    juce::MemoryBlock payload;
    // The fixed seed gives the same bytes in every run. Values from 0 to 255 include zero bytes
    // and line ends, which would expose any handling of the payload as text.
    juce::Random random(7);
    for (int i = 0; i < 1000; ++i)
    {
        const auto byte = static_cast<char>(random.nextInt(256));
        payload.append(&byte, 1);
    }
    meta.replaceWithData(payload.getData(), payload.getSize());
    // These 16 characters stand for an existing file; the box must be added behind them.
    output.replaceWithText("previous content");
    appendPlaybackMetadata(output.getFullPathName().toStdString(), meta.getFullPathName().toStdString());
    juce::MemoryBlock written;
    output.loadFileAsData(written);
    // The box is a 24-byte header plus 1000 payload bytes, 1024 in all, after the 16 bytes already
    // there.
    ASSERT_EQ(written.getSize(), 16u + 1024u);
    // Steps over the old content to the start of the box.
    const auto* bytes = static_cast<const unsigned char*>(written.getData()) + 16;
    const unsigned char header[24] = {0x00, 0x00, 0x04, 0x00, 'u',  'u',  'i',  'd',  0xdd, 0x52, 0xee, 0xf4,
                                      0x3f, 0xb1, 0x4c, 0x9f, 0xa7, 0xb8, 0xb8, 0xbf, 0xf7, 0x5f, 0x68, 0xef};
    EXPECT_EQ(std::memcmp(bytes, header, 24), 0);
    EXPECT_EQ(std::memcmp(bytes + 24, payload.getData(), 1000), 0);

    // Turns the outcome into text, the exception's message or ok, so that one comparison covers
    // both whether the call failed and why.
    auto failure = [](const juce::File& out, const juce::File& metadata)
    {
        try
        {
            appendPlaybackMetadata(out.getFullPathName().toStdString(),
                                   metadata.getFullPathName().toStdString());
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("ok");
    };
    EXPECT_EQ(failure(folder.file("none.mp4"), meta), "Failed to open mp4 file");
    // A folder in place of either file must be reported just like a missing one.
    EXPECT_EQ(failure(folder.folder, meta), "Failed to open mp4 file");
    EXPECT_EQ(failure(output, folder.file("none.bin")), "Failed to open metadata file");
    EXPECT_EQ(failure(output, folder.folder), "Failed to open metadata file");
    // Still the size after the one successful call, so the failed calls wrote no partial box to
    // the output.
    EXPECT_EQ(output.getSize(), 16 + 1024);
}

TEST(OutputFormats, TableAndSpatialFormats)
{
    // The numbers are not continuous: 6 is missing. Position in the list and type number therefore
    // drift apart from the sixth row on.
    const std::tuple<int, const char*, const char*> rows[] = {
        {1, "Corvana 360 Video", "mp4"},
        {2, "YouTube Video (with 1st order ambiX)", "mp4"},
        {3, "Glaive: Vitrea Video", "mkv"},
        {4, "B-format (1st order ambiX)", "wav"},
        {5, "B-format (1st order FuMa)", "wav"},
        {7, ".qln (44.1kHz)", "qln"},
        {8, ".qln (48kHz)", "qln"},
        {9, "Quad-binaural", "wav"},
        {10, "Ombra Matroska (Sonodesk 8 channel)", "mkv"},
        {11, "Ombra Matroska (2nd order ambiX)", "mkv"},
        {12, "Semibra Matroska (Sonodesk 8 channel)", "mkv"},
        {13, "Semibra Matroska (2nd order ambiX)", "mkv"},
        {14, "Corvana 180 Video", "mp4"},
    };
    std::vector<OutputFormat> all;
    for (const auto& [type, name, extension] : rows)
    {
        const OutputFormat format = makeOutputFormat(type);
        EXPECT_EQ(format.name, name);
        EXPECT_EQ(format.fileExtension, extension);
        all.push_back(format);
    }
    // Tries the gap at 6 and the values just outside both ends of the table, along with a negative
    // one.
    for (const int type : {0, 6, 15, -1})
    {
        try
        {
            makeOutputFormat(type);
            ADD_FAILURE() << type;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), "unrecognized output format");
        }
    }
    // Index 12 is the thirteenth row, which is type 14 because of the missing 6.
    EXPECT_EQ(getOutputFormatNames(all)[12], "Corvana 180 Video");
    OutputFormat found;
    EXPECT_TRUE(findOutputFormat(all, "Quad-binaural", found));
    EXPECT_EQ(found.fileExtension, "wav");
    // Names are compared with their case. The variable still holds the earlier match at this
    // point, and a failed search must clear it, including its create function, so a caller cannot
    // go on with a stale format.
    EXPECT_FALSE(findOutputFormat(all, "quad-binaural", found));
    EXPECT_TRUE(found.name.isEmpty() && found.fileExtension.isEmpty() && !found.create);

    // Both arrays are listed by spatial format number, starting at 1, hence the f - 1 below. The
    // ambisonic entries follow (order + 1) squared: 4, 9 and 16 channels.
    const int channels[] = {8, 4, 4, 9, 9, 16};
    const QLN::AmbisonicsFormat engine[] = {
        QLN::AmbisonicsFormat::Hybrid8,         QLN::AmbisonicsFormat::AmbixFirstOrder,
        QLN::AmbisonicsFormat::FumaFirstOrder,  QLN::AmbisonicsFormat::AmbixSecondOrder,
        QLN::AmbisonicsFormat::FumaSecondOrder, QLN::AmbisonicsFormat::AmbixThirdOrder};
    for (int f = 1; f <= 6; ++f)
    {
        EXPECT_EQ(getNumChannels(f), channels[f - 1]);
        EXPECT_EQ(toAmbisonicsFormat(f), engine[f - 1]);
    }
    // One past the last format and one before the first must both throw, rather than return a
    // default count or engine format.
    EXPECT_THROW(getNumChannels(7), std::logic_error);
    EXPECT_THROW(toAmbisonicsFormat(0), std::logic_error);
    EXPECT_EQ(getVideoWildcard(0), "*.mp4;*.mkv;*.mov");
    EXPECT_EQ(getVideoWildcard(12), "*.mp4;*.mkv;*.mov");
    EXPECT_EQ(getVideoWildcard(11), "*.mp4");
}
} // namespace
