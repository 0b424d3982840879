#include "converter/QLNConverter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ReactUIConverter.h"
#include "ui/parameters/ParameterInfo.h"

namespace QLN::Audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Channels the host buffer must hold for an input format (1 hybrid, 2 second order, 3 third order); 0 for any
// other value.
int inputFormatChannels(int format)
{
    switch (format)
    {
    case 1:
        return 8;
    case 2:
        return 9;
    case 3:
        return 16;
    default:
        return 0;
    }
}

AmbisonicsFormat inputFormatSignal(int format)
{
    switch (format)
    {
    case 1:
        return AmbisonicsFormat::Hybrid8;
    case 2:
        return AmbisonicsFormat::AmbixSecondOrder;
    case 3:
        return AmbisonicsFormat::AmbixThirdOrder;
    default:
        return AmbisonicsFormat::None;
    }
}

// Channels a speaker layout writes (1 binaural, 2 first order, 5 hybrid, 6 second order, 7 third order); 0
// for any other value.
int speakerLayoutChannels(int layout)
{
    switch (layout)
    {
    case 1:
        return 2;
    case 2:
        return 4;
    case 5:
        return 8;
    case 6:
        return 9;
    case 7:
        return 16;
    default:
        return 0;
    }
}

std::vector<ParameterInfo> parameterInfos()
{
    return {makeAngleParameterInfo("Yaw Rotation", true), makeAngleParameterInfo("Pitch Rotation", true),
            makeAngleParameterInfo("Roll Rotation", true),
            ParameterInfo("Gain", "dB", 0.0, 4.0, 0.0, 2, true, continuousSteps, false)};
}

} // namespace

