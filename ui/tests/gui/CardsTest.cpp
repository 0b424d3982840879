// Cards, combo box, tabs, buttons, toolbar, file loaders and footer: layout numbers, listener orders and
// rendered pixels, on components without a window unless a popup needs one.
#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "SuiteLookFixture.h"
#include "support/FakeXdgOpen.h"
#include "support/FixtureServer.h"
#include "testsupport/TempFolder.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Cards.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/FileLoader.h"
#include "ui/widgets/Footer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TabbedComponent.h"

using namespace QLN;

namespace
{
using CardsTest = SuiteLookFixture;

// `over` with `alpha` on top of `under`, per channel: the reference for translucent fills.
juce::Colour blend(juce::Colour over, float alpha, juce::Colour under)
{
    // Rounds to the nearest whole value: 100 over 50 at alpha 0.78 gives 78 + 11 = 89. The result
    // is opaque.
    auto mix = [alpha](int a, int b)
    { return (juce::uint8)juce::roundToInt(a * alpha + b * (1.0f - alpha)); };
    return juce::Colour(mix(over.getRed(), under.getRed()), mix(over.getGreen(), under.getGreen()),
                        mix(over.getBlue(), under.getBlue()));
}

// Turns each argument into a juce::String first, so literals and strings can be mixed. The fold
// adds them from left to right, which keeps the order that the log comparisons depend on.
template <typename... T> juce::StringArray strings(const T&... items)
{
    juce::StringArray a;
    (a.add(juce::String(items)), ...);
    return a;
}

// Compares red, green and blue but not alpha. The default tolerance of 2 absorbs rounding
// differences between blend() and the renderer.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

TEST_F(CardsTest, HeightAdaptiveCardStacksItsItems)
{
    HeightAdaptiveCard card;
    Label title({}, "SPATIAL AUDIO");
    juce::Component a, b;
    a.setSize(50, 25);
    b.setSize(50, 15);
    card.setComponents(&title, {&a, &b});

    EXPECT_EQ(card.getChildComponent(0), &title);
    EXPECT_EQ(title.getComponentID(), "title");
    EXPECT_TRUE(title.getFont().isBold());
    EXPECT_EQ(title.getFont().getHeight(), 13.0f);
    EXPECT_FLOAT_EQ(title.getFont().getHorizontalScale(), 1.01f);

    card.layOutAt(5, 7, 300);
    // The first item starts 15 below the 38-pixel bar, at 53. The second follows at 53 + 25 + 15 =
    // 93, and the height is 93 + 15 for that item plus 15 of bottom margin, 123 in all.
    EXPECT_EQ(card.getBounds(), juce::Rectangle<int>(5, 7, 300, 93 + 15 + 15));
    // Width 280 centred on the 38-pixel bar, then at x 10.
    EXPECT_EQ(title.getBounds(), juce::Rectangle<int>(10, 19 - 7, 280, 15));
    // Items keep their heights, but their width of 50 is replaced by the card's 300 less 10 on
    // each side.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(10, 53, 280, 25));
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(10, 93, 280, 15));

    // A hidden title stays where it was, and the first item moves up to y 15.
    title.setBounds(3, 4, 60, 15);
    card.setTitleHidden(true);
    card.layOutAt(0, 0, 300);
    EXPECT_EQ(title.getBounds(), juce::Rectangle<int>(3, 4, 60, 15));
    // Without the bar the same spacing starts at the top: 15, then 15 + 25 + 15 = 55, and 55 + 15
    // + 15 = 85 for the height.
    EXPECT_EQ(a.getY(), 15);
    EXPECT_EQ(b.getY(), 55);
    EXPECT_EQ(card.getHeight(), 85);
}

