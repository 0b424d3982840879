/*
 * Turns a second- or third-order ambisonic bus into a binaural signal on the audio thread, while a
 * timer publishes the host's play position and keeps the listener orientation in step with the
 * shell. Values from the host, the session and the web editor land in parameter objects and
 * atomics, which the processed blocks read to update the room, the rotation and the focus. Blocks
 * pass through unchanged until the shell has delivered its physics and buffer size and
 * prepareToPlay has built the engine objects. listenerQuat carries the orientation from the timer
 * to the audio thread.
 */
#include "ControlPlugin.h"

#include "ControlEditor.h"

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>

#include <cmath>

namespace QLN::Audio
{

InstancePointer ControlPlugin::instancePointer{0};

namespace
{

constexpr float kDegreesToRadians = static_cast<float>(3.14159265358979323846 / 180.0);

ParameterInfo general(const juce::String& name, const juce::String& label, double minValue, double maxValue,
                      double defaultValue, int decimals, bool automatable)
{
    return ParameterInfo(name, label, minValue, maxValue, defaultValue, decimals, automatable,
                         continuousSteps, false);
}

} // namespace

// ambisonic(3) is a 16-channel bus, (3 + 1) squared; the host may still choose the 9-channel
// layout that isBusesLayoutSupported accepts.
ControlPlugin::ControlPlugin()
    : InstanceRelease(instancePointer),
      PluginProcessor(BusesProperties()
                          .withInput("Input", juce::AudioChannelSet::ambisonic(3), true)
                          .withOutput("Output", juce::AudioChannelSet::ambisonic(3), true)),
      focusAzimuth(makeAudioParameter(makeAngleParameterInfo("Focus Azimuth", false))),
      focusElevation(makeAudioParameter(makeElevationParameterInfo("Focus Elevation", false))),
      focusSize(makeAudioParameter(
          general("Focus Size", juce::String::fromUTF8("\xc2\xb0"), 40, 120, 90, 1, false))),
      mixFocus(makeToggleAudioParameter(makeToggleParameterInfo("MIX FOCUS", false, false))),
      followHead(makeToggleAudioParameter(makeToggleParameterInfo("Follow Head", false, true))),
      sendTimecode(makeToggleAudioParameter(makeToggleParameterInfo("Send Timecode", false, true))),
      rpyFromVideo(makeToggleAudioParameter(makeToggleParameterInfo("GET FROM VIDEO", false, true))),
      decodeBinaural(makeToggleAudioParameter(makeToggleParameterInfo("Decode Binaural", false, true)))
{
    // The transport source and its advertisement as the clock service. A source that cannot listen at
    // all throws, and the factory makes a placeholder instead.
    transportSource = std::make_unique<OscSource>("/qln/transport", kTransportPort, nullptr);
    // The source has to exist first, because the advertisement carries the port it reports. DNS-SD
    // takes the port in network byte order, hence htons: port 6100 is 0x17D4 and is stored as the
    // bytes 17 D4. The null name advertises under the machine's name.
    clockServiceRef = Zeroconf::registerService(0, 0, nullptr, "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                                htons(transportSource->getPort()), 0, nullptr, nullptr);

    // This client has no data callback and serves to ask for the UI server's port below. The one
    // with the callback replaces it at the end, so onCoreUpdated does not run on a partly built
    // object.
    shellClient = std::make_unique<PluginShellClient>(PluginShell::get(), nullptr);

    // The order has to match HostParameter, which indexes hostParameters elsewhere: swapping the
    // length and width rows would make updateRoom build the room with the two exchanged.
    const ParameterInfo hostInfos[NumHostParameters] = {
        general("Room Height", " m", 1, 80, 12, 1, true),
        general("Room Length", " m", 1, 80, 20, 1, true),
        general("Room Width", " m", 1, 80, 18, 1, true),
        makeDecibelParameterInfo("Room Amp", -96, 6, 0, true),
        general("Room HF", "", 0, 1, 0.8, 2, true),
        makeAngleParameterInfo("Listener Roll", true),
        makeAngleParameterInfo("Listener Pitch", true),
        makeAngleParameterInfo("Listener Yaw", true),
        makeDecibelParameterInfo("Focus Level", -24, 0, 0, false),
    };
    hostParameters.reserve(NumHostParameters);
    for (const ParameterInfo& info : hostInfos)
    {
        AudioParameter* parameter = makeAudioParameter(info);
        hostParameters.push_back(parameter);
        // JUCE's processor takes ownership here, so hostParameters holds plain pointers. The focus
        // and toggle parameters are not added to it; their unique_ptr members own them, and the
        // state functions save them under keys of their own.
        addParameter(parameter);
    }

    // The web editor's binding: host parameters on properties 5-13, the processor's own after them. The
    // link starts once the table is complete, so that no value from the server meets a half-built one.
    uiBinding = std::make_unique<UiPropertyBridge>(hostParameters, UI::kController, kUiPropertyCount);
    uiBinding->bind(decodeBinaural.get(), 20);
    uiBinding->bind(focusAzimuth.get(), 17);
    uiBinding->bind(focusElevation.get(), 18);
    uiBinding->bind(focusSize.get(), 14);
    uiBinding->bind(mixFocus.get(), 22);
    uiBinding->bind(followHead.get(), 16);
    uiBinding->bind(sendTimecode.get(), 19);
    uiBinding->bind(rpyFromVideo.get(), 23);
    // Both handlers run on the web editor's thread, so they write nothing but atomics.
    uiBinding->setHandler(21, [this](double frames) { frameOffset.store(frames); });
    uiBinding->setHandler(24, [this](double value) { setRendererOrderFromUi(value); });
    uiBinding->connect(static_cast<std::uint16_t>(shellClient->getUIServerPort()));

    startTimerHz(kTimerHz);
    // The UI counts from 0, so renderer order 2 goes out as 1.
    rendererOrder = 2;
    sendToUi(24, 1);
    // Registered after the order went out, so the values the server answers with carry it (registered
    // before, its answer would bring back the server's earlier order after this one).
    uiBinding->registerInstance();

    // From here on the shell's records reach the data handler; registering calls it at once when the
    // shell is configured.
    *shellClient = PluginShellClient(PluginShell::get(), [this](PluginShellClient::Data&& data)
                                     { onCoreUpdated(std::move(data)); });
}

ControlPlugin::~ControlPlugin()
{
    // The timer stops first because its callback uses the shell client and the transport source.
    // The binding follows because its handlers write to this object. The advertisement goes before
    // the source whose port it names.
    stopTimer();
    uiBinding.reset();
    uiSender = nullptr;
    shellClient.reset();
    clockServiceRef.reset();
    transportSource.reset();
    ambiAnalysis.reset();
    ambiTransformation.reset();
    ambiBinauralRenderer.reset();
    // The single-instance claim is released last, by the first base.
}

void ControlPlugin::onCoreUpdated(PluginShellClient::Data&& data)
{
    // Atomic and stored outside the lock, because processBlock reads it before taking the lock.
    // The engine objects keep their size here; until prepareToPlay runs again, preparedBufferSize
    // keeps longer blocks from reaching them.
    maxBufferSize.store(data.maxBufferSize);
    ProcessingLock::Reconfigure lock(processingLock);
    // The room is added before the physics is published, so updateRoom finds roomId already there.
    // Null physics is accepted, and blocks then pass unchanged.
    if (data.physics)
        data.physics->addRoom(roomId);
    physics = std::move(data.physics);
}

void ControlPlugin::prepareToPlay(double rate, int samplesPerBlock)
{
    // Comes before maxBufferSize is read, since configuring the shell can lead to onCoreUpdated
    // storing a new size.
    shellClient->initialise(static_cast<float>(rate), samplesPerBlock);

    const int inputs = getTotalNumInputChannels();
    const int outputs = getTotalNumOutputChannels();
    const int maxSize = maxBufferSize.load();
    // A larger shell buffer (another plug-in's larger block) also rebuilds the objects for it.
    if (inputs == lastInputChannels && outputs == lastOutputChannels &&
        static_cast<float>(rate) == sampleRate && maxSize == preparedBufferSize)
        return;
    lastInputChannels = inputs;
    lastOutputChannels = outputs;
    sampleRate = static_cast<float>(rate);

    // Second order needs 9 channels, (2 + 1) squared. From 9 to 15 inputs it is the highest order
    // available; from 16 on, third order is used.
    if (inputs < 9)
        return;
    bool second = true;
    bool third = false;
    AmbisonicsFormat format = AmbisonicsFormat::AmbixSecondOrder;
    if (inputs < 16)
    {
        // Without third-order channels a third-order choice cannot be kept, so the order drops to
        // 1 and the UI is told 0. With 16 channels the chosen order stays.
        rendererOrder = 1;
        sendToUi(24, 0);
    }
    else
    {
        third = true;
        format = AmbisonicsFormat::AmbixThirdOrder;
    }
    const int channels = format == AmbisonicsFormat::AmbixSecondOrder ? 9 : 16;

    // Built aside and swapped in under the lock; a factory error leaves the later objects unmade, and
    // blocks then pass unchanged.
    std::unique_ptr<AmbiBinauralRenderer> renderer;
    std::unique_ptr<AmbiTransformation> transformation;
    std::unique_ptr<QLN::AudioBuffer<float>> ambi, binaural;
    // While the shell has given no buffer size there is nothing to build for, and the null
    // pointers are what gets swapped in.
    if (maxSize > 0)
    {
        CoreError err = CoreError::NoError;
        renderer = CreateAmbiBinauralRendererUptr(err, sampleRate, maxSize, format);
        if (err == CoreError::NoError)
            transformation = CreateAmbiTransformationUPtr(err, format, format, sampleRate, maxSize);
        if (err == CoreError::NoError)
        {
            ambi = std::make_unique<QLN::AudioBuffer<float>>(maxSize, channels);
            binaural = std::make_unique<QLN::AudioBuffer<float>>(maxSize, 2);
        }
        else
        {
            renderer.reset();
            transformation.reset();
        }
    }
    {
        // Held for the moves and the focus setup but not for the construction above, which keeps
        // the time in which blocks go unprocessed short.
        ProcessingLock::Reconfigure lock(processingLock);
        ambiBinauralRenderer = std::move(renderer);
        ambiTransformation = std::move(transformation);
        ambiBuffer = std::move(ambi);
        binauralBuffer = std::move(binaural);
        hasSecondOrder = second;
        hasThirdOrder = third;
        ambisonicChannels = channels;
        // 0 marks objects that were not made. After a factory error maxSize is above 0, so the
        // early return at the top cannot match and the next prepareToPlay tries again.
        preparedBufferSize = ambiTransformation ? maxSize : 0;
        if (ambiTransformation)
            updateFocus();
    }
    if (!ambiTransformation)
        return;

    CoreError err = CoreError::NoError;
    // processBlock does not use the analysis, so it is replaced outside the lock. It is made for
    // the host's block size, not for the shell's maximum.
    ambiAnalysis = CreateAmbiAnalysisUPtr(err, static_cast<int>(sampleRate), samplesPerBlock, format,
                                          SpeakerConfiguration::Points42);
    if (ambiAnalysis == nullptr)
        return;
    // Continues at the count an earlier call reached, so preparing again neither grows rmsValues
    // nor sends the same positions twice.
    for (int index = numRmsPoints; index < ambiAnalysis->getNumPoints(); ++index)
    {
        rmsValues.push_back(0.0f);
        ++numRmsPoints;
        const Vector3 p = ambiAnalysis->getPointPosition(index);
        Aed aed;
        // Azimuth is 0 along +z and grows towards +x: (1, 0, 0) gives atan2(1, 0), which is 90
        // degrees. Elevation rises from the x-z plane towards +y, so (0, 1, 0) gives 90; atan2
        // copes with the zero horizontal length that a division would not.
        aed.azimuth = std::atan2(p.x, p.z) * 180.0f / static_cast<float>(M_PI);
        aed.elevation = std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z)) * 180.0f / static_cast<float>(M_PI);
        aed.distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        shellClient->setRMSPosition(index, aed);
    }
}

void ControlPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    // JUCE processes in place, so each early return in this method hands the input on as the
    // output.
    if (n > maxBufferSize.load())
        return;
    ProcessingLock::Process lock(processingLock);
    if (!lock.mayProcess())
        return;
    // Checked after taking the lock, because these pointers and sizes change under it. The channel
    // test also guarantees that channels 0 and 1 exist below, since ambisonicChannels is 9 or 16
    // once a transformation has been made.
    if (!ambiTransformation || !ambiBinauralRenderer || !physics || n > preparedBufferSize ||
        buffer.getNumChannels() < ambisonicChannels)
        return;

    // Room, rotation and focus are set before the physics update and the rendering, so they take
    // effect in this block. They stay current with decoding off too, when the ambisonic mix passes
    // unchanged.
    updateRoom();
    const QLQuat q = listenerQuat.load();
    // Negating w of a unit quaternion gives the inverse rotation: the sound field turns against
    // the head, so a yaw of 30 degrees turns it by -30 and sources stay put in the room.
    ambiTransformation->setRotation(QLQuat{q.x, q.y, q.z, -q.w}, true);
    updateFocus();
    physics->update();

    if (!decodeBinaural->getBoolValue())
        return;

    ambiBuffer->clear();
    const QLN::AudioBuffer<float> input(buffer.getArrayOfWritePointers(), ambisonicChannels, n);
    ambiTransformation->process(*ambiBuffer, input, n);
    // Read once, so that both tests see the same value even if the UI changes it meanwhile. Order
    // 2 on a 9-channel bus matches neither branch, and the renderer keeps the second-order format
    // it was made with.
    const int order = rendererOrder.load();
    if (hasSecondOrder && order == 1)
        ambiBinauralRenderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixSecondOrder);
    else if (hasThirdOrder && order == 2)
        ambiBinauralRenderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixThirdOrder);
    ambiBinauralRenderer->process(*ambiBuffer, *binauralBuffer, n);
    // The stereo result replaces channels 0 and 1. The others are silenced, or the ambisonic input
    // would still sound beside it: on a 16-channel bus, channels 2 to 15.
    buffer.copyFrom(0, 0, binauralBuffer->channels[0], n);
    buffer.copyFrom(1, 0, binauralBuffer->channels[1], n);
    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, n);
}

