#include "spatialiser/QLNSpatialiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "geometry/QLQuat.h"
#include "plugincommon/InstanceAnnouncements.h"
#include "pluginshell/UIStatus.h"
#include "renderer/Physics.h"
#include "ui/look/LookAndFeel.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"
#include "video/SharedGlRenderer.h"

namespace QLN::Audio
{
namespace
{
std::atomic<int> instancesCreated{0};

// Set while a value from the UI server is applied on this thread.
thread_local bool applyingUiMessage = false;

constexpr float degreesToRadians = 0.017453292f;

// The clock of the process's video renderer: the host's playback time, which the shell holds.
double shellPlaybackSeconds()
{
    const QLN::Duration time = QLN::PluginShell::get()->getPlaybackTime();
    return double(time.position.load()) / double(time.sampleRate.load());
}

// Waits up to 1000 rounds of 1 ms while keepWaiting() holds.
template <class Condition> void waitWhile(Condition keepWaiting)
{
    for (int round = 0; round < 1000 && keepWaiting(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// JUCE's generic editor in the suite's look, for a processor that was given no editor of its own.
class GenericSpatialiserEditor : public juce::GenericAudioProcessorEditor
{
  public:
    explicit GenericSpatialiserEditor(juce::AudioProcessor& processor)
        : juce::GenericAudioProcessorEditor(processor)
    {
        // One look-and-feel shared by every editor of the process; nothing replaces JUCE's default.
        setLookAndFeel(&lookAndFeel.get());
    }
    ~GenericSpatialiserEditor() override { setLookAndFeel(nullptr); }

  private:
    juce::SharedResourcePointer<QLN::LookAndFeel> lookAndFeel;
};
} // namespace

QLNSpatialiser::QLNSpatialiser(EditorFactory editorFactory_)
    : PluginProcessor(BusesProperties()
                          .withInput("Input", juce::AudioChannelSet::ambisonic(3), true)
                          .withOutput("Output", juce::AudioChannelSet::ambisonic(3), true)),
      editorFactory(std::move(editorFactory_))
{
    namespace D = QLN::SpatialiserDescriptors;

    shellClient = std::make_unique<QLN::PluginShellClient>(QLN::PluginShell::get(),
                                                           [](QLN::PluginShellClient::Data&&) {});

    for (int i = 0; i < numSources; ++i)
        sources.push_back(std::make_unique<SourceParameters>(i));

    ambiRotationPitch = QLN::makeAudioParameter(D::sourcePitch);
    ambiRotationRoll = QLN::makeAudioParameter(D::sourceRoll);
    ambiRotationYaw = QLN::makeAudioParameter(D::sourceYaw);
    ambiEnvelopment = QLN::makeAudioParameter(D::envelopment);
    ambiRotationPitch->setName("Ambi Rotation Pitch");
    ambiRotationRoll->setName("Ambi Rotation Roll");
    ambiRotationYaw->setName("Ambi Rotation Yaw");
    ambiEnvelopment->setName("Ambi Envelopment");

    // The host order: source 1's main parameters interleaved with the ambisonic ones, sources 2 to 7, then
    // the directivity of all seven.
    SourceParameters& first = *sources[0];
    for (int position = 0; position <= SourceParameters::toggleDoppler; ++position)
        addParameter(first.getParameter(position));
    addParameter(QLN::makeAudioParameter(D::unused));
    addParameter(ambiRotationPitch);
    addParameter(ambiRotationRoll);
    addParameter(ambiRotationYaw);
    addParameter(first.getParameter(SourceParameters::spread));
    addParameter(ambiEnvelopment);
    addParameter(first.getParameter(SourceParameters::reflectionOrder));
    addParameter(first.getParameter(SourceParameters::reflectionLevel));
    addParameter(QLN::makeAudioParameter(D::unused));
    addParameter(QLN::makeAudioParameter(D::unused));
    for (int i = 1; i < numSources; ++i)
        sources[(size_t)i]->addParametersTo(*this);
    for (auto& source : sources)
        source->addDirectionalParametersTo(*this);
    jassert(getParameters().size() == numHostParameters);

    for (auto* parameter : getParameters())
        allParameters.push_back(static_cast<QLN::AudioParameter*>(parameter));
    for (int k = 0; k < numSources; ++k)
    {
        const auto base = (std::uint16_t)(5 + 3 * k);
        sources[(size_t)k]->getParameter(SourceParameters::azimuth)->uiPropertyId = base;
        sources[(size_t)k]->getParameter(SourceParameters::elevation)->uiPropertyId =
            (std::uint16_t)(base + 1);
        sources[(size_t)k]->getParameter(SourceParameters::distance)->uiPropertyId =
            (std::uint16_t)(base + 2);
    }
    for (auto* parameter : allParameters)
        if (parameter->uiPropertyId != 0xFFFF)
            uiSentValueCount = std::max(uiSentValueCount, (std::size_t)parameter->uiPropertyId + 1);
    uiSentValueCount = std::max(uiSentValueCount, (std::size_t)inputTypeProperty + 1);
    uiSentValues = std::make_unique<QLN::UI::SentValues[]>(uiSentValueCount);

    uiCallbacks.onIndex = [this](std::uint16_t index)
    {
        uiThreadId = std::this_thread::get_id();
        uiIndex = index == 0xFFFF ? -1 : (int)index;
    };
    // A server that answers after the client's constructor gave up registers the link late: the name and the
    // request for the values go then, and the video view starts on the message thread.
    uiCallbacks.onRegistered = [this] { registerWithUiServer(); };
    uiCallbacks.onMessage = [this](QLN::UI::Message* message) { handleUiMessage(message); };
    uiCallbacks.onString = [this](char* text)
    {
        const juce::ScopedLock lock(nameLock);
        instanceName = juce::String::fromUTF8(text);
    };

    const auto port = (std::uint16_t)QLN::PluginShell::get()->getUIServerPort();
    uiClient = std::make_unique<QLN::UI::Client>("127.0.0.1", port, uiCallbacks, QLN::UI::kSpatialiser);
    uiLink = uiClient.get();
    {
        const juce::ScopedLock lock(nameLock);
        instanceName = "Spatialiser " + juce::String(instancesCreated.fetch_add(1) + 1);
    }
    uiRegisterWanted = true;
    if (uiClient->getStatus() == (int)QLN::UI::Status::Connected)
        registerWithUiServer();
    else
        uiClient->registerInstance(); // reports its error; the link registers later, or never

    // The index, then the instance's values that registering asks for: a host that restores a state right
    // after construction must not have it overwritten by values still on their way. Only while the link is
    // registered: without a server (or one that has not answered yet) nothing is on its way.
    waitWhile(
        [this]
        {
            return uiClient->getStatus() == (int)QLN::UI::Status::Connected &&
                   (uiIndex.load() == -1 || !uiValuesReceived.load());
        });

    // The hooks send nothing until the server gave an index, which may come after this constructor.
    for (auto* parameter : allParameters)
        parameter->onChange = [this](QLN::AudioParameter* p, double value) { sendParameterToUi(p, value); };
    if (uiIndex.load() != -1)
        startVideoRenderer();
    constructing = false;

    // A shell that is already configured calls back at once, before the constructor returns.
    shellClient = std::make_unique<QLN::PluginShellClient>(QLN::PluginShell::get(),
                                                           [this](QLN::PluginShellClient::Data&& data)
                                                           { onCoreUpdated(std::move(data)); });
}

QLNSpatialiser::~QLNSpatialiser()
{
    *aliveToken = false;
    if (videoRenderer)
        QLN::InstanceAnnouncements::post({QLN::SpatialiserState::removed, (std::uint16_t)uiIndex.load()});
    if (physics)
        for (auto& source : sources)
            if (auto* s = source->getSpatialiser())
                physics->removeSpatialiser(s);
    videoRenderer.reset();
    uiClient.reset();
    uiCallbacks = {};
    shellClient.reset();
    physics.reset();
    sharedData.reset();
    fumaTransform.reset();
    ambix1Transform.reset();
    ambix2Transform.reset();
    ambix3Transform.reset();
    transformBuffer.reset();
    sources.clear();
}

const juce::String QLNSpatialiser::getName() const
{
    return "Ombra Spatialiser (ambiX)";
}

juce::AudioProcessorEditor* QLNSpatialiser::createEditor()
{
    if (editorFactory)
    {
        // The suite's look becomes the process's default once; JUCE deletes it at shutdown. A new one for
        // every editor would pile up until then.
        if (dynamic_cast<QLN::LookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
            juce::LookAndFeel::setDefaultLookAndFeel(new QLN::LookAndFeel());
        return editorFactory(*this);
    }
    return new GenericSpatialiserEditor(*this);
}

bool QLNSpatialiser::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // The input bus is never narrower than the output. A host that feeds a track of fewer channels maps them
    // onto the first inputs, and the input type says what they carry. Ardour asks for as many inputs as the
    // track connects but keeps handing over the bus's full width; a narrower bus accepted there would make
    // JUCE's wrapper drop every block (all outputs silent).
    const int outputs = layouts.getMainOutputChannels();
    return (outputs == 9 || outputs == 16) && layouts.getMainInputChannels() >= outputs;
}

void QLNSpatialiser::prepareToPlay(double rate, int blockSize)
{
    inputTypeDetected = true;
    shellClient->initialise((float)rate, blockSize);
}

void QLNSpatialiser::onCoreUpdated(QLN::PluginShellClient::Data&& data)
{
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    if (data.sharedData == sharedData && data.maxBufferSize == maxBufferSize &&
        data.sampleRate == sampleRate && ins == lastNumInputs && outs == lastNumOutputs)
        return;
    lastNumInputs = ins;
    lastNumOutputs = outs;

    // Waits for a block being rendered to end; a rebuild that finds the word at -1 carries on without it.
    const ProcessingLock::Reconfigure lock(processingLock);
    ready = false;

    if (physics)
        for (auto& source : sources)
            if (auto* s = source->getSpatialiser())
                physics->removeSpatialiser(s);

    sampleRate = data.sampleRate;
    maxBufferSize = data.maxBufferSize;
    sharedData = data.sharedData;
    physics = data.physics;

    const int format = outs >= 16 ? 7 : outs >= 9 ? 5 : -1;
    if (format < 0)
        return;
    outputFormat = format;
    numAmbiChannels = format == 7 ? 16 : 9;
    mixBuffer.assign((size_t)numAmbiChannels * (size_t)maxBufferSize, 0.0f);
    stereoBuffer.assign(2 * (size_t)maxBufferSize, 0.0f);
    transformBuffer = std::make_unique<QLN::AudioBuffer<float>>(maxBufferSize, numAmbiChannels);

    const auto out = (QLN::AmbisonicsFormat)format;
    auto make = [&](std::unique_ptr<QLN::AmbiTransformation>& target, QLN::AmbisonicsFormat in)
    {
        QLN::CoreError error = QLN::CoreError::UnknownError;
        target = QLN::CreateAmbiTransformationUPtr(error, in, out, sampleRate, maxBufferSize);
        return error == QLN::CoreError::NoError;
    };
    bool built = make(fumaTransform, QLN::AmbisonicsFormat::FumaFirstOrder) &&
                 make(ambix1Transform, QLN::AmbisonicsFormat::AmbixFirstOrder) &&
                 make(ambix2Transform, QLN::AmbisonicsFormat::AmbixSecondOrder);
    if (built && format == 7)
        built = make(ambix3Transform, QLN::AmbisonicsFormat::AmbixThirdOrder);
    else if (built)
        ambix3Transform.reset();

    for (size_t i = 0; built && i < sources.size(); ++i)
    {
        built =
            sources[i]->createSpatialiser(sampleRate, maxBufferSize, sharedData.get(), out,
                                          QLN::AmbisonicsFormat::AmbixFirstOrder) == QLN::CoreError::NoError;
        if (built && physics)
            physics->addSpatialiser(sources[i]->getSpatialiser());
    }
    if (built)
    {
        ready = true;
        updateAmbiTransformation();
    }
}

QLN::AmbiTransformation* QLNSpatialiser::transformationFor(int type) const
{
    switch (type)
    {
    case inputFirstOrderFuma:
        return fumaTransform.get();
    case inputFirstOrderAmbix:
        return ambix1Transform.get();
    case inputSecondOrderAmbix:
        return ambix2Transform.get();
    case inputThirdOrderAmbix:
        return outputFormat == 7 ? ambix3Transform.get() : ambix2Transform.get();
    default:
        return nullptr;
    }
}

void QLNSpatialiser::updateAmbiTransformation()
{
    QLN::AmbiTransformation* transform = transformationFor(inputType.load());
    if (transform == nullptr)
        return;
    const float pitch = (float)ambiRotationPitch->getDenormalisedValue() * degreesToRadians;
    const float yaw = (float)ambiRotationYaw->getDenormalisedValue() * degreesToRadians;
    const float roll = (float)ambiRotationRoll->getDenormalisedValue() * degreesToRadians;
    transform->setRotation(QLN::QLQuat::fromEuler(-pitch, yaw, -roll), false);
    transform->setEnvelopment(ambiEnvelopment->getValue(), true);
}

void QLNSpatialiser::renderTransformation(QLN::AmbiTransformation* transform,
                                          juce::AudioBuffer<float>& buffer, int channels, int numSamples)
{
    updateAmbiTransformation();
    QLN::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    transform->process(*transformBuffer, view, numSamples);
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom(c, 0, transformBuffer->channels[c], numSamples);
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, numSamples);
}

void QLNSpatialiser::deinterleave(juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int channels = numAmbiChannels;
    for (int c = 0; c < channels; ++c)
    {
        float* out = buffer.getWritePointer(c);
        const float* in = mixBuffer.data() + c;
        for (int j = 0; j < numSamples; ++j)
            out[j] = in[(size_t)j * (size_t)channels];
    }
}

void QLNSpatialiser::passThrough(juce::AudioBuffer<float>& buffer)
{
    // The host's output channels above the inputs hold whatever its buffers held before (JUCE leaves them to
    // the processor): they are cleared, so that no stale block is heard again.
    for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, buffer.getNumSamples());
}

void QLNSpatialiser::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ProcessingLock::Process lock(processingLock);
    if (!lock.mayProcess())
    {
        passThrough(buffer); // reconfiguring: the input passes
        return;
    }