TEST_F(CardsTest, CardPaintsBarAndAccentLine)
{
    struct Case
    {
        bool titleHidden, accentHidden;
    };
    for (const auto c : {Case{false, false}, Case{true, false}, Case{false, true}})
    {
        HeightAdaptiveCard card;
        card.setSize(200, 100);
        card.setTitleHidden(c.titleHidden);
        card.setAccentLineHidden(c.accentHidden);
        // The magenta backdrop appears in none of the expected colours, so a spot the card fails
        // to paint cannot pass by chance.
        const auto image = ImageProbe::snapshot(card, juce::Colours::magenta);
        // With the title hidden there is no grey bar, and the header rows take the card's own
        // background.
        const auto bar = c.titleHidden ? Palette::cardBackground : Palette::cardHeaderGrey;
        EXPECT_EQ(ImageProbe::at(image, 100, 20), bar);
        // Rows 37 and 38 lie on either side of the bar's lower edge, so a bar one pixel too high
        // or too low fails here.
        EXPECT_EQ(ImageProbe::at(image, 100, 37), bar);
        EXPECT_EQ(ImageProbe::at(image, 100, 38), Palette::cardBackground);
        // The accent line is translucent, so its colour depends on what lies under it: the grey
        // bar, or the card background when the title is hidden.
        EXPECT_TRUE(near(ImageProbe::at(image, 100, 0),
                         c.accentHidden ? bar : blend(Palette::accentBlue, 0.78f, bar)))
            << ImageProbe::at(image, 100, 0).toDisplayString(true);
    }
}

TEST_F(CardsTest, WidthAdaptiveCardPlacesItemsSideBySide)
{
    WidthAdaptiveCard card;
    Label title({}, "OUTPUT");
    title.setSize(80, 15);
    juce::Component a, b;
    a.setSize(60, 10);
    b.setSize(40, 10);
    card.setComponents(&title, {&a, &b});
    card.layOut(4, 6, 200);
    // Items keep their widths but get a common height of 127. The second starts at 15 + 60 + 10 =
    // 85, and the card's width follows from it: 85 + 40 + 10 = 135.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(15, 53, 60, 127));
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(85, 53, 40, 127));
    EXPECT_EQ(card.getBounds(), juce::Rectangle<int>(4, 6, 135, 185));
    EXPECT_EQ(title.getBounds(), juce::Rectangle<int>(10, 12, 135, 15));
}

// Records what a combo box tells its listeners, as "name:event".
struct ComboRecorder : public QLN::ComboBox::Listener
{
    // Keeps a reference to the log, so several recorders can write into one list and show their
    // order relative to each other. The list must outlive them.
    ComboRecorder(juce::String n, juce::StringArray& l) : name(std::move(n)), log(l) {}
    void comboBoxPopupOpened(QLN::ComboBox* box) override
    {
        log.add(name + ":opened");
        // Needs a box made with new. The entry is logged first, and the box is not touched again
        // after the delete.
        if (deleteOnOpen)
            delete box;
    }
    void comboBoxPopupClosed(QLN::ComboBox*) override { log.add(name + ":closed"); }
    void comboBoxChanged(QLN::ComboBox*, int index, juce::String text) override
    {
        log.add(name + ":changed " + juce::String(index) + " " + text);
    }
    juce::String name;
    juce::StringArray& log;
    bool deleteOnOpen = false;
};

