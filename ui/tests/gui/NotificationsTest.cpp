// Notification card and error overlay: messages, change messages, layout numbers and rendered pixels.
#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "SuiteLookFixture.h"
#include "support/FakeXdgOpen.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"
#include "ui/widgets/ErrorOverlay.h"
#include "ui/widgets/NotificationCard.h"

using namespace QLN;

namespace
{
// Counts the change messages that arrive. ChangeBroadcaster delivers them from the message loop,
// so count moves only during pump(), and several sends before one pump can arrive as a single
// call.
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

using NotificationsTest = SuiteLookFixture;

// Compares pixel by pixel because juce::Image's own == asks only whether two images share the same
// pixel data, which two decoded copies of one picture need not do.
bool sameImage(const juce::Image& a, const juce::Image& b)
{
    // The size check comes first so that the loops, which run over a's size, never read outside b.
    // Two images without pixels have equal bounds and count as the same.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Rows of the area that hold any pixel near `colour`, grouped into runs: one run per line of text.
int textLines(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int runs = 0;
    bool inRun = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // Each row is probed over the full width of the area, so letters side by side fill one
        // another's gaps. Rows reading miss, hit, hit, miss, hit give two runs.
        const bool hit = ImageProbe::count(image, {area.getX(), y, area.getWidth(), 1}, colour, 60) > 0;
        if (hit && !inRun)
            ++runs;
        // Remembering this row makes only a change from miss to hit start a run. As inRun begins
        // false, text that touches the top row of the area is counted too.
        inRun = hit;
    }
    return runs;
}

TEST_F(NotificationsTest, CardStartsHiddenWithTheWarningIcon)
{
    NotificationCard card;
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.getBounds(), juce::Rectangle<int>(0, 0, 300, 200));
    EXPECT_TRUE(card.isTitleHidden());
    EXPECT_FALSE(card.isAccentLineHidden());
    EXPECT_EQ(card.getTypeColour(), juce::Colours::black);
    // The icon already matches the warning type while the type colour is still black: the two
    // agree only once setMessage has been given a known type.
    EXPECT_TRUE(sameImage(card.getIcon(), NotificationCard::iconFor(NotificationCard::warning)));
    EXPECT_FALSE(card.getLink().isVisible());
    EXPECT_TRUE(card.getCloseButton().isVisible());
    EXPECT_EQ(card.getCloseButton().getBounds(), juce::Rectangle<int>(270, 5, 30, 30));

    // The three icons are the embedded pictures of their sizes.
    EXPECT_EQ(NotificationCard::iconFor(0).getBounds(), juce::Rectangle<int>(0, 0, 26, 26));
    EXPECT_EQ(NotificationCard::iconFor(1).getBounds(), juce::Rectangle<int>(0, 0, 28, 24));
    EXPECT_EQ(NotificationCard::iconFor(2).getBounds(), juce::Rectangle<int>(0, 0, 26, 26));
    // Decoded as drawn: the error icon's red, the success icon's blue.
    EXPECT_EQ(NotificationCard::iconFor(2).getPixelAt(13, 4), Palette::errorRed)
        << NotificationCard::iconFor(2).getPixelAt(13, 4).toDisplayString(true);
    EXPECT_EQ(NotificationCard::iconFor(0).getPixelAt(13, 4), Palette::accentBlue);
}

