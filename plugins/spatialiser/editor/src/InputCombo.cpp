/*
 * Offers the input formats as a menu and links the choice to the processor's input type. A fixed
 * table gives the menu order; the constructor adds every entry and then disables those that do not
 * suit the channel count or the main input's ambisonic order. selectCurrentInputType() copies the
 * processor's type into the menu, and comboBoxChanged() carries a user's choice back.
 */
#include "editor/InputCombo.h"

#include "spatialiser/QLNSpatialiser.h"

namespace QLN
{
// Menu position and input type differ: the first-order ambiX entry is at position 4, has item id 5
// and stands for type 9. Always translate through this table.
const std::array<InputCombo::Entry, 12> InputCombo::entries{{{0, "Left"},
                                                             {1, "Right"},
                                                             {2, "Mixdown"},
                                                             {3, "B-format (1st Order FuMa)"},
                                                             {9, "B-format (1st Order ambiX)"},
                                                             {4, "Stereo"},
                                                             {5, "4.0"},
                                                             {6, "5.0"},
                                                             {7, "6.0"},
                                                             {8, "7.0"},
                                                             {10, "B-format (2nd Order ambiX)"},
                                                             {11, "B-format (3rd Order ambiX)"}}};

namespace
{
// Positions in the table.
enum
{
    // These must follow the order of the table above, because enabledItems() uses them as indexes
    // into its result.
    left,
    right,
    mixdown,
    fuma1,
    ambix1,
    stereo,
    quad,
    five,
    six,
    seven,
    ambix2,
    ambix3
};
} // namespace

std::array<bool, 12> InputCombo::enabledItems(int n, bool firstOrder, bool secondOrder, bool thirdOrder)
{
    std::array<bool, 12> on{};
    auto enable = [&on](std::initializer_list<int> items)
    {
        for (int i : items)
            on[(size_t)i] = true;
    };
    // Zero channels are handled like one.
    if (n <= 1)
        enable({left});
    else if (n <= 3)
        enable({left, right, mixdown, stereo});
    else if (n == 4)
    {
        // With 4 channels, 8 to 15, or 16 and more, an input already known to be ambisonic of the
        // matching order keeps only B-format entries. Otherwise the speaker layouts are offered as
        // well.
        enable({fuma1, ambix1});
        if (!firstOrder)
            enable({left, right, mixdown, stereo, quad});
    }
    else if (n <= 7)
    {
        // Five channels stop at 5.0, six add 6.0, and seven add 7.0 on top.
        enable({left, right, mixdown, stereo, fuma1, ambix1, quad, five});
        if (n >= 6)
            enable({six});
        if (n == 7)
            enable({seven});
    }
    else if (n <= 15)
    {
        enable({fuma1, ambix1, ambix2});
        if (!secondOrder)
            enable({left, right, mixdown, stereo, quad, five, six, seven});
    }
    else
    {
        enable({fuma1, ambix1, ambix2, ambix3});
        if (!thirdOrder)
            enable({left, right, mixdown, stereo, quad, five, six, seven});
    }
    return on;
}

InputCombo::InputCombo(int numInputChannels, Audio::QLNSpatialiser* processor_) : processor(processor_)
{
    // Ids start at 1 because JUCE uses 0 for no selection.
    for (size_t p = 0; p < entries.size(); ++p)
        addItem(entries[p].name, (int)p + 1);
    getInternalCombo().addListener(this);
    const bool first = processor != nullptr && processor->mainInputIsFirstOrder();
    const bool second = processor != nullptr && processor->mainInputIsSecondOrder();
    const bool third = processor != nullptr && processor->mainInputIsThirdOrder();
    const auto on = enabledItems(numInputChannels, first, second, third);
    // A single channel has no left or right side, so its one enabled entry is renamed.
    if (numInputChannels <= 1)
        changeItemText(1, "Mono");
    for (size_t p = 0; p < entries.size(); ++p)
        setItemEnabled((int)p + 1, on[p]);
}

InputCombo::~InputCombo()
{
    getInternalCombo().removeListener(this);
}

void InputCombo::selectCurrentInputType()
{
    // The processor may be null; the menu then shows its entries but reads and writes nothing.
    if (processor == nullptr)
        return;
    const int type = processor->getInputType();
    // Selecting without a notification keeps this from writing the type back to the processor. If
    // no entry matches, the selection stays as it was.
    for (size_t p = 0; p < entries.size(); ++p)
        if (entries[p].inputType == type)
            setSelectedId((int)p + 1, juce::dontSendNotification);
}

void InputCombo::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &getInternalCombo() || processor == nullptr)
        return;
    // With nothing selected the id is 0, which would index before the start of the table.
    const int id = getSelectedId();
    if (id < 1 || id > (int)entries.size())
        return;
    processor->setInputType(entries[(size_t)id - 1].inputType);
}
} // namespace QLN