TEST_F(CardsTest, ComboBoxLayoutAndForwarding)
{
    QLN::ComboBox box;
    EXPECT_EQ(box.getBounds(), juce::Rectangle<int>(0, 0, 350, 25));
    box.resized();
    EXPECT_EQ(box.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 110, 25));
    EXPECT_EQ(box.getInternalCombo().getBounds(), juce::Rectangle<int>(110, 0, 240, 25));
    // The fraction is dropped: the label takes 80 pixels and the combo the remaining 350 - 80 =
    // 270.
    box.setLabelWidth(80.5f);
    EXPECT_EQ(box.getInternalCombo().getBounds(), juce::Rectangle<int>(80, 0, 270, 25));
    box.setLabelHidden(true);
    // Hiding takes the label out of the box instead of only making it invisible. The label object
    // itself lives on, so it can be added back below.
    EXPECT_EQ(box.getLabel().getParentComponent(), nullptr);
    box.resized();
    EXPECT_EQ(box.getInternalCombo().getBounds(), box.getLocalBounds());
    box.setLabelHidden(false);
    EXPECT_EQ(box.getLabel().getParentComponent(), &box);

    box.addSectionHeading("");
    box.addItemList({"One", "Two"}, 1);
    box.addSectionHeading("More");
    box.addItem("Three", 3);
    // Headings are not counted, so the three items have indices 0 to 2 and "Three" with id 3 sits
    // at index 2. The calls below differ in the same way: isItemEnabled takes an id, getItemText
    // an index.
    EXPECT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.indexOfItemId(3), 2);
    box.setItemEnabled(2, false);
    EXPECT_FALSE(box.isItemEnabled(2));
    box.changeItemText(3, "Drei");
    EXPECT_EQ(box.getItemText(2), "Drei");
    const auto& combo = box.getInternalCombo();
    EXPECT_EQ(combo.findColour(juce::ComboBox::backgroundColourId), Palette::cardBackground);
    EXPECT_EQ(combo.findColour(juce::ComboBox::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(combo.findColour(juce::ComboBox::arrowColourId), juce::Colours::white);
}

TEST_F(CardsTest, ComboListenersLastFirstAndBailOut)
{
    juce::StringArray log;
    // On the heap because a listener deletes it in the last step, which is also why the test has
    // no delete of its own.
    auto* box = new QLN::ComboBox();
    ComboRecorder a("a", log), b("b", log), c("c", log);
    // "c" is added twice and null once, yet the log shows three calls for each event: neither a
    // duplicate nor null adds one.
    for (auto* l : {&a, &b, &c, &c})
        box->addListener(l);
    box->addListener(nullptr);

    // No items: the listeners hear of the popup, and no menu opens.
    box->getInternalCombo().showPopup();
    EXPECT_EQ(log, juce::StringArray({"c:opened", "b:opened", "a:opened"}));
    EXPECT_FALSE(box->getInternalCombo().isPopupShowing());
    // dismissAllActiveMenus returns true if it found an open menu, so false confirms that none was
    // created.
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());

    box->addItem("One", 1);
    // Synchronous notification calls the listeners before returning, so the log can be read at
    // once. Entries 0 to 2 are still the popup messages, and the change messages start at 3.
    box->setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(log[3], "c:changed 0 One");
    EXPECT_EQ(log[5], "a:changed 0 One");

    // A listener that deletes the box ends the round: "a" is not called.
    log.clear();
    // "b" is the middle one in calling order: "c" has been told already and "a" is still waiting.
    // From the next call on, `box` points to a deleted object and only the log may be used.
    b.deleteOnOpen = true;
    box->getInternalCombo().showPopup();
    EXPECT_EQ(log, juce::StringArray({"c:opened", "b:opened"}));
}

// The first window on the desktop other than `except`: an open popup menu.
juce::Component* menuWindowOtherThan(juce::Component* except)
{
    // The loop goes on after a match, so with several candidates the one with the highest desktop
    // index is returned. The result is null when no other window is showing.
    juce::Component* menu = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent(i); c != except && c->isShowing())
            menu = c;
    return menu;
}

// Shows a component in a window with the keyboard focus: a menu stays open only while the application has it.
void showFocused(juce::Component& c, juce::Component& focus)
{
    // The order matters: a component can take the keyboard focus only once it is on the desktop
    // and visible.
    c.addToDesktop(0);
    c.setVisible(true);
    focus.setWantsKeyboardFocus(true);
    c.toFront(true);
    focus.grabKeyboardFocus();
    // Focus arrives through window system events, so the message loop has to run for a while
    // before a menu is opened.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
}

