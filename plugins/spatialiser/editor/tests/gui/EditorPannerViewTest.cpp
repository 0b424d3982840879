// The editor's input chooser, source tabs and panner view driven as a user drives them: clicks and keys
// through the X server, the processor's state read back, the panner view's state saved and restored.
#include <X11/keysym.h>

#include "EditorFixture.h"
#include "editor/QLNSpatialiserEditor.h"
#include "testsupport/MessagePump.h"

using namespace QLN;
using SyntheticInput::pump;

namespace
{
juce::Point<int> centreOf(juce::Component& c)
{
    return c.getScreenBounds().getCentre();
}

// Pumps the message loop until the 3D panner's camera rests (at most 10 s).
void settle(QLN::Panner3d& panner)
{
    for (int waited = 0; waited < 10000 && panner.isAnimating(); waited += 50)
        pump(50);
    pump(50);
}

void clickAt(juce::Point<int> screen)
{
    SyntheticInput::moveTo(screen);
    SyntheticInput::press();
    SyntheticInput::release();
    pump(120);
}

// The input menu's window while it is open: the desktop window other than `except` with the most children.
juce::Component* openMenu(juce::Component& except)
{
    juce::Component* menu = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent(i);
        if (c != &except && c->isShowing() && c->getNumChildComponents() >= 12 &&
            (menu == nullptr || c->getNumChildComponents() > menu->getNumChildComponents()))
            menu = c;
    }
    return menu;
}

class EditorPannerViewTest : public EditorFixture
{
  protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        live->prepare();
        open(processor);
    }
    void TearDown() override
    {
        SyntheticInput::moveTo({1, 1});
        editor.reset();
        EditorFixture::TearDown();
    }
    void open(Audio::QLNSpatialiser& p)
    {
        editor.reset(dynamic_cast<UI::QLNSpatialiserEditor*>(p.createEditor()));
        ASSERT_NE(editor, nullptr);
        show(*editor, {20, 20, editor->getWidth(), editor->getHeight()});
        pump(150);
    }
    // Opens the input menu with a click and clicks its item at `position` (table order).
    void choose(int position)
    {
        clickAt(centreOf(editor->getInputCombo().getInternalCombo()));
        auto* menu = openMenu(*editor);
        ASSERT_NE(menu, nullptr) << "the input menu opens";
        EXPECT_TRUE(editor->getView().popupOpen) << "the view dims behind the open menu";
        std::vector<juce::Component*> items;
        for (auto* child : menu->getChildren())
            if (child->isVisible() && child->getHeight() > 0)
                items.push_back(child);
        std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->getY() < b->getY(); });
        ASSERT_EQ(items.size(), 12u);
        // The menu highlights the item under the pointer before it takes a click.
        SyntheticInput::moveTo(centreOf(*items[(size_t)position]) + juce::Point<int>(0, 1));
        pump(400);
        clickAt(centreOf(*items[(size_t)position]));
        pump(150);
    }
    void shoot(const juce::String& name)
    {
        // The whole screen, with the OpenGL panners as drawn.
        juce::ChildProcess grab;
        const auto file = juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile(name);
        if (grab.start(juce::StringArray{"import", "-window", "root", file.getFullPathName()}))
            grab.waitForProcessToFinish(20000);
    }

    std::unique_ptr<UI::QLNSpatialiserEditor> editor;
};
} // namespace

TEST_F(EditorPannerViewTest, TheInputChooserSetsTheTypeAndTheTabsFollow)
{
    EXPECT_EQ(editor->getInputCombo().getSelectedId(), 1) << "the processor's input type (\"Left\") is shown";
    choose(5); // "Stereo"
    EXPECT_EQ(processor.getInputType(), 4);
    EXPECT_FALSE(editor->getView().popupOpen);
    EXPECT_EQ(editor->getSourceTab().getNumTabs(), 2);
    EXPECT_FALSE(editor->getSourceTab().getPage(0).getBformatCard().isVisible());
    EXPECT_TRUE(editor->getPanner2d().getPucks()[1]->isVisible());
    // Tab "2" selects source 2.
    auto& bar = editor->getSourceTab().getTabbedButtonBar();
    clickAt(centreOf(*bar.getTabButton(1)));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return processor.selectedSource.load() == 1; }));
    // The editor's timer selects the puck of the selected source.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return editor->getPanner2d().getPucks()[1]->isSelected(); }));
    shoot("editor-stereo.png");

    choose(11); // "B-format (3rd Order ambiX)"
    EXPECT_EQ(processor.getInputType(), 11);
    EXPECT_EQ(editor->getSourceTab().getNumTabs(), 1);
    EXPECT_TRUE(editor->getSourceTab().getPage(0).getBformatCard().isVisible());
    EXPECT_TRUE(editor->getPannerView().getArrangeButton().getToggleState())
        << "an ambisonic input is arranged";
    for (auto* puck : editor->getPanner2d().getPucks())
        EXPECT_FALSE(puck->isVisible());
    shoot("editor-ambix3.png");
}

