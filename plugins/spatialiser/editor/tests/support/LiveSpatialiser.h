#pragma once

// The spatialiser plug-in's processor, live, as the views' tests and the gallery use it: built in this
// process (with the process's plug-in shell), prepared for 48 kHz and third-order output, and bound to
// the views through its view model.

#include <memory>

#include "editor/ProcessorViewModel.h"
#include "spatialiser/EditorFactory.h"
#include "spatialiser/QLNSpatialiser.h"
#include "ui/parameters/AudioParameter.h"

class LiveSpatialiser
{
  public:
    LiveSpatialiser();
    ~LiveSpatialiser();

    // prepareToPlay: the shell hands out its engine data and the processor builds its Spatialisers.
    void prepare();
    // Renders one silent block: every source's Spatialiser takes its parameters, as before each block.
    void render();

    QLN::AudioParameter* parameter(int source, int position)
    {
        return model.getSourceParameter(source, position);
    }
    void setValue(int source, int position, float value)
    {
        parameter(source, position)->setDenormalisedValue(value, false);
    }
    float value(int source, int position)
    {
        return (float)parameter(source, position)->getDenormalisedValue();
    }

    // With the plug-in's own editor, as the bundle makes it.
    QLN::Audio::QLNSpatialiser processor{&QLN::UI::createSpatialiserEditor};
    QLN::ProcessorViewModel model{processor};
};