    bool rendered = false;
    const int n = buffer.getNumSamples();
    if (ready.load() && n <= maxBufferSize)
    {
        if (physics)
            physics->update();
        if (buffer.getNumChannels() >= numAmbiChannels)
        {
            const int ins = getTotalNumInputChannels();
            const int outs = getTotalNumOutputChannels();
            const int type = inputType.load();
            static constexpr int sourcesForType[] = {0, 0, 0, 0, 2, 4, 5, 6, 7, 0, 0, 0};
            const int multi = type >= 0 && type < numInputTypes ? sourcesForType[type] : 0;

            rendered = true;
            if (type == inputThirdOrderAmbix && ins >= 16 && outs >= 16 && ambix3Transform)
                renderTransformation(ambix3Transform.get(), buffer, 16, n);
            else if ((type == inputSecondOrderAmbix || type == inputThirdOrderAmbix) && ins >= 9 && outs >= 9)
                renderTransformation(ambix2Transform.get(), buffer, 9, n);
            else if (type == inputFirstOrderFuma && ins >= 4 && outs >= 4)
                renderTransformation(fumaTransform.get(), buffer, 4, n);
            else if (type == inputFirstOrderAmbix && ins >= 4 && outs >= 4)
                renderTransformation(ambix1Transform.get(), buffer, 4, n);
            else if (multi > 0 && ins >= multi)
            {
                std::fill(mixBuffer.begin(), mixBuffer.begin() + (std::ptrdiff_t)numAmbiChannels * n, 0.0f);
                for (int k = 0; k < multi; ++k)
                    sources[(size_t)k]->mixChannel(buffer.getReadPointer(k), mixBuffer.data(), n);
                deinterleave(buffer, n);
            }
            else if ((type == inputLeft || type == inputRight || type == inputMixdown) && ins >= 2)
            {
                const float* left = buffer.getReadPointer(0);
                const float* right = buffer.getReadPointer(1);
                for (int j = 0; j < n; ++j)
                {
                    stereoBuffer[2 * (size_t)j] = left[j];
                    stereoBuffer[2 * (size_t)j + 1] = right[j];
                }
                channelSelect = type == inputRight ? 1 : type == inputMixdown ? 100 : 0;
                sources[0]->renderStereoInput(stereoBuffer.data(), mixBuffer.data(), n, channelSelect);
                deinterleave(buffer, n);
            }
            else if (ins == 1)
            {
                sources[0]->renderMonoInput(buffer.getReadPointer(0), mixBuffer.data(), n);
                deinterleave(buffer, n);
            }
            else
            {
                rendered = false;
            }
        }
    }
    if (!rendered)
        passThrough(buffer);
}

void QLNSpatialiser::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int c = getTotalNumInputChannels(); c < outs; ++c)
        buffer.clear(c, 0, buffer.getNumSamples());
}