QLNConverter::QLNConverter()
    : PluginProcessor(BusesProperties()
                          .withInput("Input", juce::AudioChannelSet::ambisonic(3), true)
                          .withOutput("Output", juce::AudioChannelSet::ambisonic(3), true))
{
    inputFormat = 2;
    for (const auto& info : parameterInfos())
    {
        auto* parameter = makeAudioParameter(info);
        parameterList.push_back(parameter);
        addParameter(parameter);
    }
    speakerLayout = 1;
    // A shell that is already configured calls back at once, before the constructor returns.
    shellClient = std::make_unique<PluginShellClient>(
        PluginShell::get(), [this](PluginShellClient::Data&& data) { onCoreUpdated(std::move(data)); });

    // The web editor's binding: the parameters on properties 5-8, the two settings on 10 and 9. The link
    // starts once the table is complete, so that no value from the server meets a half-built one.
    uiBinding = std::make_unique<UiPropertyBridge>(parameterList, UI::kConverter, 11);
    uiBinding->setHandler(inputFormatProperty, [this](double uiIndex) { setInputFormatFromUi(uiIndex); });
    uiBinding->setHandler(speakerLayoutProperty, [this](double uiIndex) { setSpeakerLayoutFromUi(uiIndex); });
    uiBinding->connect(static_cast<std::uint16_t>(shellClient->getUIServerPort()));
    uiBinding->registerInstance();
    // The server answers the registration with the values it holds for this instance (5 to 10). They are
    // awaited here, so that a late answer cannot undo the formats the host's first preparation chooses; only
    // while the link is registered: without a server (or one that has not answered) nothing is on its way.
    for (int i = 0; i < 2000 && uiBinding->getStatus() == 5 && uiBinding->getReceivedCount() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QLNConverter::~QLNConverter()
{
    // The binding goes first: once it is gone no handler of the page runs any more.
    uiBinding.reset();
    shellClient.reset();
    binauralRenderer.reset();
    inputConverter.reset();
    layoutConverter.reset();
    rotator.reset();
    convertedBuffer.reset();
    rotatedBuffer.reset();
    outputBuffer.reset();
}

const juce::String QLNConverter::getName() const
{
    return "Ombra Converter (ambiX)";
}

juce::AudioProcessorEditor* QLNConverter::createEditor()
{
    return new UI::ReactUIConverter(*this, getUiServerPort(), getUiInstanceIndex());
}

bool QLNConverter::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannels() >= 8;
}

void QLNConverter::sendToUi(int id, double value)
{
    // The binding drops the server's copy of the record, so that it cannot undo a later choice.
    if (uiBinding)
        uiBinding->sendToUi(id, value);
}

int QLNConverter::speakerLayoutUiIndex(int layout)
{
    switch (layout)
    {
    case 2:
        return 1;
    case 5:
        return 4;
    case 6:
        return 2;
    case 7:
        return 3;
    default:
        return 0;
    }
}

int QLNConverter::inputFormatUiIndex(int format)
{
    return format == 1 ? 2 : format == 3 ? 1 : 0;
}

void QLNConverter::setSpeakerLayout(int layout)
{
    speakerLayout.exchange(layout);
    sendToUi(speakerLayoutProperty, speakerLayoutUiIndex(layout));
}

void QLNConverter::setInputFormatFromUi(double uiIndex)
{
    if (!(uiIndex > -1.0 && uiIndex < 3.0))
        return;
    static constexpr int formats[] = {2, 3, 1};
    inputFormat.exchange(formats[(int)uiIndex]);
}

void QLNConverter::setSpeakerLayoutFromUi(double uiIndex)
{
    static constexpr int layouts[] = {1, 2, 6, 7, 5};
    const int index = (uiIndex > -1.0 && uiIndex < 5.0) ? (int)uiIndex : 0;
    speakerLayout.exchange(layouts[index]);
}

QLQuat QLNConverter::getRotation() const
{
    return {rotation[0].load(), rotation[1].load(), rotation[2].load(), rotation[3].load()};
}

void QLNConverter::onCoreUpdated(PluginShellClient::Data&& data)
{
    sampleRate = (int)data.sampleRate;
    maxBufferSize = data.maxBufferSize;
    // Taken and given back at once: returns once no block is being processed.
    const ProcessingLock::Reconfigure wait(processingLock);
}

void QLNConverter::prepareToPlay(double rate, int blockSize)
{
    shellClient->initialise((float)rate, blockSize);

    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    if (ins == lastNumInputs && outs == lastNumOutputs)
    {
        // Same channels: the formats stay, but a renderer made for another rate or objects made for smaller
        // blocks would be wrong, so those are made anew.
        if (preparedFormat != 0 &&
            (sampleRate.load() != preparedSampleRate.load() || maxBufferSize.load() != preparedBufferSize))
            rebuild(inputConverter ? inputConverter->getInputFormat() : (AmbisonicsFormat)preparedFormat);
        return;
    }
    lastNumInputs = ins;
    lastNumOutputs = outs;

    AmbisonicsFormat source = AmbisonicsFormat::None;
    if (ins >= 16)
    {
        inputFormat.exchange(3);
        sendToUi(inputFormatProperty, 1);
        setSpeakerLayout(7);
        preparedFormat = 7;
        source = AmbisonicsFormat::AmbixThirdOrder;
    }
    else if (ins >= 9)
    {
        inputFormat.exchange(2);
        sendToUi(inputFormatProperty, 0);
        setSpeakerLayout(6);
        preparedFormat = 5;
        source = AmbisonicsFormat::AmbixSecondOrder;
    }
    else if (ins == 8)
    {
        inputFormat.exchange(1);
        sendToUi(inputFormatProperty, 2);
        setSpeakerLayout(6);
        preparedFormat = 5;
        source = AmbisonicsFormat::Hybrid8;
    }
    else
    {
        // Nothing is built for such a track, and what an earlier preparation built does not fit it.
        ready = false;
        return;
    }
    rebuild(source);
}

bool QLNConverter::rebuild(AmbisonicsFormat source)
{
    ready = false;
    const int rate = sampleRate.load();
    const int size = maxBufferSize.load();
    const auto format = (AmbisonicsFormat)preparedFormat;

    // Each object replaces its predecessor only once it exists; the first failure ends the preparation.
    CoreError error = CoreError::UnknownError;
    auto renderer = CreateAmbiBinauralRendererUptr(error, (float)rate, size, format);
    if (error != CoreError::NoError)
        return false;
    binauralRenderer = std::move(renderer);
    auto converter = CreateAmbiConverterUPtr(error, source, format, false);
    if (error != CoreError::NoError)
        return false;
    inputConverter = std::move(converter);
    auto newRotator = CreateAmbiRotatorUPtr(error, size, format);
    if (error != CoreError::NoError)
        return false;
    rotator = std::move(newRotator);
    auto toHybrid = CreateAmbiConverterUPtr(error, format, AmbisonicsFormat::Hybrid8, false);
    if (error != CoreError::NoError)
        return false;
    layoutConverter = std::move(toHybrid);

    const int channels = ambisonicChannelCount(format);
    try
    {
        convertedBuffer = std::make_unique<QLN::AudioBuffer<float>>(size, channels);
        rotatedBuffer = std::make_unique<QLN::AudioBuffer<float>>(size, channels);
        outputBuffer = std::make_unique<QLN::AudioBuffer<float>>(size, channels);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    preparedChannels = channels;
    preparedBufferSize = size;
    preparedSampleRate = rate;
    updateRotationAndGain();
    ready = true;
    return true;
}

void QLNConverter::updateRotationAndGain()
{
    const double yaw = parameterList[0]->getDenormalisedValue() * pi / 180.0;
    const double pitch = parameterList[1]->getDenormalisedValue() * pi / 180.0;
    const double roll = parameterList[2]->getDenormalisedValue() * pi / 180.0;
    const QLQuat q = QLQuat::fromEuler((float)-pitch, (float)yaw, (float)-roll);
    rotation[0] = q.x;
    rotation[1] = q.y;
    rotation[2] = q.z;
    rotation[3] = q.w;
    if (rotator)
        rotator->setRotation(q);
    if (inputConverter)
        inputConverter->setGainDecibels(crossOrder ? (float)parameterList[3]->getDenormalisedValue() : 0.0f);
}

void QLNConverter::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int s = buffer.getNumSamples();
    const int n = buffer.getNumChannels();
    if (s > maxBufferSize.load())
        return;
    const ProcessingLock::Process lock(processingLock);
    if (!lock.mayProcess())
        return;

    // Work buffers and objects exist for blocks of up to the size they were made for.
    if (!ready.load() || s > preparedBufferSize)
        return;

    // Clamp the settings to the host buffer.
    int format = inputFormat.load();
    if (n < inputFormatChannels(format))
        format = n >= 16 ? 3 : n >= 9 ? 2 : n == 8 ? 1 : 4;
    int layout = speakerLayout.load();
    if (n < speakerLayoutChannels(layout))
    {
        layout = n >= 16 ? 7 : n >= 9 ? 6 : n == 8 ? 5 : 8;
        speakerLayout.exchange(layout);
    }
    const int inputChannels = inputFormatChannels(format);
    const AmbisonicsFormat in = inputFormatSignal(format);
    if (n < inputChannels || in == AmbisonicsFormat::None)
        return;

    const bool thirdOrderIn = in == AmbisonicsFormat::AmbixThirdOrder;
    AmbisonicsFormat working = AmbisonicsFormat::None;
    switch (layout)
    {
    case 1:
    case 5:
        crossOrder = false;
        working = thirdOrderIn ? AmbisonicsFormat::AmbixThirdOrder : AmbisonicsFormat::AmbixSecondOrder;
        if (layoutConverter->setConversion(working, AmbisonicsFormat::Hybrid8, false) != CoreError::NoError)
            return;
        break;
    case 2:
        crossOrder = false;
        working = AmbisonicsFormat::AmbixFirstOrder;
        break;
    case 6:
        crossOrder = false;
        working = AmbisonicsFormat::AmbixSecondOrder;
        break;
    case 7:
        working = AmbisonicsFormat::AmbixThirdOrder;
        crossOrder = !thirdOrderIn;
        break;
    default:
        return;
    }
    // A working format wider than the buffers (a 9-channel input on a track with 16 outputs) is not
    // converted.
    const int workingChannels = ambisonicChannelCount(working);
    if (workingChannels > preparedChannels)
        return;
    if (inputConverter->setConversion(in, working, false) != CoreError::NoError)
        return;

    // The converter writes the working format's channels only; the rest must not carry an older block into
    // the rotation and the binaural rendering.
    for (int c = workingChannels; c < preparedChannels; ++c)
        std::memset(convertedBuffer->channels[c], 0, sizeof(float) * (size_t)s);

    const QLN::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), inputChannels, s);
    inputConverter->process(view, *convertedBuffer, s);

    updateRotationAndGain();
    for (int c = 0; c < preparedChannels; ++c)
        std::memset(outputBuffer->channels[c], 0, sizeof(float) * (size_t)s);

    rotator->process(*rotatedBuffer, *convertedBuffer, s);

    switch (layout)
    {
    case 1:
        binauralRenderer->process(*rotatedBuffer, *outputBuffer, s);
        break;
    case 5:
        layoutConverter->process(*rotatedBuffer, *outputBuffer, s);
        break;
    default:
        for (int c = 0; c < preparedChannels; ++c)
            std::memcpy(outputBuffer->channels[c], rotatedBuffer->channels[c], sizeof(float) * (size_t)s);
        break;
    }

    const int written = speakerLayoutChannels(layout);
    for (int c = 0; c < n; ++c)
    {
        if (c < written)
            buffer.copyFrom(c, 0, outputBuffer->channels[c], s);
        else
            buffer.clear(c, 0, s);
    }
}