TEST_F(CardsTest, ComboPopupClosesBeforeTheChange)
{
    juce::StringArray log;
    QLN::ComboBox box;
    ComboRecorder r("r", log);
    box.addListener(&r);
    box.addItemList({"One", "Two", "Three"}, 1);
    box.setBounds(20, 20, 350, 25);
    showFocused(box, box.getInternalCombo());

    // Selected silently, so that the log holds only what the popup causes.
    box.setSelectedId(2, juce::dontSendNotification);
    box.getInternalCombo().showPopup();
    pump(200);
    ASSERT_TRUE(box.getInternalCombo().isPopupShowing()) << log.joinIntoString("|");
    // Only the selected item is ticked.
    juce::StringArray ticked;
    // Reads the ticks from the menu's items rather than from pixels.
    for (juce::PopupMenu::MenuItemIterator it(*box.getInternalCombo().getRootMenu()); it.next();)
        if (it.getItem().isTicked)
            ticked.add(it.getItem().text);
    EXPECT_EQ(ticked, juce::StringArray("Two"));

    // The user moves down to the first item and takes it.
    auto* menu = menuWindowOtherThan(&box);
    ASSERT_NE(menu, nullptr);
    // The keys go straight to the menu component, so the test does not depend on the window system
    // delivering key presses.
    menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pump(300);
    EXPECT_FALSE(box.getInternalCombo().isPopupShowing());
    // The order is the point here: a listener told of the change can rely on the closing message
    // having come before it.
    ASSERT_EQ(log.size(), 3) << log.joinIntoString("|");
    EXPECT_EQ(log[0], "r:opened");
    EXPECT_EQ(log[1], "r:closed");
    EXPECT_EQ(log[2], "r:changed 0 One");
    EXPECT_EQ(box.getSelectedId(), 1);
}

TEST_F(CardsTest, ShowInExplorerOpensTheFolderThroughXdgOpen)
{
    FakeXdgOpen fake;
    const auto work = makeTempFolder("ombra-loader");
    // The folder name holds shell syntax and the file name holds quotes. If the path were run
    // through a shell, "touch x" would leave a file named x, which the last checks look for in the
    // work folder and the current directory.
    const auto folder = work.getChildFile("$(touch x)");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("take \"one\".wav");
    ASSERT_TRUE(file.create().wasOk());

    FileLoader loader("*.wav", "Drop or load wav file", false);
    loader.setBounds(20, 20, 350, 25);
    loader.setFile(file, false);
    showFocused(loader, loader.getLabel());

    // A right click on the field offers the one entry; choosing it shows the file's folder.
    const auto now = juce::Time::getCurrentTime();
    // Built by hand and passed directly to the loader: a press of the right button at (5, 5)
    // inside the label.
    const juce::MouseEvent rightClick(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f},
                                      juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 1.0f, 0.0f,
                                      0.0f, 0.0f, 0.0f, &loader.getLabel(), &loader.getLabel(), now,
                                      {5.0f, 5.0f}, now, 1, false);
    loader.mouseDown(rightClick);
    pump(200);
    // The loader has its own window here, so it must be excluded to find the menu.
    auto* menu = menuWindowOtherThan(&loader);
    ASSERT_NE(menu, nullptr);
    menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pump(200);
    // The expected argument is the folder, unescaped and in one piece, and not the file inside it.
    EXPECT_EQ(fake.calls(1), juce::StringArray("1|" + folder.getFullPathName()));
    EXPECT_FALSE(work.getChildFile("x").exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("x").exists());
    work.deleteRecursively();
}

TEST_F(CardsTest, TabbedComponentLayout)
{
    QLN::TabbedComponent tabs;
    juce::Component one, two;
    // The last argument keeps the tab component from owning the pages, which live on the stack and
    // must not be deleted by it.
    tabs.addTab("1", Palette::cardBackground, &one, false);
    tabs.addTab("2", Palette::cardBackground, &two, false);
    tabs.setSize(400, 300);
    EXPECT_EQ(tabs.getTabBarDepth(), 40);
    // The bar area is the depth of 40 plus 10 above and 10 below. The pages start 15 further down,
    // at 75, which leaves 300 - 75 = 225 for them.
    EXPECT_EQ(tabs.getBarArea(), juce::Rectangle<int>(0, 0, 400, 60));
    EXPECT_EQ(tabs.getTabbedButtonBar().getBounds(), juce::Rectangle<int>(10, 10, 390, 40));
    EXPECT_EQ(one.getBounds(), juce::Rectangle<int>(0, 75, 400, 225));
    // The second page gets its bounds too, although the first is the one on show.
    EXPECT_EQ(two.getBounds(), juce::Rectangle<int>(0, 75, 400, 225));

    const auto image = ImageProbe::snapshot(tabs, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 200, 0), Palette::accentBlue);
    // Both points lie outside the button bar, which starts at (10, 10), so they show the
    // background of the bar area itself.
    EXPECT_EQ(ImageProbe::at(image, 5, 55), Palette::cardBackground);
    EXPECT_EQ(ImageProbe::at(image, 5, 5), Palette::cardBackground);
}

