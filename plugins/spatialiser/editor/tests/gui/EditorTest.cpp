// The plug-in's editor as its processor creates it: the source views bound to the live processor, kept in
// step by the editor's timer.
#include <cmath>

#include "EditorFixture.h"
#include "editor/PannerGeometry.h"
#include "editor/SpatialiserViewsEditor.h"
#include "ui/constants/Palette.h"

using namespace QLN;
using SyntheticInput::pump;

class EditorTest : public EditorFixture
{
  protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        live->prepare();
        editor.reset(dynamic_cast<UI::SpatialiserViewsEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr) << "the processor's editor is the source views' editor";
        show(*editor, {20, 20, editor->getWidth(), editor->getHeight()});
    }
    void TearDown() override
    {
        SyntheticInput::moveTo({1, 1});
        editor.reset();
        EditorFixture::TearDown();
    }

    std::unique_ptr<UI::SpatialiserViewsEditor> editor;
};

TEST_F(EditorTest, HostAutomationMovesThePuckAndADragAutomatesTheHost)
{
    auto& panner = editor->getPanner2d();
    ASSERT_EQ(panner.getWidth(), 420);
    // The host moves source 1 to 90 degrees, 2.5 m: the editor's timer moves the puck.
    processor.getParameters()[0]->setValueNotifyingHost(0.75f); // "S01: Azimuth" 90 degrees
    processor.getParameters()[2]->setValueNotifyingHost((float)((2.5 - 1e-7) / (60.0 - 1e-7)));
    pump(150);
    const auto centre = panner.getPucks()[0]->getCentre();
    EXPECT_NEAR(centre.x, 210.0f + 42.0f * 2.5f, 1.0f);
    EXPECT_NEAR(centre.y, 210.0f, 1.0f);

    // A drag of the puck reaches the host as one gesture on azimuth and one on distance.
    host.events.clear();
    const auto from = panner.localPointToGlobal(centre.toInt());
    const auto to = panner.localPointToGlobal(juce::Point<int>(100, 80));
    SyntheticInput::drag(from, to, 10);
    pump(100);
    const auto expected = PannerGeometry::topDownPointToAed({100.0f, 80.0f}, 10.0f, 420.0f, 420.0f);
    EXPECT_NEAR(live->value(0, SourceParameters::azimuth), expected.azimuth, 0.01f);
    EXPECT_NEAR(live->value(0, SourceParameters::distance), expected.distance, 0.001f);
    for (int index : {0, 2})
    {
        EXPECT_EQ(countEvents(host, 'b', index), 1) << index;
        EXPECT_EQ(countEvents(host, 'e', index), 1) << index;
    }
    // The source page shows the new azimuth.
    EXPECT_NEAR(editor->getSourceView().azimuthSlider.getValue(), expected.azimuth, 0.01);
    saveImage(editor->createComponentSnapshot(editor->getLocalBounds()), "editor.png");
}

TEST_F(EditorTest, TabsFollowTheInputTypeAndPickTheSourcePage)
{
    EXPECT_EQ(editor->getSourceTabs().getNumTabs(), 1);
    processor.setInputType(6); // 5.0
    pump(120);
    ASSERT_EQ(editor->getSourceTabs().getNumTabs(), 5);
    editor->getSourceTabs().setCurrentTabIndex(3);
    pump(120);
    EXPECT_EQ(processor.selectedSource.load(), 3);
    // The page edits source 4 now.
    editor->getSourceView().elevationSlider.getInternalSlider().setValue(33.0, juce::sendNotificationSync);
    EXPECT_NEAR(live->value(3, SourceParameters::elevation), 33.0f, 1e-3f);
    EXPECT_TRUE(editor->getPanner2d().getPucks()[3]->isSelected());
    // An ambisonic input: one tab, the B-format card, no pucks.
    processor.setInputType(11);
    pump(120);
    EXPECT_EQ(editor->getSourceTabs().getNumTabs(), 1);
    EXPECT_TRUE(editor->getSourceView().getBformatCard().isVisible());
    for (auto* puck : editor->getPanner2d().getPucks())
        EXPECT_FALSE(puck->isVisible());
}
