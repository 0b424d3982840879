// The plug-in's editor as its processor creates it: the source views bound to the live processor, kept in
// step by the editor's timer.
#include <cmath>
#include <cstdlib>

#include "EditorFixture.h"
#include "editor/PannerGeometry.h"
#include "editor/QLNSpatialiserEditor.h"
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
        editor.reset(dynamic_cast<UI::QLNSpatialiserEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr) << "the processor's editor is the source views' editor";
        show(*editor, {20, 20, editor->getWidth(), editor->getHeight()});
    }
    void TearDown() override
    {
        SyntheticInput::moveTo({1, 1});
        editor.reset();
        EditorFixture::TearDown();
    }

    std::unique_ptr<UI::QLNSpatialiserEditor> editor;
};

TEST_F(EditorTest, HostAutomationMovesThePuckAndADragAutomatesTheHost)
{
    auto& panner = editor->getPanner2d();
    ASSERT_EQ(panner.getWidth(), 525); // the panner view's width less its toolbar
    const float side = (float)panner.getWidth();
    // The host moves source 1 to 90 degrees, 2.5 m: the editor's timer moves the puck.
    processor.getParameters()[0]->setValueNotifyingHost(0.75f); // "S01: Azimuth" 90 degrees
    processor.getParameters()[2]->setValueNotifyingHost((float)((2.5 - 1e-7) / (60.0 - 1e-7)));
    const juce::Point<float> moved{side / 2.0f + side / 10.0f * 2.5f, side / 2.0f};
    EXPECT_TRUE(
        guitest::pumpUntil([&] { return panner.getPucks()[0]->getCentre().getDistanceFrom(moved) < 1.0f; }))
        << "the puck stays at " << panner.getPucks()[0]->getCentre().toString();
    const auto centre = panner.getPucks()[0]->getCentre();

    // A drag of the puck reaches the host as one gesture on azimuth and one on distance.
    host.events.clear();
    const auto from = panner.localPointToGlobal(centre.toInt());
    const auto to = panner.localPointToGlobal(juce::Point<int>(100, 80));
    SyntheticInput::drag(from, to, 10);
    // Both gestures ended: the X server has delivered the whole drag.
    EXPECT_TRUE(
        guitest::pumpUntil([&] { return countEvents(host, 'e', 0) > 0 && countEvents(host, 'e', 2) > 0; }));
    pump(50); // nothing more may come
    const auto expected = PannerGeometry::topDownPointToAed({100.0f, 80.0f}, 10.0f, side, side);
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
    EXPECT_EQ(editor->getSourceTab().getNumTabs(), 1);
    processor.setInputType(6); // 5.0
    pump(120);
    ASSERT_EQ(editor->getSourceTab().getNumTabs(), 5);
    editor->getSourceTab().setCurrentTabIndex(3);
    pump(120);
    EXPECT_EQ(processor.selectedSource.load(), 3);
    // The page edits source 4 now.
    editor->getSourceView().elevationSlider.getInternalSlider().setValue(33.0, juce::sendNotificationSync);
    EXPECT_NEAR(live->value(3, SourceParameters::elevation), 33.0f, 1e-3f);
    EXPECT_TRUE(editor->getPanner2d().getPucks()[3]->isSelected());
    // An ambisonic input: one tab, the B-format card, no pucks.
    processor.setInputType(11);
    pump(120);
    EXPECT_EQ(editor->getSourceTab().getNumTabs(), 1);
    EXPECT_TRUE(editor->getSourceView().getBformatCard().isVisible());
    for (auto* puck : editor->getPanner2d().getPucks())
        EXPECT_FALSE(puck->isVisible());
}

// Every control of the source page lies inside the editor's view (which the editor scrolls on a small
// monitor), and no slider's value is cut (its text box holds the longest text of its range).
TEST_F(EditorTest, EveryControlIsVisibleAtTheEditorsSizeAndNoValueIsCut)
{
    pump(100);
    auto& page = editor->getView();
    const auto bounds = page.getLocalBounds();
    auto& view = editor->getSourceView();
    std::vector<juce::Component*> controls;
    for (auto* card : view.getCards())
        for (auto* child : card->getChildren())
            controls.push_back(child);
    ASSERT_GT(controls.size(), 15u);
    for (auto* control : controls)
    {
        const auto area = page.getLocalArea(control->getParentComponent(), control->getBounds());
        EXPECT_TRUE(bounds.contains(area))
            << control->getName() << " " << area.toString() << " outside " << bounds.toString();
    }
    for (auto* slider : {&view.maxDistanceSlider, &view.minDistanceSlider, &view.distanceSlider,
                         &view.reflectionLevelSlider, &view.reflectionOrderSlider, &view.coverageAngleSlider,
                         &view.distanceFactorSlider, &view.azimuthSlider})
    {
        auto& inner = slider->getInternalSlider();
        for (double value : {inner.getMinimum(), inner.getMaximum()})
        {
            const juce::String text = inner.getTextFromValue(value);
            juce::Label* box = nullptr;
            for (auto* child : inner.getChildren())
                if (auto* label = dynamic_cast<juce::Label*>(child))
                    box = label;
            ASSERT_NE(box, nullptr);
            const float needed =
                box->getFont().getStringWidthFloat(text) + (float)box->getBorderSize().getLeftAndRight();
            EXPECT_LE(needed, (float)box->getWidth())
                << slider->getLabel().getText() << ": \"" << text << "\"";
        }
    }
    // The picture, for a look, where OMBRA_SCREENSHOTS names a folder.
    if (const char* folder = std::getenv("OMBRA_SCREENSHOTS"))
    {
        const auto image = page.createComponentSnapshot(bounds);
        juce::FileOutputStream out(juce::File(folder).getChildFile("ombra_spatialiser_editor.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
}
