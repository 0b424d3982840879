#pragma once

// What plug-in tests in the VST3 test host share: a temporary folder per test process (the shell's UI server
// writes its address into $TMPDIR), preparing with given buses, and the plug-in's own state bytes inside the
// host's wrapping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vst3_test_host/Vst3TestHost.h"

namespace QLN::PluginTest
{

class PrivateTempFolder : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombra-plugin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            folder = pattern;
            ::setenv("TMPDIR", folder.c_str(), 1);
        }
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

/** Sets the main buses to these channel sets and prepares; false when the plug-in refuses the layout. */
inline bool prepareWithBuses(Vst3TestHost& host, const juce::AudioChannelSet& inputs,
                             const juce::AudioChannelSet& outputs, int blockSize, double sampleRate)
{
    auto* plugin = host.instance();
    plugin->releaseResources();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(inputs);
    layout.outputBuses.add(outputs);
    if (!plugin->setBusesLayout(layout))
        return false;
    if (plugin->getTotalNumInputChannels() != inputs.size() ||
        plugin->getTotalNumOutputChannels() != outputs.size())
        return false;
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    return true;
}

/** The bytes the plug-in itself writes as its state (inside the host's wrapping). */
inline juce::MemoryBlock pluginState(Vst3TestHost& host)
{
    auto wrapped = host.saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), (int)wrapped.getSize());
    juce::MemoryBlock bytes;
    if (xml != nullptr)
        if (auto* component = xml->getChildByName("IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

/** Hands the plug-in these bytes as its state, as a host restoring a session does. */
inline void restorePluginState(Vst3TestHost& host, const juce::MemoryBlock& bytes)
{
    juce::XmlElement wrapped("VST3PluginState");
    wrapped.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(wrapped, data);
    host.restoreState(data);
}

} // namespace QLN::PluginTest
