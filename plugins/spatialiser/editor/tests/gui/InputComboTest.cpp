// The input chooser on a live spatialiser: the items a channel count enables and the input type a choice
// sets.
#include "editor/InputCombo.h"
#include "EditorFixture.h"

using namespace QLN;

namespace
{
class InputComboTest : public EditorFixture
{
};

// The enabled items as a string of 12 flags in table order.
std::string flags(const std::array<bool, 12>& on)
{
    std::string s;
    for (bool b : on)
        s += b ? '1' : '0';
    return s;
}
} // namespace

TEST_F(InputComboTest, TheChannelCountEnablesTheItems)
{
    // Left Right Mixdown FuMa1 ambiX1 Stereo 4.0 5.0 6.0 7.0 ambiX2 ambiX3
    struct Case
    {
        int channels;
        bool first, second, third;
        const char* expected;
    };
    for (const Case& c :
         {Case{1, false, false, false, "100000000000"}, Case{2, false, false, false, "111001000000"},
          Case{3, false, false, false, "111001000000"}, Case{4, false, false, false, "111111100000"},
          Case{4, true, false, false, "000110000000"}, Case{5, false, false, false, "111111110000"},
          Case{6, false, false, false, "111111111000"}, Case{7, false, false, false, "111111111100"},
          Case{9, false, false, false, "111111111110"}, Case{9, false, true, false, "000110000010"},
          Case{16, false, false, false, "111111111111"}, Case{16, false, false, true, "000110000011"}})
        EXPECT_EQ(flags(InputCombo::enabledItems(c.channels, c.first, c.second, c.third)), c.expected)
            << c.channels << " channels";
}

TEST_F(InputComboTest, AMonoInputOffersMonoAndAChoiceSetsTheInputType)
{
    InputCombo mono(1, &processor);
    ASSERT_EQ(mono.getNumItems(), 12);
    EXPECT_EQ(mono.getItemText(0), "Mono");
    EXPECT_TRUE(mono.isItemEnabled(1));
    EXPECT_FALSE(mono.isItemEnabled(2));

    InputCombo six(6, &processor);
    EXPECT_EQ(six.getItemText(0), "Left");
    EXPECT_TRUE(six.isItemEnabled(9));   // 6.0
    EXPECT_FALSE(six.isItemEnabled(10)); // 7.0
    EXPECT_FALSE(six.isItemEnabled(12)); // 3rd order

    // Choosing "5.0" sets input type 6; the processor's type selects the item back.
    struct Heard : ComboBox::Listener
    {
        void comboBoxChanged(ComboBox*, int, juce::String) override { ++count; }
        int count = 0;
    } heard;
    six.addListener(&heard);
    six.getInternalCombo().setSelectedId(8, juce::sendNotificationSync);
    EXPECT_EQ(processor.getInputType(), 6);
    EXPECT_EQ(heard.count, 0); // the base's listeners are not told
    processor.setInputType(9);
    six.selectCurrentInputType();
    EXPECT_EQ(six.getSelectedId(), 5);
    six.removeListener(&heard);
}
