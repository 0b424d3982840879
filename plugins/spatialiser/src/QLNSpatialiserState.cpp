// The spatialiser's saved state: one XML element in JUCE's binary wrapping.

#include "spatialiser/QLNSpatialiser.h"

#include <cmath>

namespace QLN::Audio
{
namespace
{
juce::String attributeName(const QLN::AudioParameter& parameter)
{
    return parameter.getName(1024).removeCharacters(" ");
}
} // namespace

void QLNSpatialiser::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement element(stateTag);
    for (auto* parameter : allParameters)
        element.setAttribute(attributeName(*parameter), (double)parameter->getValue());
    element.setAttribute(mapSizeKey, (double)mapSize.load());
    element.setAttribute(inputTypeKey, inputType.load());
    element.setAttribute(equirectGridKey, equirectGridVisible.load() ? 1 : 0);
    element.setAttribute(panner2dGridKey, panner2dGridVisible.load() ? 1 : 0);
    element.setAttribute(panner3dVisibleKey, panner3dVisible.load() ? 1 : 0);
    element.setAttribute(panner3dRotationKey, panner3dRotationDeg.load());
    if (videoRenderer)
        videoRenderer->saveState(element);
    copyXmlToBinary(element, destData);
}

void QLNSpatialiser::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const std::unique_ptr<juce::XmlElement> element = getXmlFromBinary(data, sizeInBytes);
    if (element == nullptr || !element->hasTagName(stateTag.toString()))
        return;
    // Restored at once, on the host's thread: a host reads the parameters back right after handing over the
    // state (JUCE's VST3 wrapper does, to tell the host's controller), and a host that asks for the state or
    // renders next must find the restored values. Nothing restored here needs the message thread.
    restoreState(*element);
}

void QLNSpatialiser::restoreState(const juce::XmlElement& element)
{
    // Values from a file: a value that is not a number is skipped, the others are kept inside 0..1.
    for (auto* parameter : allParameters)
    {
        const double value =
            element.getDoubleAttribute(attributeName(*parameter), parameter->getDefaultValue());
        if (std::isfinite(value))
            parameter->setValue((float)juce::jlimit(0.0, 1.0, value));
    }

    const double map = element.getDoubleAttribute(mapSizeKey, mapSize.load());
    if (std::isfinite(map))
        mapSize = (float)juce::jlimit(10.0, 100.0, map);

    const int type = element.getIntAttribute(inputTypeKey, inputType.load());
    if (type >= 0 && type < numInputTypes)
    {
        inputType = type;
        sendInputTypeToUi();
    }

    equirectGridVisible = element.getBoolAttribute(equirectGridKey, equirectGridVisible.load());
    panner2dGridVisible = element.getBoolAttribute(panner2dGridKey, panner2dGridVisible.load());
    panner3dVisible = element.getBoolAttribute(panner3dVisibleKey, panner3dVisible.load());
    panner3dRotationDeg = element.getIntAttribute(panner3dRotationKey, panner3dRotationDeg.load());

    if (element.hasAttribute(instanceNameKey.toString()))
        setInstanceName(element.getStringAttribute(instanceNameKey).toRawUTF8());
    if (uiClient)
        uiClient->sendString(getInstanceName().toRawUTF8());

    // The video and its window belong to the message thread.
    if (videoRenderer)
    {
        std::weak_ptr<std::atomic<bool>> alive = aliveToken;
        auto copy = std::make_shared<juce::XmlElement>(element);
        juce::MessageManager::callAsync(
            [this, alive, copy]
            {
                const auto token = alive.lock();
                if (token && token->load() && videoRenderer)
                    videoRenderer->restoreState(*copy);
            });
    }
}
} // namespace QLN::Audio
