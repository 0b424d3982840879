// The 2D panner on the test display, bound to a live spatialiser processor: drags synthesised through the X
// server write the source's parameters with one host gesture per drag, and parameters place the pucks.
#include <cmath>

#include "EditorFixture.h"
#include "editor/Panner2d.h"
#include "editor/PannerGeometry.h"
#include "ui/constants/Palette.h"

// Last: Xlib's macros clash with JUCE's names.
#include <X11/keysym.h>

using namespace QLN;
using SyntheticInput::pump;

namespace
{
// The 10 m map spans the full 400 pixels, so one metre is 40 pixels and the edges lie 5 m from the
// centre at (200, 200). The offset on the screen leaves room to drag beyond the edges.
const juce::Rectangle<int> screenArea(100, 100, 400, 400);
// The map's plain background; the grid test counts a pixel as grid when it differs from this exact
// colour.
const juce::Colour mapColour(38, 38, 38);

// Reads in the parameter's own unit, degrees or metres, not in the host's range of 0 to 1.
float value(QLN::ProcessorViewModel& model, int source, int position)
{
    return (float)model.getSourceParameter(source, position)->getDenormalisedValue();
}

void setValue(QLN::ProcessorViewModel& model, int source, int position, float v)
{
    model.getSourceParameter(source, position)->setDenormalisedValue(v, false);
}
} // namespace

class Panner2dTest : public EditorFixture
{
  protected:
    void SetUp() override
    {
        // The base must be set up first, because the panner is bound to its model.
        EditorFixture::SetUp();
        // The drags depend on XTest; without it no pointer event would arrive and the tests would
        // fail for a misleading reason.
        ASSERT_TRUE(SyntheticInput::available()) << "the test display has no XTest";
        panner = std::make_unique<Panner2d>(&model);
        show(*panner, screenArea);
        // No editor runs a timer here, so the tests call refresh themselves after they change a
        // parameter.
        panner->refresh();
        pump(50);
    }
    void TearDown() override
    {
        // Parks the pointer outside the panner's area, so that the next test's panner does not
        // open beneath it.
        SyntheticInput::moveTo({5, 5});
        // The panner holds a pointer to the model, so it goes before the base tears down.
        panner.reset();
        EditorFixture::TearDown();
    }

    juce::Point<int> onScreen(juce::Point<int> local) const { return panner->localPointToGlobal(local); }
    // Cuts the centre to whole pixels, which can put it up to a pixel from the exact position.
    juce::Point<int> puckCentre(int source) const
    {
        const auto c = panner->getPucks()[source]->getCentre();
        return {(int)c.x, (int)c.y};
    }

    std::unique_ptr<Panner2d> panner;
};

TEST_F(Panner2dTest, ADragOfPuckOneWritesAzimuthAndDistanceInOneGesture)
{
    // The default source sits 1 m ahead: (200, 160) on a 400 x 400 map of 10 m.
    EXPECT_EQ(puckCentre(0), juce::Point<int>(200, 160));
    const float elevation = 12.5f;
    setValue(model, 0, SourceParameters::elevation, elevation);
    // Drops what the setup and the elevation change reported, so that the counts below belong to
    // the drag alone.
    host.events.clear();

    const juce::Point<int> target(300, 250);
    SyntheticInput::drag(onScreen(puckCentre(0)), onScreen(target), 12);
    pump(50);

    // The target lies 100 pixels right of the centre and 50 below it: atan2(100, -50) is about
    // 116.6 degrees, and 111.8 pixels at 40 per metre are about 2.795 m.
    const auto expected = PannerGeometry::topDownPointToAed(target.toFloat(), 10.0f, 400.0f, 400.0f);
    EXPECT_NEAR(value(model, 0, SourceParameters::azimuth), expected.azimuth, 0.01f); // about 116.6
    EXPECT_NEAR(value(model, 0, SourceParameters::distance), expected.distance, 0.001f);
    EXPECT_NEAR(value(model, 0, SourceParameters::elevation), elevation, 1e-4)
        << "the map never writes elevation";
    EXPECT_EQ(puckCentre(0), target);
    EXPECT_EQ(model.selectedSource().load(), 0);

    // One gesture around the values that reached the host, for azimuth (index 0) and distance (index 2).
    for (int index : {0, 2})
    {
        // The host's record marks a gesture's begin with 'b', its end with 'e' and a value with
        // 'v'. The number of values depends on how many moves were handled, so only the gestures
        // have an exact count.
        EXPECT_EQ(countEvents(host, 'b', index), 1) << index;
        EXPECT_EQ(countEvents(host, 'e', index), 1) << index;
        EXPECT_GT(countEvents(host, 'v', index), 0) << index;
    }
    // Index 1 is the elevation: the drag must neither touch it nor open a gesture on it.
    EXPECT_EQ(countEvents(host, 'b', 1), 0);
    EXPECT_EQ(countEvents(host, 'v', 1), 0);
    // The last value the host saw is the final one.
    float lastAzimuth = -1.0f;
    for (const auto& e : host.events)
        if (e.kind == 'v' && e.index == 0)
            lastAzimuth = e.value;
    // Both sides are normalised to 0 to 1. The start value of -1 lies outside that range, so
    // hearing no value at all would fail as well.
    EXPECT_NEAR(lastAzimuth, model.getSourceParameter(0, 0)->getValue(), 1e-6f);
    EXPECT_FALSE(panner->getPucks()[0]->isGrabbed()) << "a long drag puts the puck down at the release";
}