TEST_F(CardsTest, ButtonsPaintTheirParts)
{
    // Shape button: background lifted when toggled, grey edge lines on both sides.
    QLN::ShapeButton shape("s");
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 1.0f, 1.0f);
    shape.setShape(square, false, true, false);
    // A border of 10 on a 40-pixel button leaves the square (10, 10)-(30, 30): (20, 20) hits the
    // shape and (5, 2) only the background.
    shape.setBorderSize(juce::BorderSize<int>(10));
    // Every state has a colour of its own, so one pixel tells which state was painted.
    shape.setColours(juce::Colours::red, juce::Colours::green, juce::Colours::blue, juce::Colours::grey,
                     juce::Colours::yellow, Palette::cardBackground);
    shape.setEdgeLines(true, true);
    shape.setSize(40, 40);
    auto image = ImageProbe::snapshot(shape, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 20, 20), juce::Colours::red);
    EXPECT_EQ(ImageProbe::at(image, 5, 2), Palette::cardBackground);
    EXPECT_EQ(ImageProbe::at(image, 0, 20), Palette::iconGrey);
    EXPECT_EQ(ImageProbe::at(image, 39, 20), Palette::iconGrey);
    // The edge lines stop short of the top: column 0 is grey at half height but plain background
    // in row 2.
    EXPECT_EQ(ImageProbe::at(image, 0, 2), Palette::cardBackground);
    shape.setToggleState(true, juce::dontSendNotification);
    image = ImageProbe::snapshot(shape, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 20, 20), juce::Colours::yellow);
    EXPECT_EQ(ImageProbe::at(image, 5, 2), Palette::cardBackground.contrasting(0.05f));

    // Clear button: 400 x 400 when built; a dark circle with a light cross on its own colour.
    QLN::CancelButton cancel;
    EXPECT_EQ(cancel.getBounds(), juce::Rectangle<int>(0, 0, 400, 400));
    cancel.setSize(40, 40);
    image = ImageProbe::snapshot(cancel, juce::Colours::magenta);
    // The corner stays magenta, so this button paints nothing outside its circle.
    EXPECT_EQ(ImageProbe::at(image, 2, 2), juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 20, 12), juce::Colour(57, 57, 57));
    EXPECT_TRUE(near(ImageProbe::at(image, 20, 20), juce::Colour(220, 220, 220), 40));

    // Action button: blue; its outline is drawn by the look-and-feel when switched on.
    QLN::ActionTextButton action;
    action.setSize(80, 24);
    image = ImageProbe::snapshot(action, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 0, 12), Palette::actionBlue);
    action.setOutline(true, juce::Colours::red);
    image = ImageProbe::snapshot(action, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 0, 12), juce::Colours::red);
    EXPECT_EQ(ImageProbe::at(image, 40, 0), juce::Colours::red);
    // The third column is blue again, so the outline is at most two pixels wide.
    EXPECT_EQ(ImageProbe::at(image, 2, 12), Palette::actionBlue);
}