// Runs on the audio thread inside the processing lock and needs non-null physics, which
// processBlock has checked.
void ControlPlugin::updateRoom()
{
    const std::array<float, 5> values = {
        hostParameters[RoomHF]->getValue(),
        static_cast<float>(hostParameters[RoomAmp]->getDenormalisedValue()),
        static_cast<float>(hostParameters[RoomWidth]->getDenormalisedValue()),
        static_cast<float>(hostParameters[RoomHeight]->getDenormalisedValue()),
        static_cast<float>(hostParameters[RoomLength]->getDenormalisedValue())};
    // Handing the same room over again would change nothing: only a change (or new physics) goes through.
    if (physics.get() == roomPhysics && values == roomValues)
        return;
    RoomProperties properties;
    properties.brightness = values[0];
    // Decibels to linear gain: 0 dB gives 1, -20 dB gives 0.1.
    properties.reflectionScale = std::pow(10.0f, values[1] / 20.0f);
    properties.gainPositiveY = properties.gainNegativeY = properties.gainPositiveX = 1.0f;
    properties.gainPositiveZ = properties.gainNegativeX = properties.gainNegativeZ = 1.0f;
    properties.fadeDistance = 10.0f;
    physics->setRoomProperties(roomId, properties);
    // The dimensions go in as x width, y height and z length, so the defaults give (18, 12, 20).
    physics->setRoomGeometry(roomId, Vector3{0.0f, 0.0f, 0.0f}, Vector3{0.0f, 0.0f, 1.0f},
                             Vector3{0.0f, 1.0f, 0.0f}, Vector3{values[2], values[3], values[4]});
    roomPhysics = physics.get();
    roomValues = values;
    ++roomUpdates;
}

