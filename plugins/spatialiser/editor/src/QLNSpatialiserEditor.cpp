/*
 * Hosts the plugin's user interface: a fixed-size view inside a viewport that scrolls when the
 * display is too small. A 50 ms timer polls the processor and the monitor area, refreshing the
 * source tabs and then the panner view, while edits go the other way through control listeners.
 * The video renderer is shared beyond this editor, so its changes arrive as broadcasts, which lay
 * out the view again and update the breakout button.
 */
#include "editor/QLNSpatialiserEditor.h"

#include <algorithm>

#include "ToolbarIcons.h"
#include "pluginshell/PluginShell.h"
#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"
#include "ui/constants/Palette.h"
#include "ui/look/LookAndFeel.h"
#include "ui/services/Settings.h"
#include "ui/widgets/UiObject.h"
#include "video/SharedGlRenderer.h"

namespace QLN::UI
{
namespace
{
constexpr float degreesToRadians = 0.017453292f;
} // namespace

// --- VideoLoader -------------------------------------------------------------------------------------------

QLNSpatialiserEditor::SpatialiserView::VideoLoader::VideoLoader()
{
    unloadButton.setButtonText("X");
    unloadButton.setColour(juce::TextButton::buttonColourId, Palette::cardBackground);
    unloadButton.setColour(juce::TextButton::buttonOnColourId, Palette::cardBackground);
    unloadButton.addListener(this);
    addAndMakeVisible(unloadButton);
}

QLNSpatialiserEditor::SpatialiserView::VideoLoader::~VideoLoader()
{
    unloadButton.removeListener(this);
}

void QLNSpatialiserEditor::SpatialiserView::VideoLoader::paint(juce::Graphics& g)
{
    g.fillAll(Palette::cardBackground);
    auto renderer = findSharedGlRenderer();
    if (renderer == nullptr || !renderer->isVideoLoaded())
        return;
    g.setColour(Palette::primaryText);
    g.setFont(makeArialFont());
    const auto name = juce::File(juce::String(renderer->getLoadedVideoPath())).getFileName();
    // Starts 4 pixels in and ends at the button's left edge: at a width of 165 the button is at
    // 141 and the text gets 137.
    g.drawText(name, 4, 0, unloadButton.getX() - 4, getHeight(), juce::Justification::centredLeft, true);
}

void QLNSpatialiserEditor::SpatialiserView::VideoLoader::resized()
{
    unloadButton.setBounds(getWidth() - 24, 2, 20, getHeight() - 4);
}

void QLNSpatialiserEditor::SpatialiserView::VideoLoader::buttonClicked(juce::Button*)
{
    // The renderer is the process's: every instance loses the video, and every editor hears of it.
    getSharedGlRenderer()->closeVideo();
}

// --- SpatialiserView ---------------------------------------------------------------------------------------

QLNSpatialiserEditor::SpatialiserView::SpatialiserView(Audio::QLNSpatialiser& p)
    : processor(&p), model(p), inputCombo(p.getTotalNumInputChannels(), &p),
      sourceTab((size_t)std::min(p.getTotalNumInputChannels(), Audio::QLNSpatialiser::numSources)),
      pannerView(&model), shellClient(PluginShell::get(), [](PluginShellClient::Data&&) {})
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
    addAndMakeVisible(videoLoader);
    addAndMakeVisible(footer);

    addAndMakeVisible(nameLabel);
    nameLabel.setText("Name", juce::dontSendNotification);
    addAndMakeVisible(instanceNameLabel);
    // Set silently, so that showing the stored name is not reported back as a rename.
    instanceNameLabel.setText(p.getInstanceName(), juce::dontSendNotification);
    instanceNameLabel.setColour(juce::Label::backgroundColourId, Palette::cardBackground);
    // One click starts editing, and losing focus keeps the typed text instead of discarding it.
    instanceNameLabel.setEditable(true, false, false);
    instanceNameLabel.setBorderSize(juce::BorderSize<int>(0, 10, 0, 0));
    instanceNameLabel.addListener(this);
    instanceNameLabel.setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
    instanceNameLabel.setColour(juce::TextEditor::textColourId, Palette::cardBackground);
    instanceNameLabel.setColour(juce::TextEditor::highlightedTextColourId, Palette::cardBackground);
    instanceNameLabel.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    instanceNameLabel.setColour(juce::TextEditor::outlineColourId,
                                getLookAndFeel().findColour(juce::Slider::textBoxOutlineColourId));
    instanceNameLabel.setColour(juce::TextEditor::highlightColourId,
                                getLookAndFeel().findColour(juce::Slider::textBoxHighlightColourId));

    videoRenderer = getSharedGlRenderer();
    videoRenderer->addChangeListener(this);

