#pragma once

// A stand-in xdg-open first on PATH for one test: it records each call's arguments, one call per line
// with the arguments separated by "|", and opens nothing.

#include <cstdlib>
#include <string>

#include <juce_core/juce_core.h>

#include "testsupport/TempFolder.h"

class FakeXdgOpen
{
  public:
    FakeXdgOpen()
    {
        folder = makeTempFolder("fake-xdg-open");
        record = folder.getChildFile("calls.txt");
        const auto script = folder.getChildFile("xdg-open");
        script.replaceWithText("#!/bin/sh\n"
                               "line=\"\"\n"
                               "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                               "printf '%s\\n' \"$#$line\" >> '" +
                                   record.getFullPathName() + "'\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        if (const char* p = std::getenv("PATH"))
            oldPath = p;
        // Only the stand-in: the real xdg-open must never be reached from a test.
        ::setenv("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~FakeXdgOpen()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        folder.deleteRecursively();
    }

    // The calls so far, as "<argument count>|<argument>...", after waiting up to two seconds for `expected`.
    juce::StringArray calls(int expected) const
    {
        juce::StringArray lines;
        for (int i = 0; i < 200; ++i)
        {
            lines.clear();
            lines.addLines(record.loadFileAsString());
            lines.removeEmptyStrings();
            if (lines.size() >= expected)
                break;
            juce::Thread::sleep(10);
        }
        return lines;
    }

  private:
    juce::File folder, record;
    std::string oldPath;
};