void QLNSpatialiser::setInputType(int type)
{
    inputType = type;
    sendInputTypeToUi();
}

void QLNSpatialiser::sendInputTypeToUi()
{
    if (!uiClient || applyingUiMessage)
        return;
    // The server's copy of this value must not undo a later change.
    QLN::UI::SentValues::send(*uiClient, inputTypeProperty, (double)inputType.load(),
                              &uiSentValues[inputTypeProperty]);
}

juce::String QLNSpatialiser::getInstanceName() const
{
    const juce::ScopedLock lock(nameLock);
    return instanceName;
}

void QLNSpatialiser::setInstanceName(const char* name)
{
    const juce::ScopedLock lock(nameLock);
    instanceName = juce::String::fromUTF8(name);
}

void QLNSpatialiser::changeInstanceName(const juce::String& name)
{
    setInstanceName(name.toRawUTF8());
    if (uiClient)
        uiClient->sendString(name.toRawUTF8());
}

void QLNSpatialiser::updateTrackProperties(const TrackProperties& properties)
{
    if (uiClient)
        changeInstanceName(properties.name);
}

const std::vector<float>& QLNSpatialiser::arrangedAzimuths(int type)
{
    static const std::vector<std::vector<float>> azimuths = {{0},
                                                             {0},
                                                             {0},
                                                             {},
                                                             {-45, 45},
                                                             {-45, 45, -135, 135},
                                                             {-30, 0, 30, -110, 110},
                                                             {-30, 0, 30, -90, 90, 180},
                                                             {-30, 0, 30, -90, 90, -150, 150},
                                                             {},
                                                             {},
                                                             {}};
    static const std::vector<float> none;
    return type < 0 || type >= numInputTypes ? none : azimuths[(size_t)type];
}

