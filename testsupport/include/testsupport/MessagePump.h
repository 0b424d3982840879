#pragma once

#include <juce_events/juce_events.h>

namespace testsupport
{

/** Runs the message loop until the condition holds or about `milliseconds` have passed; whether it held. A
    click's or a thread's effect arrives when the loop delivers it, later on a busy machine. */
template <typename Condition> bool pumpUntil(Condition condition, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

} // namespace testsupport