TEST_F(CardsTest, ToolbarButtonShowsItsToggledShape)
{
    QLN::ToolbarButton button("t");
    juce::Path wide, tall;
    // In the 40 x 40 area the wide shape covers x 30-70 and y 40-60, and the tall one x 40-60 and
    // y 30-70. So (33, 50) lies only in the wide shape and (50, 33) only in the tall one.
    wide.addRectangle(0.0f, 0.0f, 2.0f, 1.0f);
    tall.addRectangle(0.0f, 0.0f, 1.0f, 2.0f);
    button.setShapes(wide, tall);
    button.setToggleable(true);
    button.setSize(100, 100);
    // Border 30: the shape fits (30, 30)-(70, 70), keeping its proportions: the wide bar while off, the
    // tall one in the accent colour while on.
    auto image = ImageProbe::snapshot(button, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 33, 50), juce::Colours::white);
    EXPECT_EQ(ImageProbe::at(image, 50, 33), Palette::cardBackground);
    button.setToggleState(true, juce::dontSendNotification);
    image = ImageProbe::snapshot(button, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 50, 33), Palette::accentBlue);
    EXPECT_EQ(ImageProbe::at(image, 33, 50), Palette::cardBackground.contrasting(0.05f));
    button.setEnabled(false);
    // Switched off again so that the wide shape is the one showing, now in the disabled colour.
    button.setToggleState(false, juce::dontSendNotification);
    image = ImageProbe::snapshot(button, juce::Colours::magenta);
    EXPECT_EQ(ImageProbe::at(image, 33, 50), Palette::iconGrey);

    QLN::VerticalToolbar toolbar;
    juce::Component a, b;
    toolbar.setSize(40, 200);
    toolbar.setButtons({&a, &b});
    // Buttons are squares as wide as the toolbar, with 2 pixels above each: the second starts at 2
    // + 40 + 2 = 44.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(0, 2, 40, 40));
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(0, 44, 40, 40));
}

// Listens to both the bare loader and the labelled row. The two fileChanged overloads differ only
// in the pointer type, so "loader" or "row" in the log tells which of them was called.
struct LoaderRecorder : public FileLoader::Listener, public FileLoaderWithLabel::Listener
{
    LoaderRecorder(juce::String n, juce::StringArray& l) : name(std::move(n)), log(l) {}
    void fileLoaderButtonClicked(FileLoader*) override { log.add(name + ":load"); }
    void fileChanged(FileLoader* f) override { log.add(name + ":loader " + f->getFile().getFileName()); }
    void fileChanged(FileLoaderWithLabel* f) override
    {
        log.add(name + ":row " + f->getFile().getFileName());
    }
    juce::String name;
    juce::StringArray& log;
};

