// The source tabs on a live spatialiser: the tab count follows the input type, a tab selects its source and
// recolours the accent.
#include "editor/SourceTab.h"
#include "EditorFixture.h"
#include "ui/constants/Palette.h"

using namespace QLN;

namespace
{
class SourceTabTest : public EditorFixture
{
};
} // namespace

TEST_F(SourceTabTest, TheTabsFollowTheInputTypeAndSelectTheirSource)
{
    SourceTab tabs(7);
    tabs.setModel(&model);
    tabs.setSize(340, 600);
    EXPECT_EQ(tabs.getNumSourceTabs(), 7u);

    struct Case
    {
        int inputType;
        size_t tabs;
    };
    for (const Case& c :
         {Case{6, 5}, Case{4, 2}, Case{0, 1}, Case{8, 7}, Case{11, 1}, Case{3, 1}, Case{7, 6}})
    {
        processor.setInputType(c.inputType);
        tabs.refresh();
        EXPECT_EQ(tabs.getNumSourceTabs(), c.tabs) << "input type " << c.inputType;
        EXPECT_EQ(tabs.getNumTabs(), (int)c.tabs);
    }
    // Rebuilding made tab "1" current: source 0 is selected and its colour is the accent.
    EXPECT_EQ(processor.selectedSource.load(), 0);
    EXPECT_EQ(tabs.getLookAndFeel().findColour(accentColourId), Palette::seriesColours[0]);

    tabs.setCurrentTabIndex(3);
    EXPECT_EQ(processor.selectedSource.load(), 3);
    EXPECT_EQ(tabs.getLookAndFeel().findColour(accentColourId), Palette::seriesColours[3]);
    EXPECT_EQ(tabs.getTabNames()[3], "4");

    // The processor's selection makes its tab current.
    processor.selectedSource = 1;
    tabs.refresh();
    EXPECT_EQ(tabs.getCurrentTabIndex(), 1);

    // An ambisonic input: one tab whose page shows only the B-format card.
    processor.setInputType(10);
    tabs.refresh();
    EXPECT_EQ(tabs.getNumSourceTabs(), 1u);
    EXPECT_TRUE(tabs.getPage(0).getBformatCard().isVisible());
}
