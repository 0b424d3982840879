#include "editor/SpatialiserViewsEditor.h"

#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"
#include "ui/constants/Palette.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN::UI
{
SpatialiserViewsEditor::SpatialiserViewsEditor(Audio::QLNSpatialiser& processor)
    : juce::AudioProcessorEditor(processor), model(processor)
{
    setLookAndFeel(&lookAndFeel.get());
    for (auto* c : std::initializer_list<juce::Component*>{&panner2d, &panner3d, &tabs, &sourceView})
        addAndMakeVisible(c);
    tabs.addChangeListener(this);
    sourceView.bindAmbisonicInput(processor.ambiRotationRoll, processor.ambiRotationPitch,
                                  processor.ambiRotationYaw, processor.ambiEnvelopment);
    setSize(790, 760);
    updateFromProcessor();
    startTimer(50);
}

SpatialiserViewsEditor::~SpatialiserViewsEditor()
{
    stopTimer();
    tabs.removeChangeListener(this);
    setLookAndFeel(nullptr);
}

void SpatialiserViewsEditor::updateFromProcessor()
{
    const int inputType = model.getInputType();
    const bool ambisonic = isAmbisonicInput(inputType);
    const int count = ambisonic ? 1 : visibleSourceCount(inputType);
    if (tabs.getNumTabs() != count)
    {
        tabs.clearTabs();
        for (int i = 0; i < count; ++i)
            tabs.addTab(juce::String(i + 1), Palette::cardBackground, -1);
    }
    const int selected = juce::jlimit(0, count - 1, model.selectedSource().load());
    if (tabs.getCurrentTabIndex() != selected)
        tabs.setCurrentTabIndex(selected, false);
    if (boundSource != selected)
    {
        sourceView.bindSource(&model, selected);
        boundSource = selected;
    }
    sourceView.setAmbisonicMode(ambisonic);
    sourceView.refresh();

    panner2d.refresh();
    for (int i = 0; i < visibleSourceCount(inputType); ++i)
    {
        auto* toggle = model.getSourceParameter(i, SourceParameters::directionalToggle);
        panner2d.setSourceDirectional(i, toggle != nullptr && toggle->getDenormalisedValue() != 0.0);
    }
    float yaw = 0.0f, pitch = 0.0f;
    model.getListenerYawPitch(yaw, pitch);
    panner2d.setListenerHeading(yaw * kDegreesToRadians);
}

void SpatialiserViewsEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    const int tab = tabs.getCurrentTabIndex();
    if (tab >= 0)
        model.selectedSource() = tab;
    updateFromProcessor();
}

void SpatialiserViewsEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

void SpatialiserViewsEditor::resized()
{
    panner2d.setBounds(10, 10, 420, 420);
    panner3d.setBounds(10, 440, 420, 310);
    tabs.setBounds(440, 10, 340, 30);
    sourceView.setBounds(440, 50, 340, getHeight() - 60);
}

juce::AudioProcessorEditor* createSpatialiserEditor(Audio::QLNSpatialiser& processor)
{
    return new SpatialiserViewsEditor(processor);
}
} // namespace QLN::UI