void QLNSpatialiser::arrangeSources()
{
    const auto& list = arrangedAzimuths(inputType.load());
    for (size_t k = 0; k < list.size(); ++k)
    {
        sources[k]->getParameter(SourceParameters::azimuth)->setDenormalisedValue(list[k], false);
        sources[k]->getParameter(SourceParameters::elevation)->setDenormalisedValue(0.0f, false);
        sources[k]->getParameter(SourceParameters::distance)->setDenormalisedValue(1.0f, false);
    }
}

void QLNSpatialiser::registerWithUiServer()
{
    // From the constructor, or from the loop thread when the link registers later: whichever comes second
    // sends the name and asks for the values.
    if (!uiRegisterWanted.load() || uiRegisterSent.exchange(true))
        return;
    QLN::UI::IClient* link = uiLink.load();
    {
        const juce::ScopedLock lock(nameLock);
        link->sendString(instanceName.toRawUTF8());
    }
    link->registerInstance();
    if (constructing.load())
        return;
    std::weak_ptr<std::atomic<bool>> alive = aliveToken;
    juce::MessageManager::callAsync(
        [this, alive]
        {
            const auto token = alive.lock();
            if (token && token->load() && uiIndex.load() != -1 && !videoRenderer)
                startVideoRenderer();
        });
}

