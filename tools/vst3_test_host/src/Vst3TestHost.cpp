/*
 * Wraps one JUCE plug-in instance behind a small interface for tests. load creates the instance,
 * prepare negotiates its buses and starts it, and process, saveState and restoreState then forward
 * straight to it. Those three do not check for a missing instance, so a successful load has to
 * come first. The prepared flag pairs each prepareToPlay with one releaseResources.
 */
#include "vst3_test_host/Vst3TestHost.h"

namespace QLN
{
Vst3TestHost::Vst3TestHost() = default;

Vst3TestHost::~Vst3TestHost()
{
    release();
    plugin.reset();
}

bool Vst3TestHost::load(const juce::String& bundlePath, double sampleRate, int blockSize, juce::String& error)
{
    // JUCE wants absolute paths.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return false;
    }
    // Copied because the array deletes its descriptions when load returns, while description()
    // hands out a reference to this member.
    type = *types[0];
    plugin = format.createInstanceFromDescription(type, sampleRate, blockSize, error);
    return plugin != nullptr;
}

bool Vst3TestHost::prepare(double sampleRate, int blockSize, int inputs, int outputs)
{
    if (plugin == nullptr)
        return false;
    // Ends any earlier playback first, so the bus layout is not changed on a plug-in that is still
    // prepared.
    release();
    juce::AudioProcessor::BusesLayout layout;
    // A count of zero adds no bus at all, which lets a plug-in without inputs be prepared.
    if (inputs > 0)
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inputs));
    if (outputs > 0)
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outputs));
    if (!plugin->setBusesLayout(layout))
        return false;
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    prepared = true;
    return true;
}

void Vst3TestHost::process(juce::AudioBuffer<float>& buffer)
{
    // The plug-in may leave its MIDI output in this buffer; without clearing, it would be fed back
    // as input with the next block.
    midi.clear();
    plugin->processBlock(buffer, midi);
}

std::vector<Vst3TestHost::Parameter> Vst3TestHost::parameters() const
{
    std::vector<Parameter> list;
    if (plugin == nullptr)
        return list;
    for (auto* p : plugin->getParameters())
        list.push_back({p->getParameterIndex(), p->getName(1024), p->getLabel(), p->getValue(),
                        p->getDefaultValue(), p->getCurrentValueAsText(), p->getNumSteps(), p->isDiscrete(),
                        p->isAutomatable()});
    return list;
}

juce::AudioProcessorParameter* Vst3TestHost::parameter(const juce::String& name) const
{
    if (plugin != nullptr)
        for (auto* p : plugin->getParameters())
            if (p->getName(1024) == name)
                return p;
    return nullptr;
}

juce::MemoryBlock Vst3TestHost::saveState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    return state;
}

void Vst3TestHost::restoreState(const juce::MemoryBlock& state)
{
    plugin->setStateInformation(state.getData(), (int)state.getSize());
}

// Can be called repeatedly or before load: without a prepared instance it only clears the flag.
void Vst3TestHost::release()
{
    if (plugin != nullptr && prepared)
        plugin->releaseResources();
    prepared = false;
}
} // namespace QLN
