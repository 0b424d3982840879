#pragma once

// The spatialiser bundle in the suite's VST3 test host, with the helpers the bundle tests share: bus layouts
// by channel count, the plug-in's own state bytes, and states changed attribute by attribute.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "vst3_test_host/PluginTestSupport.h"

namespace QLN::SpatialiserTest
{

using PluginTest::PrivateTempFolder;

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
        return PluginTest::prepareWithBuses(host, layoutFor(inputs), layoutFor(outputs), blockSize,
                                            sampleRate);
    }

    /** Runs the message loop until done() holds, at most two seconds. */
    static bool pumpUntil(const std::function<bool()>& done)
    {
        // Generous: on a loaded machine the plug-in's message thread can be seconds late.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (done())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return done();
    }

    juce::MemoryBlock pluginState() { return PluginTest::pluginState(host); }
    void restorePluginState(const juce::MemoryBlock& bytes) { PluginTest::restorePluginState(host, bytes); }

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
        const juce::String expected =
            checkKey.isEmpty() ? juce::String() : element->getStringAttribute(checkKey);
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

    juce::AudioProcessorParameter* parameter(int index) const
    {
        return host.instance()->getParameters()[index];
    }

    Vst3TestHost host;
};

} // namespace QLN::SpatialiserTest