TEST_F(Panner2dTest, ParametersPlaceThePucks)
{
    processor.setInputType(8); // 7.0: seven sources
    const struct
    {
        int source;
        float azimuth, distance;
        juce::Point<int> pixel;
    } cases[] = {{0, 90.0f, 5.0f, {400, 200}},  {1, 0.0f, 0.0f, {200, 200}},  {2, -90.0f, 2.5f, {100, 200}},
                 {3, 180.0f, 4.0f, {200, 360}}, {4, 45.0f, 2.0f, {256, 143}}, {5, -135.0f, 3.0f, {115, 284}},
                 {6, 30.0f, 4.5f, {290, 44}}};
    // All seven sources are set before a single refresh, which has to place every puck.
    for (const auto& c : cases)
    {
        setValue(model, c.source, SourceParameters::azimuth, c.azimuth);
        setValue(model, c.source, SourceParameters::distance, c.distance);
    }
    panner->refresh();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_TRUE(panner->getPucks()[c.source]->isVisible());
        // The pixel (200 + 40 d sin az, 200 - 40 d cos az), truncated: within a pixel of the table.
        EXPECT_LE(puckCentre(c.source).getDistanceFrom(c.pixel), 1);
    }
    // The puck is drawn there: its colour appears around the centre on the window's snapshot.
    const auto image = panner->createComponentSnapshot(panner->getLocalBounds());
    const auto colour = Palette::seriesColours[4];
    // Looks at the 441 pixels around puck 4 and allows each channel some deviation, because edges
    // and whatever is drawn on the puck blend with its colour.
    EXPECT_GT(count(image, juce::Rectangle<int>(21, 21).withCentre(puckCentre(4)), colour, 40), 20);
}

TEST_F(Panner2dTest, ADragLeavingThePannerKeepsThePointerOnItsEdge)
{
    const auto start = onScreen(puckCentre(0));
    SyntheticInput::moveTo(start);
    SyntheticInput::press();
    for (int i = 1; i <= 10; ++i)
        SyntheticInput::moveTo(start + juce::Point<int>(40 * i, -10 * i)); // ends 400 px right, 100 up
    // Read while the button is still down, since the pointer is held to the panner only during the
    // drag.
    const auto held = SyntheticInput::pointer();
    SyntheticInput::release();
    pump(30);
    // The moves ask for x = 700 on the screen, but the pointer stops at 500, the panner's right
    // edge.
    EXPECT_EQ(held.x, screenArea.getRight()) << "clamped to the right edge";
    EXPECT_EQ(held.y, start.y - 100);
    EXPECT_EQ(puckCentre(0), juce::Point<int>(400, 60));
    // The puck ends 200 pixels right of the centre and 140 above it, which is 5 m and 3.5 m, or
    // about 55 degrees.
    EXPECT_NEAR(value(model, 0, SourceParameters::azimuth), std::atan2(5.0, 3.5) * 180.0 / M_PI, 0.01);
}

TEST_F(Panner2dTest, ShiftKeepsTheVerticalPositionAndControlTheHorizontal)
{
    // The pointer ends at (300, 300) in every case. Shift leaves y at 160, Control leaves x at
    // 200, and with both held Shift wins.
    const struct
    {
        bool shift, control;
        juce::Point<int> expected;
    } cases[] = {{true, false, {300, 160}}, {false, true, {200, 300}}, {true, true, {300, 160}}};
    for (const auto& c : cases)
    {
        // Each case starts from the default place again, because the drag before it has moved the
        // source.
        setValue(model, 0, SourceParameters::azimuth, 0.0f);
        setValue(model, 0, SourceParameters::distance, 1.0f);
        panner->refresh();
        ASSERT_EQ(puckCentre(0), juce::Point<int>(200, 160));
        SyntheticInput::moveTo(onScreen({200, 160}));
        SyntheticInput::press();
        // The keys go down after the press and before the first move, so the whole path of the
        // drag is constrained.
        SyntheticInput::shift(c.shift);
        SyntheticInput::control(c.control);
        for (int i = 1; i <= 10; ++i)
            SyntheticInput::moveTo(onScreen({200 + 10 * i, 160 + 14 * i}));
        // The button goes up before the keys, so no part of the drag runs without its constraint.
        // The keys are then released so that they do not reach into the next case.
        SyntheticInput::release();
        SyntheticInput::shift(false);
        SyntheticInput::control(false);
        pump(30);
        EXPECT_EQ(puckCentre(0), c.expected) << c.shift << c.control;
    }
}

