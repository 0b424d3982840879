/*
 * Drives the processor in a host's call order: prepare() comes first, then render() per block, and
 * destruction releases the resources.
 */
#include "LiveSpatialiser.h"

LiveSpatialiser::LiveSpatialiser() = default;

LiveSpatialiser::~LiveSpatialiser()
{
    processor.releaseResources();
}

void LiveSpatialiser::prepare()
{
    processor.prepareToPlay(48000.0, 512);
}

void LiveSpatialiser::render()
{
    juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}