// Dereferences ambiTransformation, so callers must have checked it and hold the processing lock,
// as prepareToPlay and processBlock do.
void ControlPlugin::updateFocus()
{
    if (!mixFocus->getBoolValue())
    {
        // The zeros are sent rather than skipped, so that an earlier shape does not stay in force
        // after the focus is switched off.
        ambiTransformation->setFocusShape(0.0f, 0.0f, 0.0f, 0.0f, true);
        return;
    }
    if (followHead->getBoolValue())
    {
        // This overwrites the parameters themselves: after following is switched off both angles
        // stay at 0, and a saved session stores them so.
        focusAzimuth->setDenormalisedValue(0.0f, false);
        focusElevation->setDenormalisedValue(0.0f, false);
    }
    ambiTransformation->setFocusShape(static_cast<float>(focusAzimuth->getDenormalisedValue()),
                                      static_cast<float>(focusElevation->getDenormalisedValue()),
                                      static_cast<float>(hostParameters[FocusLevel]->getDenormalisedValue()),
                                      static_cast<float>(focusSize->getDenormalisedValue()), true);
}

bool ControlPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const int in = layout.getMainInputChannels();
    const int out = layout.getMainOutputChannels();
    // 9 and 16 are full second and third order. Equal counts are required because the result is
    // written back into the input's buffer.
    return in == out && (in == 9 || in == 16);
}

