#pragma once

// The spatialiser bundle in the suite's VST3 test host, with the helpers the bundle tests share: bus layouts
// by channel count, the plug-in's own state bytes, and states changed attribute by attribute.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "vst3_test_host/Vst3TestHost.h"

namespace QLN::SpatialiserTest
{

/** The shell's UI server writes its address into $TMPDIR: every test process gets a folder of its own. */
class PrivateTempFolder : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombra-spatialiser-XXXXXX").string();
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

/** The channel layout a host offers for a channel count: ambisonic for 4, 9 and 16. */
inline juce::AudioChannelSet layoutFor(int channels)
{
    switch (channels)
    {
    case 4:
        return juce::AudioChannelSet::ambisonic(1);
    case 9:
        return juce::AudioChannelSet::ambisonic(2);
    case 16:
        return juce::AudioChannelSet::ambisonic(3);
    default:
        return juce::AudioChannelSet::canonicalChannelSet(channels);
    }
}

class SpatialiserHost
{
  public:
    SpatialiserHost() = default;

    bool load(juce::String& error) { return host.load(OMBRA_SPATIALISER_BUNDLE, 48000.0, 512, error); }

    /** Sets the buses and prepares; false when the plug-in refuses the layout. */
    bool prepare(int inputs, int outputs, int blockSize = 512, double sampleRate = 48000.0)
    {
        auto* plugin = host.instance();
        plugin->releaseResources();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(layoutFor(inputs));
        layout.outputBuses.add(layoutFor(outputs));
        if (!plugin->setBusesLayout(layout))
            return false;
        if (plugin->getTotalNumInputChannels() != inputs || plugin->getTotalNumOutputChannels() != outputs)
            return false;
        plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
        plugin->prepareToPlay(sampleRate, blockSize);
        return true;
    }

    /** Runs the message loop until done() holds, at most two seconds. */
    static bool pumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 200; ++i)
        {
            if (done())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return done();
    }

    /** The bytes the plug-in itself writes as its state (inside the host's wrapping). */
    juce::MemoryBlock pluginState()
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
    void restorePluginState(const juce::MemoryBlock& bytes)
    {
        juce::XmlElement wrapped("VST3PluginState");
        wrapped.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary(wrapped, data);
        host.restoreState(data);
    }

    /** The plug-in's state element, parsed from its own bytes. */
    std::unique_ptr<juce::XmlElement> stateElement()
    {
        const auto bytes = pluginState();
        return juce::AudioProcessor::getXmlFromBinary(bytes.getData(), (int)bytes.getSize());
    }

    /** Changes attributes of the current state, restores it and waits until the plug-in reports the change
        (the restore may wait for the plug-in's message thread). */
    bool changeState(const std::function<void(juce::XmlElement&)>& change, const juce::String& checkKey = {})
    {
        auto element = stateElement();
        if (element == nullptr)
            return false;
        change(*element);
        const juce::String expected = checkKey.isEmpty() ? juce::String() : element->getStringAttribute(checkKey);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(*element, bytes);
        restorePluginState(bytes);
        if (checkKey.isEmpty())
            return true;
        return pumpUntil(
            [&]
            {
                auto now = stateElement();
                return now != nullptr && now->getStringAttribute(checkKey) == expected;
            });
    }

    bool setInputType(int type)
    {
        return changeState([type](juce::XmlElement& e) { e.setAttribute("InputType", type); }, "InputType");
    }

    juce::AudioProcessorParameter* parameter(int index) const { return host.instance()->getParameters()[index]; }

    Vst3TestHost host;
};

} // namespace QLN::SpatialiserTest