void QLNConverter::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement xml(stateTag);
    for (auto* parameter : parameterList)
        xml.setAttribute(juce::Identifier(parameter->getName(256).removeCharacters(" ")),
                         (double)parameter->getValue());
    xml.setAttribute(speakerLayoutKey, speakerLayout.load());
    xml.setAttribute(inputFormatKey, inputFormat.load());
    copyXmlToBinary(xml, destData);
}

void QLNConverter::setStateInformation(const void* data, int sizeInBytes)
{
    // JUCE's reader parses whatever part of a cut-off document is there; a state shorter than the length it
    // declares is damaged and is ignored like one that does not parse.
    if (data == nullptr || sizeInBytes < 8 ||
        (juce::int64)juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)) >
            (juce::int64)sizeInBytes - 8)
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(stateTag))
        return;
    for (auto* parameter : parameterList)
    {
        const auto key = parameter->getName(256).removeCharacters(" ");
        const double value = xml->getDoubleAttribute(key, parameter->getDefaultValue());
        // A normalised value outside 0..1 (a damaged state) is taken at the nearest end.
        parameter->setValue((float)juce::jlimit(0.0, 1.0, value));
    }
    setSpeakerLayout(xml->getIntAttribute(speakerLayoutKey, 5));
    const int format = xml->getIntAttribute(inputFormatKey, 2);
    inputFormat.exchange(format);
    sendToUi(inputFormatProperty, inputFormatUiIndex(format));
}
} // namespace QLN::Audio
