#include "ui/widgets/Footer.h"

#include "ui/constants/Palette.h"

namespace QLN
{
QLNFooter::QLNFooter(bool format) : showFormat(format)
{
    setInterceptsMouseClicks(false, false);
}

juce::String QLNFooter::versionText()
{
    return "v" + juce::String(OMBRA_VERSION_STRING);
}

void QLNFooter::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    if (showFormat)
    {
        g.setColour(Palette::secondaryText.withMultipliedAlpha(0.5f));
        g.drawText("ambiX", 0, h - 40, 70, h, juce::Justification::centredLeft, true);
    }
    g.setColour(Palette::cardHeaderGrey.withMultipliedBrightness(1.1f));
    g.drawText(versionText(), w - 70, h - 40, 70, h, juce::Justification::centredRight, true);
}
} // namespace QLN
