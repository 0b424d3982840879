#pragma once

#include <cstdlib>
#include <string>

#include <juce_core/juce_core.h>

// Sets an environment variable for the life of the object, then restores or removes it.
class ScopedEnv
{
  public:
    ScopedEnv(const char* n, const juce::String& value) : name(n)
    {
        if (const char* old = std::getenv(n))
        {
            previous = old;
            hadValue = true;
        }
        ::setenv(n, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};
