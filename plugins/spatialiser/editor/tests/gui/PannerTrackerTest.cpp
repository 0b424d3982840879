// The pucks and direction arrows on their own: the circle/rectangle switch, grabbing, the resize border and
// how they draw.
#include "editor/PannerTracker.h"
#include "EditorFixture.h"
#include "editor/PannerArrowTracker.h"
#include "ui/constants/Palette.h"

using namespace QLN;
using SyntheticInput::pump;

namespace
{
juce::MouseEvent eventFor(juce::Component& c, bool dragged = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, {5.0f, 5.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1,
                            dragged);
}

// Paints until painting stops changing the size (a puck grows or shrinks by 2 pixels per paint).
juce::Image paintSettled(juce::Component& c)
{
    juce::Image image;
    for (int i = 0; i < 20; ++i)
    {
        const auto size = c.getBounds();
        image = juce::Image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g(image);
        c.paintEntireComponent(g, true);
        if (c.getBounds() == size)
            break;
    }
    return image;
}
} // namespace

using PannerTrackerTest = ViewFixture;

TEST_F(PannerTrackerTest, TwoSwitchesToRectangleStartOneTransition)
{
    juce::Component parent;
    parent.setSize(400, 300);
    PannerTracker puck(2);
    parent.addAndMakeVisible(puck);
    puck.setBounds(50, 50, 20, 20);
    puck.setCentre(100, 120);
    puck.setRectMode(false); // the current mode: nothing
    EXPECT_FALSE(puck.isTransitionPending());
    puck.setRectMode(true);
    puck.setRectMode(true);
    EXPECT_TRUE(puck.isTransitionPending());
    EXPECT_FALSE(puck.isRectMode());
    pump(400);
    EXPECT_FALSE(puck.isTransitionPending());
    EXPECT_TRUE(puck.isRectMode()) << "one switch, not two";
    // The rectangle: 70 x 50 around the centre, resize border shown.
    EXPECT_EQ(puck.getBounds(), juce::Rectangle<int>(65, 95, 70, 50));
    EXPECT_TRUE(puck.getResizeBorder().isVisible());
    puck.setRectMode(false);
    pump(400);
    EXPECT_FALSE(puck.isRectMode());
    EXPECT_EQ(puck.getBounds(), juce::Rectangle<int>(90, 110, 20, 20));
    EXPECT_FALSE(puck.getResizeBorder().isVisible());
}

TEST_F(PannerTrackerTest, AClickGrabsAndTheReleaseCallbackRunsOnlyWhenAGrabEnds)
{
    juce::Component parent;
    PannerTracker puck(0), twin(0);
    parent.addAndMakeVisible(puck);
    parent.addAndMakeVisible(twin);
    puck.setLink(&twin);
    twin.setLink(&puck);
    int released = 0;
    puck.setOnRelease([&released](PannerTracker&) { ++released; });

    puck.mouseUp(eventFor(puck));
    EXPECT_TRUE(puck.isGrabbed());
    EXPECT_TRUE(twin.isGrabbed()) << "the grab passes to the link";
    EXPECT_EQ(released, 0);
    puck.mouseUp(eventFor(puck));
    EXPECT_FALSE(puck.isGrabbed());
    EXPECT_FALSE(twin.isGrabbed());
    EXPECT_EQ(released, 1);

    // Another interaction mode ignores clicks.
    puck.setInteractionMode(0);
    puck.mouseUp(eventFor(puck));
    EXPECT_FALSE(puck.isGrabbed());
    EXPECT_EQ(released, 1);
}

