#pragma once

// The numbered tabs over the sources' pages: one tab per source of the input type (one for an ambisonic
// input), the selected source's tab current; choosing a tab selects that source and gives the suite's
// widgets its colour as their accent.

#include <array>

#include "editor/SourceView.h"
#include "ui/widgets/TabbedComponent.h"

namespace QLN
{
class SpatialiserViewModel;

class SourceTab : public TabbedComponent
{
  public:
    explicit SourceTab(size_t initialTabCount);
    ~SourceTab() override;

    /** At most seven tabs, "1" to count, each showing its page. */
    void setNumSourceTabs(size_t count);
    size_t getNumSourceTabs() const { return tabCount; }
    /** Binds the pages that have a tab: page 0 also to the ambisonic input's parameters. */
    void setModel(SpatialiserViewModel* model);
    /** The pages take their parameters; the tab count follows the input type; the selected source's tab
        becomes current without a change message. */
    void refresh();
    SourceView& getPage(size_t i) { return pages[i]; }

    void currentTabChanged(int index, const juce::String& name) override;

  private:
    std::array<SourceView, 7> pages;
    SpatialiserViewModel* model = nullptr;
    size_t tabCount = 0;
};
} // namespace QLN