TEST_F(NotificationsTest, MessageTypesSetColourIconAndLink)
{
    // One call of setMessage and the look expected after it. The rows run in order on the same
    // card, so a row may depend on what the one before it left behind.
    struct Case
    {
        int type;
        juce::Colour colour;
        int icon; // the icon expected afterwards
    };
    NotificationCard card;
    ChangeCounter changes;
    card.addChangeListener(&changes);
    // Type 7 must stay behind type 2: its expected red and icon 2 are simply what the error row
    // left on the card.
    const Case cases[] = {{0, Palette::accentBlue, 0},
                          {1, juce::Colour(215, 215, 215), 1},
                          {2, Palette::errorRed, 2},
                          // Unknown types keep colour and icon, and still show the card.
                          {7, Palette::errorRed, 2}};
    int expectedChanges = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Hidden before each message, so that the visibility check below shows that setMessage
        // itself brings the card back.
        card.setVisible(false);
        card.setMessage("Message " + juce::String(c.type), c.type);
        pump();
        // Each turn has its own pump. Without it the messages of several turns could merge into
        // one and the count would fall behind.
        EXPECT_EQ(changes.count, ++expectedChanges);
        EXPECT_TRUE(card.isVisible());
        EXPECT_EQ(card.getMessage(), "Message " + juce::String(c.type));
        EXPECT_EQ(card.getTypeColour(), c.colour);
        EXPECT_EQ(card.getLink().findColour(juce::HyperlinkButton::textColourId), c.colour);
        EXPECT_TRUE(sameImage(card.getIcon(), NotificationCard::iconFor(c.icon)));
    }

    // Hiding an already hidden card still sends a change message.
    card.hideMessage();
    card.hideMessage();
    pump();
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.getMessage(), "");
    // Only a lower bound, because the two hides were sent before one pump and may have been merged
    // into one message.
    EXPECT_GE(changes.count, expectedChanges + 1);
    const int afterHide = changes.count;
    // A single hide with a pump of its own allows an exact count: the card is already hidden and
    // its text empty, yet one more message has to arrive.
    card.hideMessage();
    pump();
    EXPECT_EQ(changes.count, afterHide + 1);
    card.removeChangeListener(&changes);
}

TEST_F(NotificationsTest, CloseButtonHidesTheCardAndSendsOneChange)
{
    NotificationCard card;
    ChangeCounter changes;
    card.setMessage("Done!", 0);
    card.setLink("Open", juce::URL("https://example.com"));
    EXPECT_TRUE(card.getLink().isVisible());
    // Delivers the change message still pending from setMessage before the counter is attached.
    // Otherwise it could be counted together with the one from closing.
    pump();
    card.addChangeListener(&changes);
    // triggerClick only posts the click, so the button's handler runs inside the following pump
    // and nothing has changed before it.
    card.getCloseButton().triggerClick();
    pump(100);
    EXPECT_EQ(changes.count, 1);
    EXPECT_FALSE(card.isVisible());
    EXPECT_FALSE(card.getLink().isVisible());
    EXPECT_EQ(card.getMessage(), "");
    card.removeChangeListener(&changes);
}

TEST_F(NotificationsTest, CloseEndsAModalCardWithZero)
{
    NotificationCard card;
    card.setMessage("Encoding..", NotificationCard::success);
    // Starts at -1 so that the expected 0 can only come from the modal callback.
    int result = -1;
    // The callback writes to a local variable by reference. It is called from the message loop
    // after the modal state ends, so the pump below has to run while result still exists.
    card.enterModalState(false, juce::ModalCallbackFunction::create([&result](int r) { result = r; }));
    ASSERT_TRUE(card.isCurrentlyModal());
    card.getCloseButton().triggerClick();
    pump();
    EXPECT_FALSE(card.isCurrentlyModal());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(card.isVisible());
}

TEST_F(NotificationsTest, LinkOpensOnlyHttpsThroughXdgOpen)
{
    FakeXdgOpen fake;
    NotificationCard card;
    // This click is not checked on its own. The list of calls at the end has to hold the second
    // link alone, which also shows that the plain http link started nothing.
    card.setLink("Plain", juce::URL("http://example.com/x"));
    card.getLink().triggerClick();
    pump();
    // The quotes, the $( ) and the ${IFS} would come out changed if a shell expanded the text.
    const juce::URL link("https://example.com/notes?v=\"3.4\"&q=$(touch${IFS}x)");
    card.setLink("Notes", link);
    card.getLink().triggerClick();
    pump();
    // Compared with toString(true) and not with the literal above, since juce::URL takes the query
    // apart and may write it back with escapes.
    EXPECT_EQ(fake.calls(1), juce::StringArray("1|" + link.toString(true)));
}

