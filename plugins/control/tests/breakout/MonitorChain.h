#pragma once

// A spatialiser with its first source fed by noise, its third-order output monitored binaurally by the
// process's control plug-in, both processors built in the test's process as a host builds them.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "ControlPlugin.h"
#include "LiveSpatialiser.h"
#include "TestSignals.h"
#include "spatialiser/InputType.h"
#include "spatialiser/SourceParameters.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

inline constexpr int kBlock = 512;

struct MonitorChain
{
    // The shell, which the first processor brings up, writes its UI server's address into $TMPDIR: a folder
    // of the test's own.
    juce::File temp{makeTempFolder("ombra-monitor-test")};
    ScopedEnv tmpdir{"TMPDIR", temp.getFullPathName()};
    LiveSpatialiser spatialiser;
    std::unique_ptr<juce::AudioProcessor> owner{createPluginFilter()};
    QLN::Audio::ControlPlugin& control = dynamic_cast<QLN::Audio::ControlPlugin&>(*owner);
    unsigned seed = 1;

    MonitorChain()
    {
        spatialiser.processor.setInputType(QLN::inputLeft);
        spatialiser.setValue(0, SourceParameters::elevation, 0.0f);
        spatialiser.setValue(0, SourceParameters::distance, 1.0f);
        spatialiser.prepare();

        const auto set = juce::AudioChannelSet::discreteChannels(16);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        control.setBusesLayout(layout);
        control.prepareToPlay(48000.0, kBlock);
        control.decodeBinaural->setBoolValue(true);
        control.rpyFromVideo->setBoolValue(true); // the monitor follows the shell's listener
    }

    ~MonitorChain()
    {
        control.releaseResources();
        temp.deleteRecursively();
    }

    // The level of the left ear over the right (dB) of the monitor's output, after blocks that let the
    // source's position and the monitor's rotation settle.
    double interauralLevelDifference()
    {
        control.timerCallback(); // the shell's listener orientation to the monitor, as its timer does
        double left = 0.0, right = 0.0;
        for (int block = 0; block < 24; ++block)
        {
            auto buffer = noise(16, kBlock, seed++);
            for (int c = 1; c < 16; ++c)
                buffer.clear(c, 0, kBlock);
            juce::MidiBuffer midi;
            spatialiser.processor.processBlock(buffer, midi);
            control.processBlock(buffer, midi);
            if (block < 8)
                continue;
            for (int i = 0; i < kBlock; ++i)
            {
                left += (double)buffer.getSample(0, i) * buffer.getSample(0, i);
                right += (double)buffer.getSample(1, i) * buffer.getSample(1, i);
            }
        }
        EXPECT_GT(left + right, 0.0) << "the monitor is silent";
        return 10.0 * std::log10(left / right);
    }
};
