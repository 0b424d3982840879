#pragma once

// What the spatialiser's input carries; the values are stored in saved states.

namespace QLN
{
enum InputType : int
{
    inputLeft = 0,
    inputRight = 1,
    inputMixdown = 2,
    inputFirstOrderFuma = 3,
    inputStereo = 4,
    inputQuad = 5,
    inputFive = 6,
    inputSix = 7,
    inputSeven = 8,
    inputFirstOrderAmbix = 9,
    inputSecondOrderAmbix = 10,
    inputThirdOrderAmbix = 11,
};

constexpr int numInputTypes = 12;

// Display names in the order the input selector lists them (not the order of the values).
struct InputTypeName
{
    InputType type;
    const char* name;
};

constexpr InputTypeName inputTypeNames[numInputTypes] = {
    {inputLeft, "Left"},
    {inputRight, "Right"},
    {inputMixdown, "Mixdown"},
    {inputFirstOrderFuma, "B-format (1st Order FuMa)"},
    {inputFirstOrderAmbix, "B-format (1st Order ambiX)"},
    {inputStereo, "Stereo"},
    {inputQuad, "4.0"},
    {inputFive, "5.0"},
    {inputSix, "6.0"},
    {inputSeven, "7.0"},
    {inputSecondOrderAmbix, "B-format (2nd Order ambiX)"},
    {inputThirdOrderAmbix, "B-format (3rd Order ambiX)"},
};

constexpr bool isAmbisonicInput(int type)
{
    return type == inputFirstOrderFuma || type == inputFirstOrderAmbix || type == inputSecondOrderAmbix ||
           type == inputThirdOrderAmbix;
}
} // namespace QLN