TEST_F(NotificationsTest, ErrorTextStaysLightGreyAndWrapsToFourLines)
{
    NotificationCard card;
    card.setTitle("Encoder");
    card.setMessage("Error loading spatial audio file!", NotificationCard::error);
    card.setLink("Details", juce::URL("https://example.com/help"));
    // With a height of 120 the link starts at 120 / 2 = 60, which is why the red-free area below
    // ends at row 60. That area also starts at x 30, to the right of the icon, which ends at 25.
    card.setSize(300, 120);
    auto image = ImageProbe::snapshot(card, juce::Colours::black);
    // Red only in the icon at (10, 15, 15, 15) and the link in the lower half; the text is light grey.
    EXPECT_GT(ImageProbe::count(image, {10, 15, 15, 15}, Palette::errorRed, 2), 20);
    EXPECT_EQ(ImageProbe::count(image, {30, 0, 270, 60}, Palette::errorRed, 60), 0);
    // These rows, 40 to 80, reach into the link's half, but the link is red here and so adds
    // nothing to the grey count.
    EXPECT_GT(ImageProbe::count(image, {35, 40, 265, 40}, Palette::buttonLightGrey, 30), 20);
    EXPECT_GT(ImageProbe::count(image, {35, 15, 200, 15}, Palette::buttonLightGrey, 30), 10);
    EXPECT_GT(ImageProbe::count(image, card.getLink().getBounds(), Palette::errorRed, 60), 5);
    const auto link = card.getLink().getBounds();
    EXPECT_EQ(link.getY(), 60);
    EXPECT_NEAR(link.getCentreX(), 150, 1);

    // A long message is cut to four lines, never squeezed into more.
    juce::String words;
    // The words add up to 550 characters, far more than four lines of 230 pixels can hold.
    for (int i = 0; i < 80; ++i)
        words << "word" << i << " ";
    card.setLink({}, {});
    // The counted rows reach from 31 to 120 and so cover the link's half. A visible link could add
    // a run of its own.
    card.getLink().setVisible(false);
    card.setMessage(words, NotificationCard::warning);
    image = ImageProbe::snapshot(card, juce::Colours::black);
    // The area leaves out everything else that is drawn: it starts below the title row, to the
    // right of the icon, and ends at x 265, before the close button at 270.
    EXPECT_EQ(textLines(image, {35, 31, 230, 89}, Palette::buttonLightGrey), 4);
}

TEST_F(NotificationsTest, OverlayCardHeightFollowsTheLines)
{
    juce::Component window;
    window.setSize(800, 600);
    ErrorOverlay overlay;
    // addChildComponent leaves the overlay's visible flag alone, so it stays hidden until showInfo
    // shows it.
    window.addChildComponent(overlay);
    EXPECT_FALSE(overlay.isVisible());
    // isVisible reports a component's own flag and not its parent's: the card is ready inside a
    // hidden overlay.
    EXPECT_TRUE(overlay.getCard().isVisible());

    struct Case
    {
        int lineFeeds;
        int height;
    };
    // The heights fit 165 + 15 per line, with the lines held between 2 and 10. Four line feeds
    // make 5 lines and 240; none and one both give 195; nine and twenty both give 315.
    for (const auto c : {Case{0, 195}, Case{1, 195}, Case{4, 240}, Case{9, 315}, Case{20, 315}})
    {
        juce::String text("Version 3.4.0 is available.");
        for (int i = 0; i < c.lineFeeds; ++i)
            text << "\nline " << i;
        overlay.showInfo(text, {}, {});
        pump();
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(overlay.getBounds(), window.getLocalBounds());
        // For the first case the centre is (400, 300), so the 240 by 195 card lies at x 280 and y
        // 203, with half the height rounded down to 97.
        EXPECT_EQ(overlay.getCard().getBounds(),
                  juce::Rectangle<int>(240, c.height).withCentre(window.getLocalBounds().getCentre()))
            << c.lineFeeds;
    }
    EXPECT_EQ(ErrorOverlay::cardLinesFor(""), 2);
    // The 4 fits a count in which CR and LF are separate breaks: "\r\n" gives two, the lone "\r" a
    // third, plus one for the first line.
    EXPECT_EQ(ErrorOverlay::cardLinesFor("a\r\nb\rc"), 4);

    // Children of a card of height h.
    auto& card = overlay.getCard();
    // The last case leaves h at 315. The link then starts at 157, as the division drops the half,
    // and the download button at 270.
    const int h = card.getHeight();
    EXPECT_EQ(card.getCloseButton().getBounds(), juce::Rectangle<int>(210, 5, 30, 30));
    EXPECT_EQ(card.getLink().getBounds(), juce::Rectangle<int>(35, h / 2, 175, h / 2));
    EXPECT_EQ(card.getDownloadButton().getBounds(), juce::Rectangle<int>(75, h - 45, 90, 30));
}