TEST_F(Panner2dTest, AClickPicksThePuckUpAndTheNextPutsItDown)
{
    host.events.clear();
    SyntheticInput::moveTo(onScreen(puckCentre(0)));
    SyntheticInput::press();
    SyntheticInput::release();
    // A press and release without a move between them leaves the puck held, unlike a long drag,
    // which puts it down at the release.
    ASSERT_TRUE(panner->getPucks()[0]->isGrabbed());
    // The puck follows the pointer with no button held.
    for (int i = 1; i <= 5; ++i)
        SyntheticInput::moveTo(onScreen({200 - 20 * i, 160 + 20 * i}));
    EXPECT_EQ(puckCentre(0), juce::Point<int>(100, 260));
    EXPECT_EQ(countEvents(host, 'b', 0), 1);
    // Carrying the puck is one gesture for the host, from the first click to the second, even
    // though the button is up in between.
    EXPECT_EQ(countEvents(host, 'e', 0), 0) << "the gesture stays open while the puck is carried";
    SyntheticInput::press();
    SyntheticInput::release();
    pump(30);
    EXPECT_FALSE(panner->getPucks()[0]->isGrabbed());
    EXPECT_EQ(countEvents(host, 'b', 0), 1);
    EXPECT_EQ(countEvents(host, 'e', 0), 1);
    // (100, 260) is 2.5 m left of the centre and 1.5 m behind it, which gives about -121 degrees.
    EXPECT_NEAR(value(model, 0, SourceParameters::azimuth), std::atan2(-2.5, -1.5) * 180.0 / M_PI, 0.01);
    // Moving on no longer moves it.
    SyntheticInput::moveTo(onScreen({300, 300}));
    EXPECT_EQ(puckCentre(0), juce::Point<int>(100, 260));
}

TEST_F(Panner2dTest, InputTypesDecideWhichPucksAndArrowsShow)
{
    // The order also makes the count fall from seven to none, so pucks and arrows that were shown
    // before have to be hidden again.
    const struct
    {
        int type, shown;
    } cases[] = {{0, 1}, {4, 2}, {6, 5}, {8, 7}, {3, 0}, {9, 0}, {10, 0}, {11, 0}};
    for (const auto& c : cases)
    {
        processor.setInputType(c.type);
        panner->refresh();
        // Goes through every source, not just the shown ones, so one puck too many fails too.
        for (int i = 0; i < maxSources; ++i)
        {
            EXPECT_EQ(panner->getPucks()[i]->isVisible(), i < c.shown) << "type " << c.type << " puck " << i;
            EXPECT_EQ(panner->getArrows()[i]->isVisible(), i < c.shown)
                << "type " << c.type << " arrow " << i;
        }
    }
}

TEST_F(Panner2dTest, TheLabelBubbleShowsOnlyWhileTheSelectedPuckIsHeld)
{
    // Inside the bubble's body above the puck at (300, 260), whether the puck has grown yet or not.
    const juce::Rectangle<int> bubbleArea(284, 229, 32, 6);
    setValue(model, 0, SourceParameters::azimuth, 0.0f);
    panner->refresh();
    SyntheticInput::moveTo(onScreen(puckCentre(0)));
    SyntheticInput::press();
    for (int i = 1; i <= 5; ++i)
        SyntheticInput::moveTo(onScreen({200 + 20 * i, 160 + 20 * i}));
    auto image = panner->createComponentSnapshot(panner->getLocalBounds());
    // Only exact white counts. The area has 192 pixels, and the label's text may cover some of
    // them, so about a third is enough.
    EXPECT_GT(count(image, bubbleArea, juce::Colours::white, 0), 60) << "white bubble while held";
    EXPECT_EQ(panner->getPucks()[0]->getLabel(),
              PannerGeometry::topDownLabel(
                  PannerGeometry::topDownPointToAed({300.0f, 260.0f}, 10.0f, 400.0f, 400.0f)));
    // The puck was dragged a long way, so this release puts it down and no second click is needed.
    SyntheticInput::release();
    pump(50);
    image = panner->createComponentSnapshot(panner->getLocalBounds());
    EXPECT_EQ(count(image, bubbleArea, juce::Colours::white, 0), 0) << "no bubble once released";
}

