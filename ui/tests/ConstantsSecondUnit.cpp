// A second source file with its own copies of the shared constants.
#include "ConstantsSecondUnit.h"

#include "ui/constants/FormatNames.h"
#include "ui/constants/Palette.h"
#include "ui/services/Ffmpeg.h"

namespace SecondUnit
{
const juce::Colour* headerHighlight()
{
    return &Palette::headerHighlight;
}

const std::array<juce::Colour, 7>* seriesColours()
{
    return &Palette::seriesColours;
}

const juce::String* degree()
{
    return &degreeSign;
}

const std::vector<std::pair<int, juce::String>>* formatNames()
{
    return &SpatialFormatNames;
}

const juce::String* ffmpegCancelled()
{
    return &Ffmpeg::resultCancelled;
}
} // namespace SecondUnit