    breakoutButton.setColours(juce::Colours::white, juce::Colours::white, juce::Colours::white,
                              Palette::iconGrey, juce::Colour(44, 179, 236), juce::Colours::transparentBlack);
    const auto icon = ToolbarIcons::breakoutIcon();
    breakoutButton.setShapes(icon, icon);
    breakoutButton.setToggleable(true);
    // The video window may already be open when this view is created, so the button starts from
    // the renderer's state.
    breakoutButton.setToggleState(videoRenderer->isWindowVisible(), juce::dontSendNotification);
    breakoutButton.setTooltip("Breakout Video");
    breakoutButton.addListener(this);
    addAndMakeVisible(breakoutButton);
}

QLNSpatialiserEditor::SpatialiserView::~SpatialiserView()
{
    // The renderer is shared and may outlive the view, so its pointer to this listener has to be
    // taken back.
    videoRenderer->removeChangeListener(this);
    breakoutButton.removeListener(this);
    instanceNameLabel.removeListener(this);
    inputCombo.removeListener(this);
}

// Looks at the last path component only and ignores case, so a folder with the matching name does
// not count if the program inside is called something else.
bool QLNSpatialiserEditor::SpatialiserView::isReaperPath(const juce::String& hostPath)
{
    return juce::File::createFileWithoutCheckingPath(hostPath).getFileName().containsIgnoreCase("reaper");
}

// The path test is a second chance for when JUCE's own host check says no.
bool QLNSpatialiserEditor::SpatialiserView::hostIsReaper()
{
    return juce::PluginHostType().isReaper() || isReaperPath(juce::PluginHostType::getHostPath());
}

// Also called directly when the renderer broadcasts, because loading or closing a video changes
// which controls show while the size stays the same.
void QLNSpatialiserEditor::SpatialiserView::resized()
{
    const int w = getWidth(), h = getHeight();
    logo.setBounds(360, 20, w - 420, 20);
    inputCombo.setLabelWidth(36.0f);
    inputCombo.setBounds(15, 20, 135, 20);

    const bool reaper = hostIsReaper();
    // The name field ends at 180 + 36 + 129 = 345, flush with the right edge of the source tabs at
    // 15 + 330.
    nameLabel.setBounds(180, inputCombo.getY(), 36, inputCombo.getHeight());
    nameLabel.setVisible(reaper);
    instanceNameLabel.setBounds(nameLabel.getRight(), 20, 129, 20);
    instanceNameLabel.setVisible(reaper);

    const bool loaded = videoRenderer->isVideoLoaded();
    // Lies over the logo's area and, being added later, covers part of it while a video is loaded.
    videoLoader.setBounds(360, 20, 165, 20);
    videoLoader.setVisible(loaded);
    videoLoader.repaint(); // another video may have replaced the one shown
    breakoutButton.setBounds(w - 40, 10, 40, 40);
    breakoutButton.setEnabled(loaded);

    sourceTab.setBounds(15, 60, 330, h - 100);
    pannerView.setBounds(360, 60, w - 360, h - 100);
    footer.setBounds(15, h - 40, w - 15, 40);
}

void QLNSpatialiserEditor::SpatialiserView::paint(juce::Graphics&) {}

// Alpha 153 of 255 gives 60 percent cover; painting here rather than in paint puts it above the
// child components.
void QLNSpatialiserEditor::SpatialiserView::paintOverChildren(juce::Graphics& g)
{
    // The open input menu dims everything behind it.
    if (popupOpen)
        g.fillAll(Palette::pageBackground.withAlpha((juce::uint8)153));
}

void QLNSpatialiserEditor::SpatialiserView::comboBoxPopupOpened(ComboBox* c)
{
    if (c != &inputCombo)
        return;
    popupOpen = true;
    repaint();
}

void QLNSpatialiserEditor::SpatialiserView::comboBoxPopupClosed(ComboBox* c)
{
    if (c != &inputCombo)
        return;
    popupOpen = false;
    repaint();
}

// The button's toggle state is not set here; changeListenerCallback copies it from the renderer,
// so it also follows changes made elsewhere.
void QLNSpatialiserEditor::SpatialiserView::buttonClicked(juce::Button* b)
{
    if (b == &breakoutButton && videoRenderer->isVideoLoaded())
        videoRenderer->setWindowVisible(!videoRenderer->isWindowVisible());
}

void QLNSpatialiserEditor::SpatialiserView::labelTextChanged(juce::Label* l)
{
    if (l == &instanceNameLabel)
        processor->changeInstanceName(instanceNameLabel.getText());
}

void QLNSpatialiserEditor::SpatialiserView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == videoRenderer.get())
        breakoutButton.setToggleState(videoRenderer->isWindowVisible(), juce::dontSendNotification);
}