void QLNSpatialiser::startVideoRenderer()
{
    QLN::SharedGlRenderer::setPlaybackClock(shellPlaybackSeconds);
    videoRenderer = QLN::getSharedGlRenderer();
    // The breakout player shows this instance's sources from now on.
    QLN::InstanceAnnouncements::post({QLN::SpatialiserState::added, (std::uint16_t)uiIndex.load()});
}

void QLNSpatialiser::sendParameterToUi(QLN::AudioParameter* parameter, double value)
{
    // A value that came from the UI server is not sent back to it, and nothing goes before it gave an index.
    if (applyingUiMessage || std::this_thread::get_id() == uiThreadId.load() || uiIndex.load() == -1)
        return;
    const std::uint16_t id = parameter->uiPropertyId;
    if (!uiClient || id == 0xFFFF)
        return;
    // The server sends a copy back; it must not be taken for a change on the page.
    QLN::UI::SentValues* own = id < uiSentValueCount ? &uiSentValues[id] : nullptr;
    QLN::UI::SentValues::send(*uiClient, id, (float)value, own);
}

void QLNSpatialiser::handleUiMessage(QLN::UI::Message* message)
{
    const bool duringConstruction = !uiValuesReceived.load() && constructing.load();
    if (message->propertyId == inputTypeProperty)
        uiValuesReceived = true; // the last of the values that registering asks for
    // Anything on the local network port may send: a value that is not a number never reaches a parameter.
    if (!std::isfinite(message->value))
        return;
    // The server's copy of what this instance sent: a later value may already be in place.
    if (message->propertyId < uiSentValueCount && uiSentValues[message->propertyId].isOwnCopy(message->value))
        return;
    if (duringConstruction)
    {
        // The instance's values, asked for by the constructor, which waits for them: they are in place before
        // a host can restore a state.
        applyUiMessage(*message);
        return;
    }
    // JUCE's VST3 wrapper tells the host of gestures only on the message thread, so every later message goes
    // there, in order; the processor may be gone by the time it runs.
    const QLN::UI::Message copy = *message;
    std::weak_ptr<std::atomic<bool>> alive = aliveToken;
    juce::MessageManager::callAsync(
        [this, alive, copy]
        {
            const auto token = alive.lock();
            if (token && token->load())
                applyUiMessage(copy);
        });
}

void QLNSpatialiser::applyUiMessage(const QLN::UI::Message& message)
{
    const juce::ScopedValueSetter<bool> fromUi(applyingUiMessage, true);
    if (message.propertyId == QLN::UI::kGestureBegin || message.propertyId == QLN::UI::kGestureEnd)
    {
        if (!(std::fabs(message.value) < 65536.0))
            return;
        const int id = (int)message.value;
        for (auto* parameter : allParameters)
            if (parameter->uiPropertyId == id)
            {
                parameter->setGesture(message.propertyId == QLN::UI::kGestureBegin);
                return;
            }
        return;
    }
    if (message.propertyId == inputTypeProperty)
    {
        // Until the editor has its own chooser, the input type is chosen here (and in the state): a whole
        // number from the table, anything else is ignored.
        const double type = message.value;
        if (type >= 0.0 && type < numInputTypes && type == std::floor(type))
            inputType = (int)type;
        return;
    }
    for (auto* parameter : allParameters)
        if (parameter->uiPropertyId == message.propertyId)
        {
            parameter->setDenormalisedValue((float)message.value, false);
            return;
        }
}
} // namespace QLN::Audio