TEST_F(CardsTest, FileLoaderShowsTheFileOrThePlaceholder)
{
    // The argument is only a suffix: JUCE puts a generated part before it, so the checks ask the
    // file for its name. The file is deleted along with this object.
    juce::TemporaryFile temp("take.wav");
    ASSERT_TRUE(temp.getFile().create().wasOk());
    FileLoader loader("*.wav", "Drop or load wav file", false);
    EXPECT_EQ(loader.getBounds(), juce::Rectangle<int>(0, 0, 350, 25));
    EXPECT_EQ(loader.getLoadButton().getButtonText(), "Load");
    EXPECT_EQ(loader.getLabel().getText(), "Drop or load wav file");

    juce::StringArray log;
    LoaderRecorder a("a", log), b("b", log);
    loader.addListener(&a);
    loader.addListener(&b);

    loader.setFile(temp.getFile(), true);
    const juce::String name = temp.getFile().getFileName();
    EXPECT_EQ(log, strings("b:loader " + name, "a:loader " + name));
    EXPECT_EQ(loader.getLabel().getText(), temp.getFile().getFileName());
    EXPECT_EQ(loader.getLabel().getTooltip(), temp.getFile().getFullPathName());
    EXPECT_TRUE(loader.getClearButton().isVisible());
    // Measured instead of fixed. From the right come the load button, the 20-pixel clear button
    // and the label, which fills what is left of the 350.
    const int load = loader.getLoadButton().getWidth();
    EXPECT_EQ(loader.getClearButton().getBounds(), juce::Rectangle<int>(350 - load - 20, 0, 20, 25));
    EXPECT_EQ(loader.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 350 - load - 20, 25));

    // A file that does not exist: the placeholder, no clear button, the label up to the load button.
    loader.setFile(temp.getFile().getSiblingFile("missing.wav"), false);
    EXPECT_EQ(loader.getLabel().getText(), "Drop or load wav file");
    EXPECT_FALSE(loader.getClearButton().isVisible());
    EXPECT_EQ(loader.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 350 - load, 25));

    // Drag and drop through the wildcard.
    EXPECT_TRUE(loader.isInterestedInFileDrag({"/x/a.wav"}));
    // One matching file in the list is not enough, and an empty list is refused as well.
    EXPECT_FALSE(loader.isInterestedInFileDrag({"/x/a.mp3", "/x/b.wav"}));
    EXPECT_FALSE(loader.isInterestedInFileDrag({}));
    // The light outline marks the field as a drop target, and dropping must take it away again.
    loader.fileDragEnter({"/x/a.wav"}, 1, 1);
    EXPECT_EQ(loader.getLabel().findColour(juce::Label::outlineColourId), juce::Colours::lightgrey);
    log.clear();
    loader.filesDropped({temp.getFile().getFullPathName()}, 1, 1);
    EXPECT_EQ(loader.getLabel().findColour(juce::Label::outlineColourId), juce::Colours::transparentBlack);
    // A drop notifies like setFile with true: one entry from each of the two listeners.
    EXPECT_EQ(log.size(), 2);
    // An empty wildcard accepts any name, so the mp3 refused above now passes.
    loader.setWildcard({});
    EXPECT_TRUE(loader.isInterestedInFileDrag({"/x/a.mp3"}));

    // The clear button empties the field and tells the listeners.
    log.clear();
    loader.buttonClicked(&loader.getClearButton());
    EXPECT_EQ(loader.getFile(), juce::File());
    EXPECT_EQ(loader.getLabel().getText(), "Drop or load wav file");
    // The file name is empty by now, so each entry ends right after the space.
    EXPECT_EQ(log, strings("b:loader ", "a:loader "));

    // With true as the last argument the field shows the full path instead of the file name.
    FileLoader full("", "none", true);
    full.setFile(temp.getFile(), false);
    EXPECT_EQ(full.getLabel().getText(), temp.getFile().getFullPathName());
    EXPECT_EQ(FileLoader::showInFolderText, "Show in Explorer");
}

TEST_F(CardsTest, LoadButtonTellsTheListenersThenAsksForAFile)
{
    FileLoader loader("*.wav", "Drop or load wav file", false);
    juce::StringArray log;
    LoaderRecorder a("a", log), b("b", log);
    loader.addListener(&a);
    loader.addListener(&b);
    // Taken before the click, so that the count at the end can show that the chooser window is
    // really gone.
    const int windows = juce::Desktop::getInstance().getNumComponents();
    loader.buttonClicked(&loader.getLoadButton());
    pump(300);
    EXPECT_EQ(log, strings("b:load", "a:load"));

    // The chooser window, titled as the loader asks; cancelling it leaves the file as it was.
    juce::FileChooserDialogBox* chooser = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)))
            chooser = w;
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Choose a new file");
    // Zero is the result of a cancelled dialog. The message loop must run afterwards for the
    // window to close before windows are counted.
    chooser->exitModalState(0);
    pump(300);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windows);
    EXPECT_EQ(loader.getFile(), juce::File());
    // Still the two entries from the click: cancelling sends no fileChanged.
    EXPECT_EQ(log.size(), 2);
}

