#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace QLN::EncoderApp
{

/** The question "Output File Exists" / "The existing file(s) will be overwritten." with OK and Cancel: true
    for OK. The window installs one that shows a native box; without one (the command line, which shows no
    dialogs) the answer is OK. */
using OverwriteQuestion = std::function<bool(const juce::File& existing)>;
void setOverwriteQuestion(OverwriteQuestion question);

/** When the file (or folder) exists and ask is true, asks the question; Cancel returns false and leaves it.
    When it exists and the answer was OK (or ask is false), deletes it (a folder recursively) and returns
    whether it is gone. When nothing exists, returns true. */
bool confirmOverwrite(const juce::File& file, bool ask);

/** Deletes a file or a folder (recursively) when it exists; true when nothing is left. */
bool deleteExisting(const juce::File& file);

} // namespace QLN::EncoderApp