TEST_F(EditorPannerViewTest, TheToolbarSwitchesTheViewsAndZoomsAndTheStateLivesInTheProcessor)
{
    auto& view = editor->getPannerView();
    EXPECT_TRUE(view.getPanner2d().isVisible());
    EXPECT_FALSE(view.getPanner3d().isVisible());
    EXPECT_TRUE(view.getPannerEquirect().isVisible());
    EXPECT_FALSE(view.getRotateButton().isVisible());
    EXPECT_FALSE(view.getZoomInButton().isEnabled()) << "map size 10 m is the nearest";
    EXPECT_TRUE(view.getZoomOutButton().isEnabled());
    shoot("editor-2d.png");

    // 3D: the 3D panner over the 2D one and the rotate button.
    clickAt(centreOf(view.getToggle3dButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return processor.panner3dVisible.load(); }));
    EXPECT_TRUE(view.getPanner3d().isVisible());
    EXPECT_TRUE(view.getRotateButton().isVisible());
    settle(view.getPanner3d());
    shoot("editor-3d.png");

    // Four plain turns come back to the start; Alt resets.
    for (int expected : {90, 180, 270, 0, 90})
    {
        settle(view.getPanner3d()); // the previous turn ends
        clickAt(centreOf(view.getRotateButton()));
        EXPECT_TRUE(testsupport::pumpUntil([&] { return processor.panner3dRotationDeg.load() == expected; }))
            << processor.panner3dRotationDeg.load() << " for " << expected;
    }
    settle(view.getPanner3d());
    SyntheticInput::alt(true);
    clickAt(centreOf(view.getRotateButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return processor.panner3dRotationDeg.load() == 0; }));
    SyntheticInput::alt(false);

    // Zoom out with the 3D panner shown: both panners follow.
    settle(view.getPanner3d());
    clickAt(centreOf(view.getZoomOutButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return processor.mapSize.load() == 20.0f; }))
        << processor.mapSize.load();
    pump(100);
    EXPECT_TRUE(view.getZoomInButton().isEnabled());

    // A click on 2D/3D while the camera moves changes nothing (the button's click, run at once: a move is
    // over in a few frames on this display).
    settle(view.getPanner3d());
    view.getPanner3d().requestRotationReset();
    ASSERT_TRUE(view.getPanner3d().isAnimating());
    view.getToggle3dButton().setToggleState(false, juce::sendNotificationSync);
    EXPECT_TRUE(processor.panner3dVisible.load());
    EXPECT_TRUE(view.getPanner3d().isVisible());
    EXPECT_TRUE(view.getToggle3dButton().getToggleState());

    // Back to 2D once it rests.
    settle(view.getPanner3d());
    clickAt(centreOf(view.getToggle3dButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !processor.panner3dVisible.load(); }));
    EXPECT_FALSE(view.getPanner3d().isVisible());
    EXPECT_FALSE(view.getRotateButton().isVisible());

    // At the farthest map size zoom out is off.
    processor.mapSize = 100.0f;
    pump(120);
    EXPECT_FALSE(view.getZoomOutButton().isEnabled());
    EXPECT_TRUE(view.getZoomInButton().isEnabled());

    // Grid buttons write the processor's flags; the processor's flags come back to the buttons.
    clickAt(centreOf(view.getPannerGridButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !processor.panner2dGridVisible.load(); }));
    clickAt(centreOf(view.getEquirectGridButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !processor.equirectGridVisible.load(); }));
    processor.equirectGridVisible = true;
    pump(120);
    EXPECT_TRUE(view.getEquirectGridButton().getToggleState());

    // The processor's 3D flag (as a restored state sets it) switches the view.
    processor.panner3dVisible = true;
    pump(150);
    EXPECT_TRUE(view.getPanner3d().isVisible());
    EXPECT_TRUE(view.getToggle3dButton().getToggleState());
}

