#include "ControlEditor.h"

#include "ControlPlugin.h"

namespace QLN::Audio
{

ControlEditor::ControlEditor(ControlPlugin& processor)
    : juce::AudioProcessorEditor(processor),
      address(pageAddress(static_cast<int>(PluginShell::get()->getUIServerPort()), 0xFFFF))
{
    setSize(380, 800);
}

juce::String ControlEditor::pageAddress(int port, int instanceIndex)
{
    return "http://127.0.0.1:" + juce::String(port) + "/controller/index.html?idx=" + juce::String(instanceIndex);
}

void ControlEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void ControlEditor::resized()
{
    const int limit = static_cast<int>(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                                           ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getHeight() * 0.8
                                           : getHeight());
    if (getHeight() > limit)
        setSize(getWidth(), limit);
}

} // namespace QLN::Audio