TEST_F(NotificationsTest, OverlayDimsTheWindowAndDrawsItsCard)
{
    juce::Component window;
    window.setSize(400, 400);
    ErrorOverlay overlay;
    window.addChildComponent(overlay);
    overlay.showInfo("A new version is available.", "Get it", juce::URL("https://example.com/get"));
    pump();
    const auto image = ImageProbe::snapshot(window, juce::Colours::white);
    // Outside the card: white under black at alpha 0.55.
    const auto dim = ImageProbe::at(image, 5, 5);
    // 255 * 0.45 is 114.75, so 113 to 116 pass. The window paints nothing itself, which lets the
    // white of the snapshot show through.
    EXPECT_NEAR(dim.getRed(), 255 * 0.45, 2);
    // The bounds are relative to the overlay. They can be used as image positions only because the
    // overlay fills the window from (0, 0).
    const auto cardBounds = overlay.getCard().getBounds();
    EXPECT_EQ(ImageProbe::at(image, cardBounds.getX() + 2, cardBounds.getY() + 30), Palette::cardHeaderGrey);
    EXPECT_EQ(ImageProbe::at(image, cardBounds.getX() + 2, cardBounds.getBottom() - 5),
              Palette::cardBackground);
    // "VERSION UPDATE" in the title bar, the message below it.
    EXPECT_GT(ImageProbe::count(image, cardBounds.translated(10, 15).withSize(200, 15),
                                Palette::buttonLightGrey, 30),
              10);
    EXPECT_GT(ImageProbe::count(image, cardBounds.translated(10, 50).withSize(220, 75),
                                Palette::buttonLightGrey, 30),
              10);
    EXPECT_EQ(overlay.getCard().getDownloadButton().getButtonText(), "Get it");
    EXPECT_EQ(ErrorOverlay::OverlayCard::titleText, "VERSION UPDATE");
}

TEST_F(NotificationsTest, OverlayButtonsHideItAndOpenOnlyHttpsLinks)
{
    FakeXdgOpen fake;
    juce::Component window;
    window.setSize(800, 600);
    ErrorOverlay overlay;
    window.addChildComponent(overlay);
    // The reference is used across several showInfo calls: the same card is filled again each time
    // and keeps what a call does not replace.
    auto& card = overlay.getCard();

    // A fresh overlay keeps "Download" with no link: pressing it hides everything and opens nothing.
    overlay.showInfo("Up to date.", {}, {});
    pump();
    EXPECT_EQ(card.getDownloadButton().getButtonText(), "Download");
    EXPECT_TRUE(card.getDownloadButton().isVisible());
    EXPECT_TRUE(card.getDownloadUrl().isEmpty());
    card.getDownloadButton().triggerClick();
    pump(100);
    // The button hides the card as well as the overlay, so the next showInfo has to make both
    // visible again.
    EXPECT_FALSE(card.isVisible());
    EXPECT_FALSE(overlay.isVisible());

    // A link from the network: https opens through xdg-open, anything else does not.
    overlay.showInfo("Version 3.4.0", "Download", juce::URL("http://example.com/plain"));
    pump();
    card.getDownloadButton().triggerClick();
    pump(100);
    overlay.showInfo("Version 3.4.0", "Download", juce::URL("https://example.com/get?a=\"1\"&b=$(touch x)"));
    pump();
    EXPECT_TRUE(overlay.isVisible());
    card.getDownloadButton().triggerClick();
    pump(100);
    EXPECT_FALSE(overlay.isVisible());
    const auto calls = fake.calls(1);
    // Two links were pressed and one call is expected, so the http link was dropped although its
    // button still closed the overlay.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], "1|" + card.getDownloadUrl().toString(true));
    EXPECT_TRUE(calls[0].startsWith("1|https://example.com/get"));

    // The close button hides too; an empty link text leaves the button as it was.
    overlay.showInfo("Again", {}, {});
    pump();
    // The empty URL did not replace the earlier one: the https link is still stored. substring(2)
    // drops the "1|" in front of the recorded link.
    EXPECT_EQ(card.getDownloadUrl().toString(true), calls[0].substring(2));
    card.getCloseButton().triggerClick();
    pump(100);
    EXPECT_FALSE(overlay.isVisible());
}
} // namespace