TEST_F(CardsTest, FileLoaderWithLabelNotifiesTwice)
{
    juce::TemporaryFile temp("clip.mp4");
    ASSERT_TRUE(temp.getFile().create().wasOk());
    FileLoaderWithLabel row("Video file", "*.mp4", "Drop or load a video", false);
    EXPECT_EQ(row.getLabel().getText(), "Video file");
    row.setSize(350, 25);
    row.resized();
    EXPECT_EQ(row.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 110, 25));
    EXPECT_EQ(row.getLoader().getBounds(), juce::Rectangle<int>(110, 0, 240, 25));
    row.setLabelWidth(90);
    EXPECT_EQ(row.getLabelWidth(), 90.0f);
    // The loader takes what the label leaves: 350 - 90 = 260, without a further resized() call.
    EXPECT_EQ(row.getLoader().getBounds(), juce::Rectangle<int>(90, 0, 260, 25));

    juce::StringArray log;
    LoaderRecorder a("a", log), b("b", log);
    row.addListener(&a);
    row.addListener(&b);
    row.setFile(temp.getFile(), true);
    const juce::String b1 = "b:row " + temp.getFile().getFileName(),
                       a1 = "a:row " + temp.getFile().getFileName();
    // A single setFile sends two complete rounds, each starting with the listener added last. A
    // listener on the row must therefore cope with hearing of the same file twice.
    EXPECT_EQ(log, strings(b1, a1, b1, a1));
    log.clear();
    row.setFile(temp.getFile(), false);
    EXPECT_TRUE(log.isEmpty());

    // The warning frame is drawn round the loader in red.
    row.setWarningHighlight(true);
    const auto image = ImageProbe::snapshot(row, juce::Colours::magenta);
    // Column 90 is the loader's left edge, following the label width set above, so the frame
    // surrounds the loader and not the whole row.
    EXPECT_EQ(ImageProbe::at(image, 90, 12), Palette::errorRed);
    EXPECT_EQ(ImageProbe::at(image, 200, 0), Palette::errorRed);
}

struct SaverRecorder : public FileSaverButton::Listener
{
    explicit SaverRecorder(juce::StringArray& l) : log(l) {}
    void saverButtonClicked(FileSaverButton*, bool& show) override
    {
        log.add("clicked");
        // All listeners share the one flag, so a request from an earlier listener is kept and
        // never reset to false.
        show = show || wantChooser;
    }
    void fileToSaveChosen(FileSaverButton*, juce::File) override { log.add("chosen"); }
    juce::StringArray& log;
    bool wantChooser = false;
};

TEST_F(CardsTest, SaverWithoutRequestOpensNoChooser)
{
    FileSaverButton saver("Save", "*.wav");
    saver.setSize(100, 25);
    EXPECT_EQ(saver.getButton().getBounds(), saver.getLocalBounds());
    juce::StringArray log;
    SaverRecorder a(log), b(log);
    saver.addListener(&a);
    saver.addListener(&b);
    const int windows = juce::Desktop::getInstance().getNumComponents();
    // Neither recorder asks for a chooser, so the flag stays false. Both write the same word, so
    // the log proves two calls but not their order.
    saver.buttonClicked(&saver.getButton());
    pump(200);
    EXPECT_EQ(log, strings("clicked", "clicked"));
    EXPECT_FALSE(saver.isChoosing());
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windows);
}

TEST_F(CardsTest, FooterShowsTheVersion)
{
    // A literal, so it has to be changed together with the version.
    EXPECT_EQ(QLNFooter::versionText(), "v3.3.1");
    for (const bool plugin : {false, true})
    {
        QLNFooter footer(plugin);
        // Both start as true, so the checks pass only if the footer really reports false and lets
        // clicks through to what lies behind.
        bool self = true, children = true;
        footer.getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
        EXPECT_FALSE(children);
        footer.setSize(300, 60);
        const auto image = ImageProbe::snapshot(footer, juce::Colours::black);
        // The version at the right, vertically centred in (w - 70, h - 40, 70, h).
        EXPECT_TRUE(ImageProbe::anyDifferent(image, {230, 40, 70, 20}, juce::Colours::black, 8));
        // The text box is (230, 20, 70, 60), with its middle at y 50, so the version appears in
        // the lower 20 rows and the first 38 must stay black.
        EXPECT_FALSE(ImageProbe::anyDifferent(image, {0, 0, 300, 38}, juce::Colours::black, 8));
        EXPECT_FALSE(ImageProbe::anyDifferent(image, {80, 0, 140, 60}, juce::Colours::black, 8));
        // The lower left corner is drawn on only when the footer is built with true; otherwise it
        // stays black.
        EXPECT_EQ(ImageProbe::anyDifferent(image, {0, 40, 70, 20}, juce::Colours::black, 8), plugin);
    }
}
} // namespace