// --- QLNSpatialiserEditor ----------------------------------------------------------------------------------

QLNSpatialiserEditor::QLNSpatialiserEditor(Audio::QLNSpatialiser& p)
    : juce::AudioProcessorEditor(p), processor(&p), view(p)
{
    // The view needs its bounds first, because sizeFor derives the editor's size from them.
    view.setBounds(0, 0, viewWidth, viewHeight);
    // False leaves ownership here: the view is a member and must not be deleted by the viewport.
    viewport.setViewedComponent(&view, false);
    setUpScrollBars();
    addAndMakeVisible(viewport);

    updateFromProcessor();
    startTimer(50);
    videoRenderer = getSharedGlRenderer();
    videoRenderer->addChangeListener(this);
    updateFromProcessor();
    setSize(viewWidth, viewHeight);
}

QLNSpatialiserEditor::~QLNSpatialiserEditor()
{
    // Stops polling before the members that timerCallback uses are destroyed.
    stopTimer();
    videoRenderer->removeChangeListener(this);
}

void QLNSpatialiserEditor::setUpScrollBars()
{
    for (auto* bar : {&viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar()})
        bar->setColour(juce::ScrollBar::thumbColourId, Palette::cardHeaderGrey);
    // Bars appear when needed; the two false arguments stop wheel scrolling in a direction whose
    // bar is hidden.
    viewport.setScrollBarsShown(true, true, false, false);
    viewport.setScrollBarThickness(scrollBarThickness);
}

SourceView& QLNSpatialiserEditor::getSourceView()
{
    // With no tab selected the index is -1, which is raised to 0 so that the first page is
    // returned.
    return view.sourceTab.getPage((size_t)std::max(0, view.sourceTab.getCurrentTabIndex()));
}

void QLNSpatialiserEditor::updateFromProcessor()
{
    view.sourceTab.refresh();
    // The shell reports degrees and the panner takes radians, so 90 becomes about 1.571.
    view.pannerView.setListenerYaw(view.shellClient.getListenerYaw() * degreesToRadians);
    view.pannerView.updateFromProcessor();
}

juce::Rectangle<int> QLNSpatialiserEditor::readMonitorArea()
{
    return getParentMonitorArea();
}

void QLNSpatialiserEditor::timerCallback()
{
    const auto area = readMonitorArea();
    // Fits the editor again only when the monitor area changes, such as after a move to another
    // display.
    if (area != monitorArea)
    {
        monitorArea = area;
        resized();
    }
    updateFromProcessor();
}

void QLNSpatialiserEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

// Adds room beside the view for the vertical bar, then caps the result at 80 percent of the
// monitor's width and 90 percent of its height. A 1280 x 800 monitor allows at most 1024 x 720.
juce::Rectangle<int> QLNSpatialiserEditor::sizeFor(juce::Rectangle<int> viewBounds,
                                                   juce::Rectangle<int> monitor)
{
    int width = viewBounds.getWidth() + scrollBarThickness, height = viewBounds.getHeight();
    // Before a display is known the editor keeps the view's size rather than shrinking to nothing.
    if (!monitor.isEmpty())
    {
        width = std::min(width, (int)(monitor.getWidth() * 0.8));
        height = std::min(height, (int)(monitor.getHeight() * 0.9));
    }
    return {width, height};
}

// Overrides whatever size was requested. setSize calls resized again on a change, but the size
// depends only on the view and the monitor, so the second pass asks for the same size and the
// recursion ends.
void QLNSpatialiserEditor::resized()
{
    if (monitorArea.getWidth() == 0)
        monitorArea = readMonitorArea();
    const auto size = sizeFor(view.getBounds(), monitorArea);
    setUpScrollBars();
    viewport.setBounds(size);
    setSize(size.getWidth(), size.getHeight());
}

void QLNSpatialiserEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == videoRenderer.get())
        view.resized();
}

// The parent is tried first, so a part nested in a control reports that control's index. The
// result is -1 when neither is a UiObject.
int QLNSpatialiserEditor::getControlParameterIndex(juce::Component& c)
{
    if (auto* parent = dynamic_cast<UiObject*>(c.getParentComponent()))
        return parent->getParameterIndex();
    if (auto* object = dynamic_cast<UiObject*>(&c))
        return object->getParameterIndex();
    return -1;
}

// False leaves the key unconsumed, so it passes on to other handlers.
bool QLNSpatialiserEditor::keyPressed(const juce::KeyPress&)
{
    return false;
}

juce::AudioProcessorEditor* createSpatialiserEditor(Audio::QLNSpatialiser& processor)
{
    return new QLNSpatialiserEditor(processor);
}
} // namespace QLN::UI
