#pragma once

// The placeholder processor of a plug-in that allows one live instance per process: it passes audio
// through and its editor asks the user to remove it.

#include "plugincommon/PluginProcessor.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/parameters/ParameterInfo.h"
#include "ui/widgets/Label.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace QLN::Audio
{

template <typename Logo> class Noop : public PluginProcessor
{
  public:
    /** The framework's default stereo buses, enabled, so that a host can give them the track's layout. */
    Noop()
        : PluginProcessor(BusesProperties()
                              .withInput("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          placeholderParameter(ParameterInfo{})
    {
    }

    class NoopEditor : public juce::AudioProcessorEditor
    {
      public:
        explicit NoopEditor(Noop& processor) : juce::AudioProcessorEditor(processor)
        {
            label.setText(
                "There must be only one plugin of this type in the session.\nPlease remove this instance",
                juce::dontSendNotification);
            label.setFont(juce::Font(36.0f));
            label.setColour(juce::Label::textColourId, juce::Colour(110, 109, 110));
            addAndMakeVisible(logo);
            addAndMakeVisible(label);
            setSize(400, 200);
        }

        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(26, 25, 26)); }

        void resized() override
        {
            auto area = getLocalBounds();
            area.removeFromBottom(juce::roundToInt(area.getHeight() * 0.76));
            area.removeFromLeft(juce::roundToInt(area.getWidth() * 0.35));
            area.removeFromRight(15);
            logo.setBounds(area.withY(10));
            label.setBounds(getLocalBounds().withTrimmedTop(area.getHeight()));
        }

        Logo logo;
        QLN::Label label;
    };

    const juce::String getName() const override { return "Noop"; }
    void prepareToPlay(double, int) override {}

    /** Channels shared by input and output pass unchanged; output channels beyond the input are cleared. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
            buffer.clear(channel, 0, buffer.getNumSamples());
    }

    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new NoopEditor(*this); }
    const juce::String getProgramName(int) override { return "Noop"; }

    /** "QLN_Noop" with the placeholder parameter under its name without blanks. That name is empty, which
        is no attribute name JUCE can write or read, so the element goes out without it and a restore sets
        the default. */
    void getStateInformation(juce::MemoryBlock& destination) override
    {
        juce::XmlElement xml("QLN_Noop");
        const juce::String key = attributeKey();
        if (key.isNotEmpty())
            xml.setAttribute(key, static_cast<double>(placeholderParameter.getValue()));
        copyXmlToBinary(xml, destination);
    }

    void setStateInformation(const void* data, int sizeInBytes) override
    {
        auto xml = getXmlFromBinary(data, sizeInBytes);
        if (xml == nullptr || !xml->hasTagName("QLN_Noop"))
            return;
        const juce::String key = attributeKey();
        const double fallback = placeholderParameter.getDefaultValue();
        placeholderParameter.setValue(
            static_cast<float>(key.isNotEmpty() ? xml->getDoubleAttribute(key, fallback) : fallback));
    }

    AudioParameter placeholderParameter;

  private:
    juce::String attributeKey() const { return placeholderParameter.getName(1024).removeCharacters(" "); }
};

} // namespace QLN::Audio
