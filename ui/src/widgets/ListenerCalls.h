#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// Calls `call` for every listener, from the last registered to the first. A listener may remove listeners
// or delete `owner`; the loop stops as soon as `owner` is gone.
template <typename ListenerType, typename Call>
void callListenersLastFirst(juce::Component* owner, juce::Array<ListenerType*>& listeners, Call&& call)
{
    juce::Component::BailOutChecker checker(owner);
    for (int i = listeners.size(); --i >= 0;)
    {
        call(listeners.getUnchecked(i));
        if (checker.shouldBailOut())
            return;
        i = juce::jmin(i, listeners.size());
    }
}
} // namespace QLN
