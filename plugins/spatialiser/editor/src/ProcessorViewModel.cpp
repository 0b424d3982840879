/*
 * Gives the editor's panels one narrow access point to the processor: parameters and spatialisers
 * by index, the processor's own atomics for shared UI state, and the listener's orientation read
 * from the plugin shell. It keeps no copy of the processor's state, so the processor must outlive
 * it.
 */
#include "editor/ProcessorViewModel.h"

#include "pluginshell/PluginShell.h"
#include "pluginshell/PluginShellClient.h"
#include "spatialiser/QLNSpatialiser.h"

namespace QLN
{
ProcessorViewModel::ProcessorViewModel(Audio::QLNSpatialiser& processor_)
    : processor(processor_),
      shellClient(std::make_unique<PluginShellClient>(PluginShell::get(), [](PluginShellClient::Data&&) {}))
{
}

ProcessorViewModel::~ProcessorViewModel() = default;

// An index outside the current sources gives null instead of reaching past the last source.
AudioParameter* ProcessorViewModel::getSourceParameter(int source, int position)
{
    if (source < 0 || source >= processor.getNumSources())
        return nullptr;
    return processor.getSource(source)->getParameter(position);
}

// The order 0 roll, 1 pitch, 2 yaw, 3 envelopment matches the arguments of
// SourceView::bindAmbisonicInput.
AudioParameter* ProcessorViewModel::getAmbisonicParameter(int which)
{
    switch (which)
    {
    case 0:
        return processor.ambiRotationRoll;
    case 1:
        return processor.ambiRotationPitch;
    case 2:
        return processor.ambiRotationYaw;
    case 3:
        return processor.ambiEnvelopment;
    default:
        return nullptr;
    }
}

int ProcessorViewModel::getInputType() const
{
    return processor.getInputType();
}

// Returns the atomic itself, not a copy, so a tab change written through it reaches the processor
// directly.
std::atomic<int>& ProcessorViewModel::selectedSource()
{
    return processor.selectedSource;
}

std::atomic<bool>& ProcessorViewModel::panner2dGridVisible()
{
    return processor.panner2dGridVisible;
}

std::atomic<bool>& ProcessorViewModel::equirectGridVisible()
{
    return processor.equirectGridVisible;
}

float ProcessorViewModel::getMapSize() const
{
    return processor.mapSize.load();
}

void ProcessorViewModel::setMapSize(float metres)
{
    processor.mapSize = metres;
}

int ProcessorViewModel::getPanner3dRotationDeg() const
{
    return processor.panner3dRotationDeg.load();
}

Spatialiser* ProcessorViewModel::getSpatialiser(int source)
{
    if (source < 0 || source >= processor.getNumSources())
        return nullptr;
    return processor.getSource(source)->getSpatialiser();
}

void ProcessorViewModel::getListenerYawPitch(float& yawDegrees, float& pitchDegrees)
{
    yawDegrees = shellClient->getListenerYaw();
    pitchDegrees = shellClient->getListenerPitch();
}
} // namespace QLN