// Drop-frame timecode skips frame numbers, not frames, so 29.97 drop shares the rate of plain
// 29.97. An unknown rate counts as 25, the value frameRate starts with.
std::optional<float> ControlPlugin::framesPerSecond(juce::AudioPlayHead::FrameRateType type)
{
    using R = juce::AudioPlayHead;
    switch (type)
    {
    case R::fps23976:
        return 23.976f;
    case R::fps24:
        return 24.0f;
    case R::fps25:
        return 25.0f;
    case R::fpsUnknown:
        return 25.0f;
    case R::fps2997:
    case R::fps2997drop:
        return 29.97003f;
    case R::fps30:
    case R::fps30drop:
        return 30.0f;
    case R::fps60:
        return 60.0f;
    case R::fps60drop:
        return 59.94f;
    default:
        return std::nullopt;
    }
}

void ControlPlugin::timerCallback()
{
    publishTransport();
    followOrientation();
}

void ControlPlugin::publishTransport()
{
    auto* head = getPlayHead();
    // Without a known rate there is no time to publish (a rate of 0 would make receivers divide by it).
    if (head == nullptr || !sendTimecode->getBoolValue() || sampleRate <= 0.0f)
        return;
    const auto position = head->getPosition();
    if (!position)
        return;
    const auto type =
        position->getFrameRate() ? position->getFrameRate()->getType() : juce::AudioPlayHead::fpsUnknown;
    const float previousRate = frameRate;
    // An empty result keeps the previous rate. As frameRate starts at 25 and no case returns 0,
    // the division below is defined.
    if (const auto fps = framesPerSecond(type))
        frameRate = *fps;

    const float offsetSeconds = static_cast<float>(frameOffset.load()) / frameRate;
    // The offset moves the published position back: 50 frames at 25 fps are 2 s, or 96000 samples
    // at 48000 Hz. Near the start of the timeline the result can be negative, so it stays signed.
    // A missing host time counts as 0.
    const std::int64_t samples =
        position->getTimeInSamples().orFallback(0) - static_cast<std::int64_t>(offsetSeconds * sampleRate);
    const auto rate = static_cast<std::int32_t>(sampleRate);

    // The message carries a sample count and a sample rate, from which a receiver derives seconds:
    // 96000 and 48000 mean 2 s. With 24 bytes of padded address, 4 of type tags and 12 of
    // arguments it takes 40 bytes, well within the buffer.
    osc::OutboundPacketStream packet(transportBuffer.data(), transportBuffer.size());
    packet << osc::BeginMessage("/qln/transport/seconds") << static_cast<osc::int64>(samples)
           << static_cast<osc::int32>(rate) << osc::EndMessage;
    transportSource->send(packet);

    PluginShell::get()->setFrameOffset(offsetSeconds);
    PluginShell::get()->setPlaybackTime(Duration{samples, rate});
    // Sent on a change of rate, not on each tick. The offset goes along because its duration
    // depends on the rate: 12 frames are 0.5 s at 24 fps but 0.4 s at 30.
    if (frameRate != previousRate)
    {
        sendToUi(25, frameRate);
        sendToUi(21, frameOffset.load());
    }
}

