#pragma once

// The "Input" chooser: what the spatialiser's input carries (a channel of a stereo pair, a speaker layout or
// ambisonics), with the items that the number of input channels allows.

#include <array>

#include "ui/widgets/ComboBox.h"

namespace QLN
{
namespace Audio
{
class QLNSpatialiser;
}

class InputCombo : public ComboBox
{
  public:
    struct Entry
    {
        int inputType;
        const char* name;
    };
    /** The items in their order; item id = position + 1. */
    static const std::array<Entry, 12> entries;

    InputCombo(int numInputChannels, Audio::QLNSpatialiser* processor);
    ~InputCombo() override;

    /** Selects the processor's input type without a notification. */
    void selectCurrentInputType();

    /** Which items (by position) a number of input channels enables; the ambisonic tests say that the main
        input carries first-, second- or third-order ambisonics by its layout. */
    static std::array<bool, 12> enabledItems(int numInputChannels, bool firstOrder, bool secondOrder,
                                             bool thirdOrder);

  private:
    void comboBoxChanged(juce::ComboBox* box) override;
    Audio::QLNSpatialiser* processor;
};
} // namespace QLN