TEST_F(Panner2dTest, ZoomAndGridChangeWhatTheMapShows)
{
    // 10 m is the smallest map, so zooming in from there changes nothing. Five steps out reach 60
    // m, and ten more stop at the upper limit of 100 m.
    model.setMapSize(10.0f);
    panner->zoomIn();
    EXPECT_EQ(model.getMapSize(), 10.0f);
    for (int i = 0; i < 5; ++i)
        panner->zoomOut();
    EXPECT_EQ(model.getMapSize(), 60.0f);
    for (int i = 0; i < 10; ++i)
        panner->zoomOut();
    EXPECT_EQ(model.getMapSize(), 100.0f);
    model.setMapSize(10.0f);

    // The grid's diagonal passes through (100, 100); the puck there is 2.5 times closer on a 20 m map.
    setValue(model, 0, SourceParameters::azimuth, 90.0f);
    setValue(model, 0, SourceParameters::distance, 4.0f);
    panner->refresh();
    auto withGrid = panner->createComponentSnapshot(panner->getLocalBounds());
    // At 40 pixels per metre, 4 m to the right is 200 + 160 = 360. On the 20 m map a metre is 20
    // pixels, so the same source moves to 200 + 80 = 280.
    EXPECT_EQ(puckCentre(0), juce::Point<int>(360, 200));
    panner->zoomOut();
    panner->refresh();
    EXPECT_EQ(puckCentre(0), juce::Point<int>(280, 200));
    auto zoomed = panner->createComponentSnapshot(panner->getLocalBounds());
    // The ring labels read 4 m and 2 m at 10 m, 8 m and 4 m at 20 m: the label area changed.
    const juce::Rectangle<int> labels(204, 24, 40, 90);
    int changed = 0;
    for (int y = labels.getY(); y < labels.getBottom(); ++y)
        for (int x = labels.getX(); x < labels.getRight(); ++x)
            changed += withGrid.getPixelAt(x, y) != zoomed.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(changed, 10);

    // "G" toggles the grid through the model; Shift+G does not.
    auto gridPixels = [this](const juce::Image& image)
    {
        int n = 0;
        for (int i = 20; i < 180; ++i)
            n += image.getPixelAt(i, i) != mapColour ? 1 : 0; // along the diagonal
        return n;
    };
    EXPECT_GT(gridPixels(zoomed), 100);
    SyntheticInput::moveTo(onScreen({50, 350}));
    panner->grabKeyboardFocus();
    pump(50);
    // Without the focus no key would arrive, and the Shift+G check below would pass for the wrong
    // reason.
    ASSERT_TRUE(panner->hasKeyboardFocus(true));
    SyntheticInput::typeKey(XK_g, true);
    EXPECT_TRUE(processor.panner2dGridVisible.load()) << "Shift+G leaves the grid";
    SyntheticInput::typeKey(XK_g);
    EXPECT_FALSE(processor.panner2dGridVisible.load());
    panner->refresh();
    auto noGrid = panner->createComponentSnapshot(panner->getLocalBounds());
    // A few pixels may still differ, since other things than the grid can cross the diagonal.
    EXPECT_LT(gridPixels(noGrid), 10);
    SyntheticInput::typeKey(XK_g);
    EXPECT_TRUE(processor.panner2dGridVisible.load());
}

TEST_F(Panner2dTest, ADirectionalSourceShowsItsWedgeWhereItPoints)
{
    setValue(model, 0, SourceParameters::azimuth, 0.0f);
    // At distance 0 the source sits in the centre, so the two areas below lie equally far above
    // and below it and only the wedge's direction tells them apart.
    setValue(model, 0, SourceParameters::distance, 0.0f);
    setValue(model, 0, SourceParameters::directionalSourceYaw, 0.0f);
    setValue(model, 0, SourceParameters::directionalCoverageAngle, 90.0f);
    panner->refresh();
    // Source 1's blue shows where blue clearly outweighs red; the map and its grid are grey.
    auto blue = [](const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt(x, y).getBlue() > image.getPixelAt(x, y).getRed() + 25 ? 1 : 0;
        return n;
    };
    const juce::Rectangle<int> above(190, 155, 20, 30), below(190, 215, 20, 30);
    auto image = panner->createComponentSnapshot(panner->getLocalBounds());
    EXPECT_EQ(blue(image, above), 0) << "no wedge while the source is not directional";
    // The flag is set on the panner itself and not through a parameter, so the next snapshot shows
    // it without a refresh.
    panner->setSourceDirectional(0, true);
    image = panner->createComponentSnapshot(panner->getLocalBounds());
    EXPECT_GT(blue(image, above), 100);
    EXPECT_EQ(blue(image, below), 0);
    // Half a turn of yaw moves the wedge from the area above to the one below. Yaw is a parameter,
    // so a refresh has to follow.
    setValue(model, 0, SourceParameters::directionalSourceYaw, 180.0f);
    panner->refresh();
    image = panner->createComponentSnapshot(panner->getLocalBounds());
    EXPECT_EQ(blue(image, above), 0);
    EXPECT_GT(blue(image, below), 100);
}

