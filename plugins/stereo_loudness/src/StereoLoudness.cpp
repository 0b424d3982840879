/*
 * Passes the first two channels of a host block on to the shell's exchange and writes nothing back
 * to the buffer. Preparation reports the host's rate and block size to the shell client, whose
 * callback brings the exchange and the largest block allowed. Until that callback has run the
 * maximum is 0, so a block with samples in it is skipped. Callback and audio path meet at the
 * processing lock.
 */
#include "StereoLoudness.h"

#include "StereoLoudnessEditor.h"

#include <algorithm>

namespace QLN::Audio
{

InstancePointer StereoLoudness::instancePointer{0};

StereoLoudness::StereoLoudness()
    : InstanceRelease(instancePointer),
      PluginProcessor(BusesProperties()
                          .withInput("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      shellClient(PluginShell::get(),
                  [this](PluginShellClient::Data&& data) { onCoreUpdated(std::move(data)); })
{
}

StereoLoudness::~StereoLoudness() = default;

const juce::String StereoLoudness::getName() const
{
    return "Ombra Stereo Loudness";
}

void StereoLoudness::onCoreUpdated(PluginShellClient::Data&& data)
{
    ProcessingLock::Reconfigure lock(processingLock);
    headlockData = data.headlockData;
    // Atomic because processBlock compares against it before it takes the lock.
    maxBufferSize.store(data.maxBufferSize);
}

void StereoLoudness::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    shellClient.initialise(static_cast<float>(sampleRate), samplesPerBlock);
}

void StereoLoudness::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int samples = buffer.getNumSamples();
    if (samples > maxBufferSize.load() || buffer.getNumChannels() < 2)
        return;
    ProcessingLock::Process lock(processingLock);
    // The pointer is replaced under this lock, so it is tested only once the lock is held. A
    // refused block is lost, not kept for later.
    if (!lock.mayProcess() || headlockData == nullptr)
        return;

    struct Chunk
    {
        const float* left;
        const float* right;
        int count;
    } chunk{buffer.getReadPointer(0), buffer.getReadPointer(1), 0};
    // One reference fits the function's own storage: nothing is allocated here.
    const HeadlockData::Callable copy = [&chunk](HeadlockData::StereoBuffer* slot)
    { HeadlockData::fill(*slot, chunk.left, chunk.right, chunk.count); };
    // The callable refers to the one chunk, so moving its pointers and count is enough for the
    // next write. With slots of 4096, a block of 6000 goes out as 4096 and then 1904. The first
    // refused write ends the block, so what was written is an unbroken run from its start.
    for (int offset = 0; offset < samples; offset += HeadlockData::kMaxSamples)
    {
        chunk.count = std::min(HeadlockData::kMaxSamples, samples - offset);
        if (!headlockData->write(copy))
            break;
        chunk.left += chunk.count;
        chunk.right += chunk.count;
    }
}

bool StereoLoudness::isBusesLayoutSupported(const BusesLayout& layout) const
{
    // Wider buses than the current main ones pass too; processBlock reads no channel past the
    // second.
    return layout.getMainInputChannels() >= getMainBusNumInputChannels() &&
           layout.getMainOutputChannels() >= getMainBusNumOutputChannels();
}

juce::AudioProcessorEditor* StereoLoudness::createEditor()
{
    return new StereoLoudnessEditor(*this);
}

void StereoLoudness::getStateInformation(juce::MemoryBlock& destination)
{
    copyXmlToBinary(juce::XmlElement(stateTag), destination);
}

void StereoLoudness::setStateInformation(const void* data, int sizeInBytes)
{
    // The state carries no settings: it is read and nothing is restored.
    getXmlFromBinary(data, sizeInBytes);
}

} // namespace QLN::Audio
