/*
 * Puts the plug-in's controls on one page of fixed size inside a scrolling viewport and keeps them
 * in step with the processor through a 50 ms timer. A tick first compares the monitor area with
 * the last one seen and lays the window out again if it differs, then refreshes the source tab and
 * the panner through the shared model. The window takes its size from the page and the monitor, so
 * the page scrolls where it does not fit.
 */
#include "editor/SpatialiserViewsEditor.h"

#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"
#include "ui/constants/Palette.h"

namespace QLN::UI
{
SpatialiserViewsEditor::View::View(Audio::QLNSpatialiser& processor, ProcessorViewModel& model)
    : inputCombo(processor.getTotalNumInputChannels(), &processor),
      sourceTab((size_t)std::min(processor.getTotalNumInputChannels(), maxSources)), pannerView(&model)
{
    addAndMakeVisible(logo);
    addAndMakeVisible(pannerView);
    addAndMakeVisible(inputCombo);
    inputCombo.setLabelText("Input");
    inputCombo.addListener(this);
    inputCombo.selectCurrentInputType();
    inputCombo.setLabelWidth(20.0f);
    addAndMakeVisible(sourceTab);
    sourceTab.setModel(&model);
    addAndMakeVisible(footer);
}

SpatialiserViewsEditor::View::~View()
{
    inputCombo.removeListener(this);
}

void SpatialiserViewsEditor::View::resized()
{
    const int w = getWidth(), h = getHeight();
    logo.setBounds(360, 20, w - 420, 20);
    inputCombo.setLabelWidth(36.0f);
    inputCombo.setBounds(15, 20, 135, 20);
    sourceTab.setBounds(15, 60, 330, h - 100);
    pannerView.setBounds(360, 60, w - 360, h - 100);
    footer.setBounds(15, h - 40, w - 15, 40);
}

// Runs after the children have painted, so the fill covers them too; 153 of 255 is 60 percent
// opaque.
void SpatialiserViewsEditor::View::paintOverChildren(juce::Graphics& g)
{
    // The open input menu dims everything behind it.
    if (popupOpen)
        g.fillAll(Palette::pageBackground.withAlpha((juce::uint8)153));
}

void SpatialiserViewsEditor::View::comboBoxPopupOpened(ComboBox* c)
{
    if (c != &inputCombo)
        return;
    popupOpen = true;
    repaint();
}

void SpatialiserViewsEditor::View::comboBoxPopupClosed(ComboBox* c)
{
    if (c != &inputCombo)
        return;
    popupOpen = false;
    repaint();
}

SpatialiserViewsEditor::SpatialiserViewsEditor(Audio::QLNSpatialiser& processor)
    : juce::AudioProcessorEditor(processor), model(processor), view(processor, model)
{
    setLookAndFeel(&lookAndFeel.get());
    view.setBounds(0, 0, viewWidth, viewHeight);
    // false leaves ownership here: the view is a member, and the viewport must not delete it.
    viewport.setViewedComponent(&view, false);
    for (auto* bar : {&viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar()})
        bar->setColour(juce::ScrollBar::thumbColourId, Palette::cardHeaderGrey);
    viewport.setScrollBarsShown(true, true, false, false);
    viewport.setScrollBarThickness(15);
    addAndMakeVisible(viewport);
    updateFromProcessor();
    startTimer(50);
    // Comes last because it triggers resized(), which reads the page's size and places the
    // viewport.
    setSize(viewWidth, viewHeight);
}

SpatialiserViewsEditor::~SpatialiserViewsEditor()
{
    stopTimer();
    setLookAndFeel(nullptr);
}

SourceView& SpatialiserViewsEditor::getSourceView()
{
    // A negative tab index becomes 0; cast straight to size_t it would turn into a huge page
    // number.
    return view.sourceTab.getPage((size_t)std::max(0, view.sourceTab.getCurrentTabIndex()));
}

void SpatialiserViewsEditor::updateFromProcessor()
{
    view.sourceTab.refresh();
    float yaw = 0.0f, pitch = 0.0f;
    model.getListenerYawPitch(yaw, pitch);
    // The model gives degrees and the panner takes radians: 90 becomes about 1.571.
    view.pannerView.setListenerYaw(yaw * 0.017453292f);
    view.pannerView.updateFromProcessor();
}

void SpatialiserViewsEditor::timerCallback()
{
    const auto area = getParentMonitorArea();
    if (area != monitorArea)
    {
        monitorArea = area;
        resized();
    }
    updateFromProcessor();
}

void SpatialiserViewsEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

void SpatialiserViewsEditor::resized()
{
    if (monitorArea.getWidth() == 0)
        monitorArea = getParentMonitorArea();
    // The extra 15 is the vertical scroll bar's thickness. On a monitor area 1000 wide the window
    // gets at most 800.
    const int width = std::min(view.getWidth() + 15, (int)(monitorArea.getWidth() * 0.8));
    const int height = std::min(view.getHeight(), (int)(monitorArea.getHeight() * 0.9));
    viewport.setBounds(0, 0, width, height);
    // This may call resized() again, but the result depends on the page and the monitor, not on
    // the current size, so the second pass changes nothing.
    setSize(width, height);
}

juce::AudioProcessorEditor* createSpatialiserEditor(Audio::QLNSpatialiser& processor)
{
    return new SpatialiserViewsEditor(processor);
}
} // namespace QLN::UI
