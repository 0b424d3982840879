/*
 * Compares the shared colours, texts, format tables and shader sources with literals written out
 * here, so that an accidental edit of a constant fails a test. It also uses the addresses from
 * SecondUnit to show that source files hold separate copies with equal values, and checks how the
 * format lookups treat unknown numbers.
 */
#include <gtest/gtest.h>

#include "ConstantsSecondUnit.h"
#include "ui/constants/FormatNames.h"
#include "ui/constants/FragmentShaders.h"
#include "ui/constants/Palette.h"

namespace
{
// One row of the colour table: a name for the failure trace, the constant, and its expected
// channels.
struct ColourCase
{
    const char* name;
    juce::Colour colour;
    int r, g, b, a;
};

TEST(Palette, EveryColourHasItsValue)
{
    // Alpha is 255 in every row but translucentWhite, whose 51 is one fifth of full opacity.
    const ColourCase cases[] = {
        {"logoGrey", Palette::logoGrey, 110, 109, 110, 255},
        {"cardHeaderGrey", Palette::cardHeaderGrey, 46, 46, 46, 255},
        {"cardBackground", Palette::cardBackground, 38, 38, 38, 255},
        {"translucentWhite", Palette::translucentWhite, 255, 255, 255, 51},
        {"iconGrey", Palette::iconGrey, 105, 106, 106, 255},
        {"pageBackground", Palette::pageBackground, 26, 25, 26, 255},
        {"secondaryText", Palette::secondaryText, 183, 183, 183, 255},
        {"buttonLightGrey", Palette::buttonLightGrey, 215, 215, 215, 255},
        {"fieldBackground", Palette::fieldBackground, 26, 26, 26, 255},
        {"actionBlue", Palette::actionBlue, 44, 179, 236, 255},
        {"greyAlt", Palette::greyAlt, 110, 109, 110, 255},
        {"primaryText", Palette::primaryText, 239, 239, 239, 255},
        {"headerBase", Palette::headerBase, 46, 46, 46, 255},
        {"headerHighlight", Palette::headerHighlight, 59, 59, 59, 255},
        {"lightGrey", Palette::lightGrey, 216, 216, 216, 255},
        {"black", Palette::black, 0, 0, 0, 255},
        {"slateGrey", Palette::slateGrey, 142, 146, 153, 255},
        {"midGrey", Palette::midGrey, 93, 93, 93, 255},
        {"errorRed", Palette::errorRed, 249, 67, 67, 255},
        {"darkGrey", Palette::darkGrey, 55, 55, 55, 255},
        {"dimGrey", Palette::dimGrey, 72, 72, 72, 255},
        {"shadowBlack", Palette::shadowBlack, 0, 0, 0, 255},
        {"accentBlue", Palette::accentBlue, 44, 179, 236, 255},
        {"seriesTeal", Palette::seriesTeal, 96, 194, 184, 255},
        {"seriesGreen", Palette::seriesGreen, 125, 198, 122, 255},
        {"seriesYellow", Palette::seriesYellow, 255, 240, 154, 255},
        {"seriesOrange", Palette::seriesOrange, 255, 194, 100, 255},
        {"seriesSalmon", Palette::seriesSalmon, 255, 184, 156, 255},
        {"seriesLavender", Palette::seriesLavender, 167, 198, 255, 255},
    };
    for (const auto& c : cases)
    {
        // All rows share the expectations below, so the trace is what tells which colour failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour.getRed(), c.r);
        EXPECT_EQ(c.colour.getGreen(), c.g);
        EXPECT_EQ(c.colour.getBlue(), c.b);
        EXPECT_EQ(c.colour.getAlpha(), c.a);
    }
}

TEST(Palette, HighlightFollowsTheBrighteningRule)
{
    // Each channel becomes 255 - f (255 - c) with f = 1 / 1.07, truncated.
    const double f = 1.0 / 1.07;
    // 209 / 1.07 is about 195.33, which leaves 59.67. The cast cuts this to 59, where rounding
    // would give 60.
    const int expected = (int)(255.0 - f * (255.0 - 46.0));
    EXPECT_EQ(expected, 59);
    EXPECT_EQ(Palette::headerHighlight, juce::Colour::fromRGBA(59, 59, 59, 255));
    // Ties the 46 in the formula to the palette, since the table above fixes cardHeaderGrey at 46
    // in each colour channel.
    EXPECT_EQ(Palette::headerBase, Palette::cardHeaderGrey);
}

TEST(Palette, SeriesColoursInOrder)
{
    const juce::Colour expected[] = {Palette::accentBlue,    Palette::seriesTeal,   Palette::seriesGreen,
                                     Palette::seriesYellow,  Palette::seriesOrange, Palette::seriesSalmon,
                                     Palette::seriesLavender};
    ASSERT_EQ(Palette::seriesColours.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(Palette::seriesColours[i], expected[i]) << i;
    // The loop compares constants with constants, so one entry is also checked against literal
    // channels.
    EXPECT_EQ(Palette::seriesColours[6], juce::Colour(167, 198, 255));
}

TEST(Palette, DegreeSignIsOneCharacter)
{
    EXPECT_EQ(degreeSign.length(), 1);
    EXPECT_EQ(degreeSign[0], (juce::juce_wchar)0x00B0);
    // In UTF-8 this character takes two bytes. A length of 1 above therefore shows that the text
    // was decoded and not taken byte by byte.
    EXPECT_STREQ(degreeSign.toRawUTF8(), "\xc2\xb0");
}

TEST(Palette, EverySourceFileHasItsOwnCopyWithTheSameValues)
{
    // Different addresses prove two objects, and the comparison of the contents that follows
    // proves that they agree. The format names are compared by value only.
    EXPECT_NE(SecondUnit::headerHighlight(), &Palette::headerHighlight);
    EXPECT_EQ(*SecondUnit::headerHighlight(), Palette::headerHighlight);
    EXPECT_NE(SecondUnit::seriesColours(), &Palette::seriesColours);
    EXPECT_EQ(*SecondUnit::seriesColours(), Palette::seriesColours);
    EXPECT_NE(SecondUnit::degree(), &degreeSign);
    EXPECT_EQ(*SecondUnit::degree(), degreeSign);
    EXPECT_EQ(*SecondUnit::formatNames(), SpatialFormatNames);
}

TEST(FormatNames, TablesMatchCharacterForCharacter)
{
    const struct
    {
        int number;
        const char* id;
        const char* name;
    } formats[] = {
        {1, "qln_8", "Sonodesk 8 channel"},         {2, "ambix_4", "B-format (1st order ambiX)"},
        {3, "fuma_4", "B-format (1st order FuMa)"}, {4, "ambix_9", "B-format (2nd order ambiX)"},
        {5, "fuma_9", "B-format (2nd order FuMa)"}, {6, "ambix_16", "B-format (3rd order ambiX)"},
    };
    // The sizes come first because the loop indexes the names without a bounds check and would not
    // notice surplus entries.
    ASSERT_EQ(SpatialFormatIds.size(), 6u);
    ASSERT_EQ(SpatialFormatNames.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& f = formats[i];
        EXPECT_EQ(SpatialFormatIds.at(f.number), f.id);
        // Names are stored by position and ids are looked up by number, so position i must hold
        // number i + 1 for the two tables to line up.
        EXPECT_EQ(SpatialFormatNames[i].first, f.number);
        EXPECT_EQ(SpatialFormatNames[i].second, juce::String(f.name));
        EXPECT_EQ(spatialFormatName(f.number), juce::String(f.name));
    }

    const std::vector<std::pair<int, juce::String>> layouts{
        {1, "Monoscopic"}, {2, "Top-Bottom Stereoscopic"}, {3, "Left-Right Stereoscopic"}};
    EXPECT_EQ(VideoLayoutNames, layouts);
    EXPECT_EQ(logFileName, juce::String("Encoder.log"));
    EXPECT_EQ(appFolderName, juce::String("Ombra"));
}

TEST(FormatNames, UnknownNumbers)
{
    // Valid numbers run from 1 to 6, so 0 and 7 are the nearest misses. The name lookup answers
    // them with an empty string, while at() on the ids throws.
    EXPECT_EQ(spatialFormatName(0), juce::String());
    EXPECT_EQ(spatialFormatName(7), juce::String());
    EXPECT_EQ(spatialFormatName(-1), juce::String());
    EXPECT_THROW(SpatialFormatIds.at(7), std::out_of_range);
    EXPECT_THROW(SpatialFormatIds.at(0), std::out_of_range);
}

TEST(FragmentShaders, TextsEndWithOneLineFeed)
{
    // The whole source is compared, down to the line break after the closing brace. GLSL wants the
    // #version directive ahead of any other statement, so its place at the start matters too.
    EXPECT_EQ(texturedMeshFragmentShader, "#version 120\nvarying vec2 uv;\nuniform sampler2D sampler;\n"
                                          "void main(void)\n{\ngl_FragColor = texture2D(sampler, uv);\n}\n");
    // The three-component colour is drawn opaque with an alpha of 1; the RGBA variant below passes
    // on the alpha of its input.
    EXPECT_EQ(vertexColourFragmentShader,
              "#version 120\nvarying vec3 color;\nvoid main(void)\n{\ngl_FragColor = vec4(color, 1);\n}\n");
    EXPECT_EQ(vertexRgbaFragmentShader,
              "#version 120\nvarying vec4 color;\nvoid main(void)\n{\ngl_FragColor = color;\n}\n");
}
} // namespace
