/*
 * Checks the encoder's menu entries, window texts and focus descriptors against literals. The menu
 * tests flatten the nested menus into rows and show that an entry id has meaning only together
 * with its menu. The last test builds real parameters from the focus descriptors and confirms that
 * values outside the range end at its limits.
 */
#include <gtest/gtest.h>

#include "ui/constants/EncoderTexts.h"
#include "ui/parameters/AudioParameter.h"

namespace
{
TEST(EncoderTexts, MenuBarMatchesCharacterForCharacter)
{
    // Rows are in menu order. The ids start again at 1001 in each menu.
    const struct
    {
        int top;
        const char* menu;
        int id;
        const char* text;
    } entries[] = {
        {0, "File", 1001, "Show Log"},          {0, "File", 1002, "Convert .qln to .wav.."},
        {1, "Options", 1001, "Preferences..."}, {1, "Options", 1002, "Check For Updates..."},
        {2, "Help", 1001, "Online Help"},
    };
    std::vector<std::tuple<int, juce::String, int, juce::String>> actual;
    for (const auto& menu : EncoderTexts::menuBar)
        for (const auto& entry : menu.entries)
            actual.emplace_back(menu.topLevelId, menu.name, entry.id, entry.text);
    // Must stop the test on a mismatch, because the loop runs to the size of actual and would read
    // past the end of entries if there were more menu items than rows.
    ASSERT_EQ(actual.size(), std::size(entries));
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE(entries[i].text);
        EXPECT_EQ(std::get<0>(actual[i]), entries[i].top);
        EXPECT_EQ(std::get<1>(actual[i]), juce::String(entries[i].menu));
        EXPECT_EQ(std::get<2>(actual[i]), entries[i].id);
        EXPECT_EQ(std::get<3>(actual[i]), juce::String(entries[i].text));
    }
}

TEST(EncoderTexts, EntryIdDependsOnItsMenu)
{
    // Searches only the menu with the given top-level id. If nothing matches, the result is an
    // empty string, which fails the comparisons below.
    auto find = [](int top, int id)
    {
        for (const auto& menu : EncoderTexts::menuBar)
            if (menu.topLevelId == top)
                for (const auto& entry : menu.entries)
                    if (entry.id == id)
                        return entry.text;
        return juce::String();
    };
    // Id 1001 names three different entries, so code that reacts to a menu choice has to look at
    // the menu as well as the id.
    EXPECT_EQ(find(0, 1001), "Show Log");
    EXPECT_EQ(find(1, 1001), "Preferences...");
    EXPECT_EQ(find(2, 1001), "Online Help");
}

TEST(EncoderTexts, WindowTextsMatchCharacterForCharacter)
{
    const std::pair<juce::String, const char*> texts[] = {
        {EncoderTexts::spatialFileError.text, "Error loading spatial audio file!"},
        {EncoderTexts::headLockedFileError.text, "Error loading head-locked audio file!"},
        {EncoderTexts::encodingDone.text, "Done!"},
        {EncoderTexts::encodingStatus, "Encoding.."},
        {EncoderTexts::spatialAudioTitle, "SPATIAL AUDIO"},
        {EncoderTexts::spatialAudioFileLabel, "Spatial audio file"},
        {EncoderTexts::wavPlaceholder, "Drop or load wav file"},
        {EncoderTexts::wavPattern, "*.wav"},
        {EncoderTexts::selectFormatLabel, "Select format"},
        {EncoderTexts::selectOutputFormatLabel, "Select format"},
        {EncoderTexts::fromProToolsLabel, "From Pro Tools"},
        {EncoderTexts::headLockedTitle, "HEAD-LOCKED STEREO (optional)"},
        {EncoderTexts::stereoFileLabel, "Stereo file"},
        {EncoderTexts::videoTitle, "VIDEO"},
        {EncoderTexts::videoFileLabel, "Video file"},
        {EncoderTexts::videoPlaceholder, "Drop or load a video"},
        {EncoderTexts::videoLayoutLabel, "Video Layout"},
        {EncoderTexts::outputFormatTitle, "OUTPUT FORMAT"},
        {EncoderTexts::encodeButton, "Encode"},
    };
    // EXPECT_STREQ compares the characters of the two UTF-8 texts and not their pointers.
    for (const auto& t : texts)
        EXPECT_STREQ(t.first.toRawUTF8(), t.second);
    // Both load errors share type 2, unlike the message for a finished encoding.
    EXPECT_EQ(EncoderTexts::spatialFileError.type, 2);
    EXPECT_EQ(EncoderTexts::headLockedFileError.type, 2);
    EXPECT_EQ(EncoderTexts::encodingDone.type, 0);
}

TEST(EncoderTexts, FocusDescriptors)
{
    // 0x7fffffff is the largest int and serves as the step count of a continuous range, while the
    // toggle has 2 steps. The degree sign is given as UTF-8 bytes.
    const struct
    {
        const QLN::ParameterInfo& info;
        const char* name;
        juce::String label;
        double min, max, def;
        int decimals, steps;
    } cases[] = {
        {EncoderTexts::focusToggle, "FOCUS", "", 0, 1, 0, 0, 2},
        {EncoderTexts::focusSize, "Focus Size", juce::String(juce::CharPointer_UTF8("\xc2\xb0")), 40, 120, 90,
         1, 0x7fffffff},
        {EncoderTexts::offFocusLevel, "Off-focus Level", " dB", -24, 0, 0, 1, 0x7fffffff},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.info.name, juce::String(c.name));
        EXPECT_EQ(c.info.label, c.label);
        EXPECT_EQ(c.info.minValue, c.min);
        EXPECT_EQ(c.info.maxValue, c.max);
        EXPECT_EQ(c.info.defaultValue, c.def);
        EXPECT_EQ(c.info.decimals, c.decimals);
        EXPECT_EQ(c.info.numSteps, c.steps);
        // These flags are false for all three descriptors, so the table has no columns for them.
        EXPECT_FALSE(c.info.centred);
        EXPECT_FALSE(c.info.automatable);
        EXPECT_FALSE(c.info.discrete);
    }
}

TEST(EncoderTexts, FocusControlsKeepTheirRanges)
{
    // The parameter is not attached to a processor, so the unique_ptr has to delete it.
    std::unique_ptr<QLN::AudioParameter> size(QLN::makeAudioParameter(EncoderTexts::focusSize));
    EXPECT_DOUBLE_EQ(size->getDenormalisedValue(), 90.0);
    // The range is 40 to 120: 10 ends at 40, and 500 further down ends at 120.
    size->setDenormalisedValue(10.0f, true);
    EXPECT_DOUBLE_EQ(size->getDenormalisedValue(), 40.0);
    size->setDenormalisedValue(500.0f, true);
    EXPECT_DOUBLE_EQ(size->getDenormalisedValue(), 120.0);

    std::unique_ptr<QLN::AudioParameter> level(QLN::makeAudioParameter(EncoderTexts::offFocusLevel));
    EXPECT_DOUBLE_EQ(level->getDenormalisedValue(), 0.0);
    // Below the range of -24 to 0, so the level stops at -24.
    level->setDenormalisedValue(-100.0f, true);
    EXPECT_DOUBLE_EQ(level->getDenormalisedValue(), -24.0);
}
} // namespace
