#pragma once

// Opening files, folders and web links with the user's default programs. Everything goes to xdg-open as
// one argument of its own; no shell ever sees a file name or a link.

#include <juce_core/juce_core.h>

namespace QLN
{
// Opens an existing file or folder with its default program. False when it does not exist or xdg-open
// could not be started.
bool openWithDefaultProgram(const juce::File& fileOrFolder);
// Shows the folder that holds the file in the file browser.
bool revealInFileBrowser(const juce::File& file);
// Opens a web link in the default browser. Only https: links are opened: links may come from the network.
bool openWebLink(const juce::URL& link);
// True for the links openWebLink accepts.
bool isOpenableWebLink(const juce::String& link);
} // namespace QLN
