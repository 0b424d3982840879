/*
 * Asks a GL context for a repaint on a timer paced to the refresh rate of the component's display.
 * The period is chosen in start, so a change of display counts only once start runs again.
 */
#include "video/DisplayRateRepainter.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

DisplayRateRepainter::DisplayRateRepainter(juce::OpenGLContext& context_) : context(context_) {}

DisplayRateRepainter::~DisplayRateRepainter()
{
    stopTimer();
}

void DisplayRateRepainter::start(const juce::Component& component)
{
    startTimer(framePeriodMs(&component));
}

void DisplayRateRepainter::stop()
{
    stopTimer();
}

int DisplayRateRepainter::framePeriodMs(const juce::Component* component)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    // A component that is not showing is on no display yet, so the primary one stands in; without
    // that either, the 60 Hz default applies.
    if (component != nullptr && component->isShowing())
        display = displays.getDisplayForRect(component->getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return framePeriodMs(display != nullptr ? display->verticalFrequencyHz : std::nullopt);
}

int DisplayRateRepainter::framePeriodMs(std::optional<double> refreshHz)
{
    // A virtual X server reports modes without a dot clock: 0 Hz, or no number at all.
    const double hz =
        refreshHz.has_value() && std::isfinite(*refreshHz) && *refreshHz >= 20.0 && *refreshHz <= 500.0
            ? *refreshHz
            : 60.0;
    // Rounding down keeps the timer no slower than the display: 60 Hz gives 16 ms, 144 Hz gives 6
    // ms.
    return std::max(1, (int)std::floor(1000.0 / hz));
}

void DisplayRateRepainter::timerCallback()
{
    context.triggerRepaint();
}

} // namespace QLN