TEST_F(PannerTrackerTest, ResizingTheRectangleKeepsItsCentreWithinTheLimits)
{
    juce::Component parent;
    parent.setSize(800, 600);
    PannerTracker puck(1);
    parent.addAndMakeVisible(puck);
    puck.setCentre(300, 200);
    puck.setRectMode(true);
    pump(400);
    ASSERT_TRUE(puck.isRectMode());
    const struct
    {
        juce::Rectangle<int> asked;
        int w, h;
    } cases[] = {{{250, 150, 120, 90}, 120, 90}, {{0, 0, 900, 700}, 300, 200}, {{290, 195, 4, 3}, 15, 15}};
    for (const auto& c : cases)
    {
        // What the border does while dragged: the constrainer limits the size, the positioner keeps the
        // centre.
        auto& constrainer = const_cast<juce::ComponentBoundsConstrainer&>(puck.getConstrainer());
        constrainer.setBoundsForComponent(&puck, c.asked, false, false, true, true);
        EXPECT_EQ(puck.getWidth(), c.w);
        EXPECT_EQ(puck.getHeight(), c.h);
        EXPECT_EQ(puck.getBounds().getCentre(), juce::Point<int>(300, 200));
        EXPECT_EQ(puck.getRect(), puck.getBounds());
    }
}

TEST_F(PannerTrackerTest, ASelectedPuckAndItsTwinAreFilledWithABlackNumber)
{
    juce::Component parent;
    parent.setSize(200, 200);
    PannerTracker puck(3), twin(3), other(4);
    for (auto* p : {&puck, &twin, &other})
    {
        parent.addAndMakeVisible(p);
        p->setBounds(0, 0, 20, 20);
    }
    puck.setLink(&twin);
    twin.setLink(&puck);
    puck.setSelected(true);
    const auto colour = Palette::seriesColours[3];
    for (auto* p : {&puck, &twin})
    {
        const auto image = paintSettled(*p);
        // Filled: the ring between the number and the edge is the puck's colour.
        EXPECT_TRUE(near(image.getPixelAt(4, 10), colour, 30)) << p->getIndex();
        int black = 0;
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 15; ++x)
                black +=
                    image.getPixelAt(x, y).getBrightness() < 0.45f && image.getPixelAt(x, y).getAlpha() > 200;
        EXPECT_GT(black, 5) << "the number is drawn in black";
    }
    const auto image = paintSettled(other);
    EXPECT_LT(image.getPixelAt(4, 10).getAlpha(), 60) << "not selected: only the outline";
}

TEST_F(PannerTrackerTest, TheWedgeFollowsTheCoverageAngle)
{
    juce::Component parent;
    parent.setSize(300, 300);
    PannerTracker puck(0);
    PannerArrowTracker arrow(0, puck);
    parent.addAndMakeVisible(puck);
    parent.addAndMakeVisible(arrow);
    arrow.setBounds(1, 1, 1000, 1000);
    puck.setSize(20, 20);
    puck.setCentre(150, 150); // the arrow draws around (149, 149)
    // Painted pixels between the radii 12 and 50 (away from the arrow tip, which points up), above and
    // below the puck. The wedge fades out along its gradient, so only the inner part of the ring shows.
    auto wedgePixels = [&](float coverage, bool lowerHalf)
    {
        arrow.setCoverageDegrees(coverage);
        juce::Image image(juce::Image::ARGB, 300, 300, true);
        juce::Graphics g(image);
        arrow.paintEntireComponent(g, true);
        int n = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
            {
                const float d = juce::Point<float>((float)x, (float)y).getDistanceFrom({149.0f, 149.0f});
                const bool tip = x > 140 && x < 158 && y > 125 && y < 140;
                const bool half = lowerHalf ? y > 155 : y < 143;
                n += half && d > 14.0f && d < 48.0f && !tip && image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
            }
        return n;
    };
    EXPECT_EQ(wedgePixels(90.0f, false), 0) << "nothing while the source is not directional";
    puck.setDirectional(true);
    EXPECT_EQ(wedgePixels(0.0f, false), 0) << "no area at 0 degrees";
    EXPECT_EQ(wedgePixels(0.0f, true), 0);
    EXPECT_GT(wedgePixels(90.0f, false), 200);
    EXPECT_EQ(wedgePixels(90.0f, true), 0) << "a quarter wedge points up only";
    EXPECT_GT(wedgePixels(360.0f, false), wedgePixels(90.0f, false));
    EXPECT_GT(wedgePixels(360.0f, true), 100) << "the full ring reaches below the puck";
    // Turned by 180 degrees the quarter wedge points down.
    arrow.setYawDegrees(180.0f);
    EXPECT_EQ(wedgePixels(90.0f, false), 0);
    EXPECT_GT(wedgePixels(90.0f, true), 200);
}
