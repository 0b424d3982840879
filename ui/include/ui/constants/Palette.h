#pragma once

// The suite's colour palette and the degree sign. Every source file that draws includes this header and
// holds its own copy of each constant (internal linkage), built in definition order at start-up.

#include <array>

#include <juce_graphics/juce_graphics.h>

namespace Palette
{
const juce::Colour logoGrey(110, 109, 110);
const juce::Colour cardHeaderGrey(46, 46, 46);
const juce::Colour cardBackground(38, 38, 38);
const juce::Colour translucentWhite(juce::Colour::fromRGBA(255, 255, 255, 51));
const juce::Colour iconGrey(105, 106, 106);
const juce::Colour pageBackground(26, 25, 26);
const juce::Colour secondaryText(183, 183, 183);
const juce::Colour buttonLightGrey(215, 215, 215);
const juce::Colour fieldBackground(26, 26, 26);
const juce::Colour actionBlue(44, 179, 236);
const juce::Colour greyAlt(110, 109, 110);
const juce::Colour primaryText(239, 239, 239);
const juce::Colour headerBase(cardHeaderGrey);
const juce::Colour headerHighlight(headerBase.brighter(0.07f));
const juce::Colour lightGrey(216, 216, 216);
const juce::Colour black(0, 0, 0);
const juce::Colour slateGrey(142, 146, 153);
const juce::Colour midGrey(93, 93, 93);
const juce::Colour errorRed(249, 67, 67);
const juce::Colour darkGrey(55, 55, 55);
const juce::Colour dimGrey(72, 72, 72);
const juce::Colour shadowBlack(0, 0, 0);
const juce::Colour accentBlue(44, 179, 236);
const juce::Colour seriesTeal(96, 194, 184);
const juce::Colour seriesGreen(125, 198, 122);
const juce::Colour seriesYellow(255, 240, 154);
const juce::Colour seriesOrange(255, 194, 100);
const juce::Colour seriesSalmon(255, 184, 156);
const juce::Colour seriesLavender(167, 198, 255);
// One colour per spatialiser source.
const std::array<juce::Colour, 7> seriesColours{accentBlue,   seriesTeal,   seriesGreen,   seriesYellow,
                                                seriesOrange, seriesSalmon, seriesLavender};
} // namespace Palette

// Unit text of angles: U+00B0 from its UTF-8 bytes.
const juce::String degreeSign(juce::CharPointer_UTF8("\xc2\xb0"));

namespace QLN
{
// Custom colour id of the accent colour that the look-and-feel supplies.
constexpr int accentColourId = 10000;
} // namespace QLN
