// A trivial stereo gain plug-in: one parameter, its state an XML element.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class TestGain : public juce::AudioProcessor
{
  public:
    TestGain()
        : AudioProcessor(BusesProperties()
                             .withInput("In", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Out", juce::AudioChannelSet::stereo(), true))
    {
        // addParameter takes ownership, so the member is a plain pointer that is never deleted
        // here. The default 1.0 lies in the middle of 0 to 2, so hosts see it as normalised 0.5.
        addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain",
                                                          juce::NormalisableRange<float>(0.0f, 2.0f), 1.0f));
    }

    const juce::String getName() const override { return "Ombra Test Gain"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // Input and output must have the same channel set and the input must not be disabled. Mono to
    // mono passes, mono to stereo is refused.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return layout.getMainInputChannelSet() == layout.getMainOutputChannelSet() &&
               !layout.getMainInputChannelSet().isDisabled();
    }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // get() returns the gain in its 0 to 2 range, not the normalised value: normalised 0.25
        // multiplies by 0.5.
        buffer.applyGain(gain->get());
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        juce::XmlElement state("TEST_GAIN");
        // Saves the gain itself, so normalised 0.75 is stored as 1.5; setStateInformation reads it
        // back on the same scale.
        state.setAttribute("gain", (double)gain->get());
        copyXmlToBinary(state, destination);
    }
    void setStateInformation(const void* data, int size) override
    {
        // Data that does not parse as XML, or has another tag, leaves the gain as it was. A
        // matching element without the attribute sets it to 1.0.
        if (auto state = getXmlFromBinary(data, size))
            if (state->hasTagName("TEST_GAIN"))
                *gain = (float)state->getDoubleAttribute("gain", 1.0);
    }

  private:
    juce::AudioParameterFloat* gain = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestGain();
}