TEST_F(EditorPannerViewTest, TheOpacityPopupClosesOnAClickElsewhere)
{
    auto& view = editor->getPannerView();
    clickAt(centreOf(view.getOpacityButton()));
    auto& popup = view.getPannerEquirect().getOpacityPopup();
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(view.getOpacityButton().getToggleState());
    clickAt(centreOf(view.getPanner2d()));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(view.getOpacityButton().getToggleState());
}

TEST_F(EditorPannerViewTest, AFailedTrackShowsTheIconWhichOpensTheCard)
{
    auto& view = editor->getPannerView();
    auto& icon = view.getTrackerFailButton();
    EXPECT_FALSE(icon.isVisible());
    // What the equirect panner does when the tracker reports a failed result.
    view.getPannerEquirect().reportTrackerFailure();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return icon.isVisible(); }));
    EXPECT_EQ(icon.getName(), "trackerFail");
    // It sits on the equirect toolbar's right half, below the tracking button.
    EXPECT_EQ(icon.getBounds(), juce::Rectangle<int>(525 + 15 + 20, 85, 20, 20));
    shoot("editor-tracker-failed.png");
    clickAt(centreOf(icon));
    auto& card = view.getPannerEquirect().getTrackerFailedDialog();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return card.isVisible(); }));
    // Closing the card clears the failure and hides the icon.
    clickAt(centreOf(card.getCloseButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !view.getPannerEquirect().isTrackerFailed(); }));
    EXPECT_FALSE(icon.isVisible());
}

TEST_F(EditorPannerViewTest, TheArrangeStateAndTheViewStateAreSavedAndRestored)
{
    auto& view = editor->getPannerView();
    processor.setInputType(6); // 5.0
    pump(150);
    EXPECT_FALSE(view.getArrangeButton().getToggleState()) << "every source starts in front";
    clickAt(centreOf(view.getArrangeButton()));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return view.getArrangeButton().getToggleState(); }));
    const float expected[] = {-30, 0, 30, -110, 110};
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(live->value(j, SourceParameters::azimuth), expected[j], 1e-3f) << j;
    // Each click has taken effect before the next one and before the state is saved.
    clickAt(centreOf(view.getZoomOutButton()));
    testsupport::pumpUntil([&] { return processor.mapSize.load() == 20.0f; });
    clickAt(centreOf(view.getZoomOutButton()));
    testsupport::pumpUntil([&] { return processor.mapSize.load() == 30.0f; });
    clickAt(centreOf(view.getPannerGridButton()));
    testsupport::pumpUntil([&] { return !processor.panner2dGridVisible.load(); });
    clickAt(centreOf(view.getToggle3dButton()));
    testsupport::pumpUntil([&] { return processor.panner3dVisible.load(); });
    settle(view.getPanner3d());
    clickAt(centreOf(view.getRotateButton()));
    testsupport::pumpUntil([&] { return processor.panner3dRotationDeg.load() == 90; });

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    editor.reset();

    // A second instance restored from the saved state shows the same.
    LiveSpatialiser other;
    other.prepare();
    other.processor.setStateInformation(saved.getData(), (int)saved.getSize());
    open(other.processor);
    auto& restored = editor->getPannerView();
    EXPECT_EQ(other.processor.getInputType(), 6);
    EXPECT_EQ(editor->getSourceTab().getNumTabs(), 5);
    EXPECT_TRUE(restored.getArrangeButton().getToggleState());
    EXPECT_FLOAT_EQ(other.processor.mapSize.load(), 30.0f);
    EXPECT_TRUE(restored.getZoomInButton().isEnabled());
    EXPECT_FALSE(restored.getPannerGridButton().getToggleState());
    EXPECT_TRUE(restored.getPanner3d().isVisible());
    EXPECT_TRUE(restored.getToggle3dButton().getToggleState());
    EXPECT_EQ(other.processor.panner3dRotationDeg.load(), 90);

    // A moved source is no longer arranged, in the view and after a restore.
    other.processor.getSource(3)
        ->getParameter(SourceParameters::azimuth)
        ->setDenormalisedValue(-100.0f, true);
    pump(150);
    EXPECT_FALSE(restored.getArrangeButton().getToggleState());
    other.processor.getStateInformation(saved);
    editor.reset();
    open(processor);
    processor.setStateInformation(saved.getData(), (int)saved.getSize());
    pump(150);
    EXPECT_FALSE(editor->getPannerView().getArrangeButton().getToggleState());
    editor.reset();
}