// An OSC orientation source takes precedence and is not replaced here. Otherwise the toggle
// decides the direction: on, the shell's angles are copied into the parameters; off, the
// parameters drive the shell. With an OSC source and the toggle off nothing is copied, and
// listenerQuat keeps its last value.
void ControlPlugin::followOrientation()
{
    if (rpyFromVideo->getBoolValue())
    {
        if (shellClient->getOrientationSourceType() != PluginShell::Osc)
            shellClient->setOrientationSourceType(PluginShell::VideoView);
        hostParameters[ListenerYaw]->setDenormalisedValue(shellClient->getListenerYaw(), false);
        hostParameters[ListenerPitch]->setDenormalisedValue(shellClient->getListenerPitch(), false);
        hostParameters[ListenerRoll]->setDenormalisedValue(shellClient->getListenerRoll(), false);
        listenerQuat.store(shellClient->getListenerQuat());
    }
    else if (shellClient->getOrientationSourceType() != PluginShell::Osc)
    {
        shellClient->setOrientationSourceType(PluginShell::ControlPlugin);
    }

    // Asked afresh because the branch above may just have changed the source, so that the
    // parameters take over in the same tick.
    if (shellClient->getOrientationSourceType() == PluginShell::ControlPlugin)
    {
        const auto degrees = [this](int index) {
            return static_cast<float>(
                hostParameters[static_cast<std::size_t>(index)]->getDenormalisedValue());
        };
        // Pitch and roll change sign on the way into the quaternion and yaw does not: a pitch of
        // 90 degrees is passed as about -1.571 radians. The same quaternion goes to the audio
        // thread and to the shell, which keeps the two in agreement.
        const QLQuat q = QLQuat::fromEuler(-degrees(ListenerPitch) * kDegreesToRadians,
                                           degrees(ListenerYaw) * kDegreesToRadians,
                                           -degrees(ListenerRoll) * kDegreesToRadians);
        listenerQuat.store(q);
        shellClient->setListenerQuat(q);
    }
}

void ControlPlugin::sendToUi(int propertyId, double value)
{
    // The binding is null before the constructor makes it and once the destructor has reset it.
    if (uiBinding)
        uiBinding->sendToUi(propertyId, value);
    if (uiSender)
        uiSender(propertyId, value);
}

void ControlPlugin::setRendererOrderFromUi(double value)
{
    // Compared exactly, so 0.5 changes nothing. The value is not sent back to the UI it came from.
    if (value == 0.0)
        rendererOrder = 1;
    else if (value == 1.0)
        rendererOrder = 2;
}

// "Room Height" becomes "RoomHeight", as an XML attribute name may not contain spaces. The key
// depends on the display name, so renaming a parameter makes saved sessions lose its value.
juce::String ControlPlugin::stateKey(const AudioParameter& parameter) const
{
    return parameter.getName(1024).removeCharacters(" ");
}

