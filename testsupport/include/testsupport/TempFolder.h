#pragma once

#include <unistd.h>

#include <juce_core/juce_core.h>

// A new, empty folder in the temporary folder whose name no parallel test process can also pick.
inline juce::File makeTempFolder(const juce::String& prefix)
{
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (;;)
    {
        const auto folder =
            base.getChildFile(prefix + "-" + juce::String(::getpid()) + "-" +
                              juce::String::toHexString(juce::Random::getSystemRandom().nextInt()));
        if (!folder.exists() && folder.createDirectory())
            return folder;
    }
}
