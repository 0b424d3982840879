/*
 * Shows one tab per source, or a single tab for ambisonic input, and keeps the selection in step
 * with the model. refresh polls the model and rebuilds or reselects tabs, while currentTabChanged
 * sends the chosen tab back to it. The tabs only point to the pages, which stay alive when tabs
 * are removed.
 */
#include "editor/SourceTab.h"

#include "editor/SpatialiserViewModel.h"
#include "ui/constants/Palette.h"

namespace QLN
{
SourceTab::SourceTab(size_t initialTabCount)
{
    setNumSourceTabs(initialTabCount);
}

SourceTab::~SourceTab()
{
    // The tabs must let go of the pages, which as members are destroyed before the base class.
    clearTabs();
}

void SourceTab::setNumSourceTabs(size_t count)
{
    count = std::min<size_t>(count, pages.size());
    clearTabs();
    tabCount = 0;
    for (size_t i = 0; i < count; ++i)
    {
        addTab(juce::String((int)i + 1), juce::Colours::transparentBlack, &pages[i], false, -1);
        ++tabCount;
    }
}

void SourceTab::setModel(SpatialiserViewModel* newModel)
{
    model = newModel;
    if (model == nullptr)
        return;
    if (tabCount > 0)
        pages[0].bindAmbisonicInput(model->getAmbisonicParameter(0), model->getAmbisonicParameter(1),
                                    model->getAmbisonicParameter(2), model->getAmbisonicParameter(3));
    for (size_t i = 0; i < tabCount && i < (size_t)maxSources; ++i)
        pages[i].bindSource(model, (int)i);
}

void SourceTab::refresh()
{
    for (size_t i = 0; i < tabCount; ++i)
        pages[i].refresh();
    if (model == nullptr)
        return;
    const int type = model->getInputType();
    const bool ambisonic = type == 3 || type == 9 || type == 10 || type == 11;
    const size_t count = ambisonic ? 1 : (size_t)channelCountForInputType(type);
    pages[0].setAmbisonicMode(ambisonic);
    // Rebuilds only on a change, since clearing the tabs also drops the selection.
    if (count != tabCount)
        setNumSourceTabs(count);
    const int selected = model->selectedSource().load();
    if (selected >= 0 && selected < (int)tabCount && getCurrentTabIndex() != selected)
        getTabbedButtonBar().setCurrentTabIndex(selected, false);
}

void SourceTab::currentTabChanged(int index, const juce::String&)
{
    // An index of -1 means no tab is selected, as while tabs are being cleared, and leaves the
    // model's choice alone.
    if (index < 0)
        return;
    if (model != nullptr)
        model->selectedSource() = index;
    // The seven colours repeat, so index 7 takes the first again.
    getLookAndFeel().setColour(accentColourId, Palette::seriesColours[(size_t)index % 7]);
    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}
} // namespace QLN
