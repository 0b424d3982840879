/*
 * Builds the gallery's spatialiser views around a live processor whose sources move with the
 * clock. In both components a timer turns the seconds since construction into source parameters
 * through MovingSources::place, then tells the views to refresh. The full page also renders a
 * block on each tick, while the load page moves parameters only. The views are given a pointer to
 * the processor's model, so the sources are declared before them and destroyed after them.
 */
#include "SpatialiserPage.h"

#include <cmath>

#include "LiveSpatialiser.h"
#include "editor/Panner2d.h"
#include "editor/Panner3d.h"
#include "editor/SourceView.h"
#include "ui/constants/Palette.h"
#include "ui/widgets/Label.h"

namespace
{
using namespace QLN;

// Seven sources of a live spatialiser processor on circles of their own radius and speed around the listener;
// source 3 is directional.
class MovingSources
{
  public:
    MovingSources()
    {
        live.processor.setInputType(8);
        live.prepare();
        live.parameter(2, SourceParameters::directionalToggle)->setBoolValue(true);
        live.setValue(2, SourceParameters::directionalCoverageAngle, 100.0f);
        live.processor.selectedSource = 2;
        // Gives the sources positions and renders one block before a view reads the model.
        place(0.0);
    }

    // Moves the sources' parameters; `render` also lets the processor render a block, which places its
    // engine sources (the 3D view shows those).
    void place(double seconds, bool render = true)
    {
        for (int i = 0; i < maxSources; ++i)
        {
            // Counted in whole turns: source i starts i/7 of a circle on and makes 0.05 + 0.02 * i
            // turns a second, so source 0 needs 20 s for a circle and source 6 about 6 s.
            const double turn = seconds * (0.05 + 0.02 * i) + i / 7.0;
            // The remainder keeps the angle within -180 to 180 degrees however long the page runs:
            // 0.75 turns give 270, which becomes -90.
            live.setValue(i, SourceParameters::azimuth, (float)std::remainder(turn * 360.0, 360.0));
            live.setValue(i, SourceParameters::distance, 1.2f + 0.5f * (float)i);
            live.setValue(i, SourceParameters::elevation, (float)(10.0 * i - 30.0));
        }
        // The directional source also spins on its own axis, once in 9 s, independent of its
        // circle.
        live.setValue(2, SourceParameters::directionalSourceYaw,
                      (float)std::remainder(seconds * 40.0, 360.0));
        if (render)
            live.render();
    }

    LiveSpatialiser live;
    ProcessorViewModel& model = live.model;
};

class Heading : public QLN::Label
{
  public:
    explicit Heading(const juce::String& text) : QLN::Label({}, text)
    {
        setColour(juce::Label::textColourId, Palette::secondaryText);
    }
};

class Page : public juce::Component, private juce::Timer
{
  public:
    Page()
    {
        for (auto* c : std::initializer_list<juce::Component*>{&heading2d, &heading3d, &headingSource,
                                                               &panner2d, &panner3d, &sourceView})
            addAndMakeVisible(c);
        // Sources are counted from 0 here, so index 2 is the one headed SOURCE 3 and the one
        // MovingSources makes directional.
        sourceView.bindSource(&model, 2);
        sourceView.bindAmbisonicInput(model.getAmbisonicParameter(0), model.getAmbisonicParameter(1),
                                      model.getAmbisonicParameter(2), model.getAmbisonicParameter(3));
        panner2d.setSourceDirectional(2, true);
        setSize(1250, 760);
        startTimerHz(20);
        // Fills the views at once instead of leaving them unset until the first tick 50 ms later.
        timerCallback();
    }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::pageBackground); }
    void resized() override
    {
        heading2d.setBounds(20, 20, 400, 15);
        panner2d.setBounds(20, 45, 420, 420);
        heading3d.setBounds(460, 20, 400, 15);
        panner3d.setBounds(460, 45, 420, 315);
        headingSource.setBounds(900, 20, 330, 15);
        sourceView.setBounds(900, 45, 330, 700);
    }

  private:
    void timerCallback() override
    {
        // Must run before the refreshes: it renders the block from which the 3D view takes its
        // source positions.
        sources.place(juce::Time::getMillisecondCounterHiRes() / 1000.0 - start);
        panner2d.refresh();
        panner2d.setListenerHeading(0.3f);
        panner3d.updateScene();
        sourceView.refresh();
    }

    const double start = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    MovingSources sources;
    ProcessorViewModel& model = sources.model;
    Heading heading2d{"2D PANNER"}, heading3d{"3D PANNER"}, headingSource{"SOURCE 3"};
    Panner2d panner2d{&model};
    Panner3d panner3d{&model};
    SourceView sourceView;
};

class PannerLoad : public juce::Component, private juce::Timer
{
  public:
    explicit PannerLoad(int rateHz)
    {
        addAndMakeVisible(panner2d);
        setSize(500, 500);
        startTimerHz(rateHz);
    }
    void resized() override { panner2d.setBounds(getLocalBounds()); }

  private:
    void timerCallback() override
    {
        // The 2D panner places its pucks from the parameters alone: no block is rendered.
        sources.place(juce::Time::getMillisecondCounterHiRes() / 1000.0 - start, false);
        panner2d.refresh();
    }

    const double start = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    MovingSources sources;
    Panner2d panner2d{&sources.model};
};
} // namespace

namespace SpatialiserPage
{
std::unique_ptr<juce::Component> create()
{
    return std::make_unique<Page>();
}

std::unique_ptr<juce::Component> createPannerLoad(int rateHz)
{
    return std::make_unique<PannerLoad>(rateHz);
}
} // namespace SpatialiserPage