TEST_F(Panner2dTest, TheHeadMarkTurnsWithTheListener)
{
    // Puts the puck at (200, 40), well clear of the head mark around the centre.
    setValue(model, 0, SourceParameters::distance, 4.0f);
    panner->refresh();
    // The wedge spans about 21 x 11 pixels with its top 14 pixels above the centre (200, 200).
    const juce::Rectangle<int> ahead(194, 183, 12, 6), right(211, 192, 6, 16);
    auto image = panner->createComponentSnapshot(panner->getLocalBounds());
    saveImage(image, "panner2d_heading.png");
    EXPECT_GT(count(image, ahead, juce::Colours::white, 30), 5);
    EXPECT_EQ(count(image, right, juce::Colours::white, 30), 0);
    // The heading is in radians, and a positive quarter turn points the mark to the right.
    panner->setListenerHeading(juce::MathConstants<float>::halfPi);
    image = panner->createComponentSnapshot(panner->getLocalBounds());
    EXPECT_EQ(count(image, ahead, juce::Colours::white, 30), 0);
    EXPECT_GT(count(image, right, juce::Colours::white, 30), 5);
}

namespace
{
// A wrapping view whose width spans 360 degrees of azimuth, as the equirectangular views are.
class WrappingPanner : public PannerUI
{
  public:
    explicit WrappingPanner(SpatialiserViewModel* model) : PannerUI(model, true) { setWrapAround(true); }
    juce::Point<float> aedToPoint(const Aed& aed) override
    {
        // On a view 720 pixels wide, -175 degrees maps to x = 10 and 175 degrees to x = 710.
        return {(aed.azimuth + 180.0f) / 360.0f * (float)getWidth(),
                (90.0f - aed.elevation) / 180.0f * (float)getHeight()};
    }
    Aed pointToAed(juce::Point<float> p) override
    {
        // The inverse of aedToPoint. The view does not control distance, so a fixed 1 m stands in
        // for it.
        return {p.x / (float)getWidth() * 360.0f - 180.0f, 90.0f - p.y / (float)getHeight() * 180.0f, 1.0f};
    }
    bool controlsAzimuth() override { return true; }
    bool controlsElevation() override { return true; }
    bool controlsDistance() override { return false; }
    juce::String formatPuckLabel(const Aed& aed) override { return juce::String((int)aed.azimuth); }
};
} // namespace

TEST_F(EditorFixture, APuckNearTheEdgeOfAWrappingViewShowsItsTwinAtTheOtherEdge)
{
    // The panner is never shown on the display: setSize and refresh are enough to place pucks and
    // twins.
    WrappingPanner panner(&model);
    panner.setSize(720, 360);
    panner.refresh();
    const struct
    {
        float azimuth;
        bool twinShown;
        int twinCentreX;
    } cases[] = {{-175.0f, true, 730},
                 {175.0f, true, -10},
                 {0.0f, false, 0},
                 {-170.0f, true, 740},
                 {-155.0f, false, 0}};
    // The twin sits one full width from its puck: at -175 degrees, 10 + 720 = 730, and at 175
    // degrees, 710 - 720 = -10. At -170 degrees the puck is 20 pixels from the edge and has a
    // twin; at -155 degrees it is 50 pixels away and has none.
    for (const auto& c : cases)
    {
        live->setValue(0, SourceParameters::azimuth, c.azimuth);
        panner.refresh();
        EXPECT_EQ(panner.getTwins()[0]->isVisible(), c.twinShown) << c.azimuth;
        // A hidden twin's position means nothing, so it is compared only when the twin is shown.
        if (c.twinShown)
        {
            EXPECT_EQ(panner.getTwins()[0]->getBounds().getCentreX(), c.twinCentreX) << c.azimuth;
        }
    }
}