namespace
{

struct ToggleKey
{
    const char* key;
    std::unique_ptr<ToggleAudioParameter> ControlPlugin::*parameter;
};

// Both tables are shared by saving and loading. The strings are the attribute names in saved
// sessions, exactly as spelled; after a change to one, older sessions no longer restore that
// value.
const ToggleKey toggleKeys[] = {
    {"FocusEnabled", &ControlPlugin::mixFocus},     {"FocusFollow", &ControlPlugin::followHead},
    {"RpyFromVideo", &ControlPlugin::rpyFromVideo}, {"DecodeBinaurl", &ControlPlugin::decodeBinaural},
    {"SendTimecode", &ControlPlugin::sendTimecode},
};

struct FocusKey
{
    const char* key;
    std::unique_ptr<AudioParameter> ControlPlugin::*parameter;
};

const FocusKey focusKeys[] = {
    {"FocusAzimuth", &ControlPlugin::focusAzimuth},
    {"FocusElevation", &ControlPlugin::focusElevation},
    {"FocusSize", &ControlPlugin::focusSize},
};

} // namespace

void ControlPlugin::getStateInformation(juce::MemoryBlock& destination)
{
    juce::XmlElement xml("QLN_Tessaura_CONTROL");
    // Parameters are stored as normalised values, so a later change to a parameter's range would
    // shift what an old session restores. The frame offset below is stored in plain frames.
    for (const AudioParameter* parameter : hostParameters)
        xml.setAttribute(stateKey(*parameter), static_cast<double>(parameter->getValue()));
    xml.setAttribute("RendererOrder", rendererOrder.load());
    for (const FocusKey& f : focusKeys)
        xml.setAttribute(f.key, static_cast<double>((this->*f.parameter)->getValue()));
    for (const ToggleKey& t : toggleKeys)
        xml.setAttribute(t.key, (this->*t.parameter)->getBoolValue() ? 1 : 0);
    xml.setAttribute("FrameOffset", frameOffset.load());
    copyXmlToBinary(xml, destination);
}

void ControlPlugin::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    // Data that is not this plug-in's XML leaves the current settings as they are.
    if (xml == nullptr || !xml->hasTagName("QLN_Tessaura_CONTROL"))
        return;
    // A host parameter missing from the session returns to its default, whereas a missing focus or
    // toggle value further down keeps its current setting.
    for (AudioParameter* parameter : hostParameters)
        parameter->setValueNotifyingHost(
            static_cast<float>(xml->getDoubleAttribute(stateKey(*parameter), parameter->getDefaultValue())));
    rendererOrder = xml->getIntAttribute("RendererOrder", hasThirdOrder ? 2 : 1);
    // Translates the order back to the UI's count from 0: 2 goes out as 1, anything else as 0.
    sendToUi(24, rendererOrder.load() == 2 ? 1 : 0);
    for (const FocusKey& f : focusKeys)
    {
        AudioParameter& parameter = *(this->*f.parameter);
        parameter.setValue(static_cast<float>(xml->getDoubleAttribute(f.key, parameter.getValue())));
    }
    for (const ToggleKey& t : toggleKeys)
    {
        ToggleAudioParameter& parameter = *(this->*t.parameter);
        parameter.setBoolValue(xml->getIntAttribute(t.key, parameter.getBoolValue() ? 1 : 0) != 0);
    }
    // The offset is kept here too, so that it survives a session without a connected web editor.
    const double offset = xml->getDoubleAttribute("FrameOffset", frameOffset.load());
    frameOffset = offset;
    // Brings an open web editor in line with the restored offset; the timer applies it on its next
    // tick.
    sendToUi(21, offset);
}

juce::AudioProcessorEditor* ControlPlugin::createEditor()
{
    // The caller takes ownership of the new editor, as JUCE expects.
    return new ControlEditor(*this, static_cast<int>(PluginShell::get()->getUIServerPort()),
                             getUiInstanceIndex());
}

} // namespace QLN::Audio
