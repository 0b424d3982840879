#pragma once

#include <juce_core/juce_core.h>

namespace QLN
{
// True for the addresses the suite sends requests to: https:, and plain http: on 127.0.0.1 only, where
// tests run their servers.
bool isAllowedServiceAddress(const juce::String& address);
} // namespace QLN
