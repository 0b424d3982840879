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

/** A page of the plug-ins' local UI server handed to xdg-open, whose outcome is read without waiting.
   xdg-open runs as a grandchild that the system adopts (the process that asked is left no child to reap,
   whatever becomes of it, and may even be unloaded meanwhile); its exit status comes back through a pipe. */
class PageOpening
{
  public:
    enum class State
    {
        running, // xdg-open has not finished (a browser it started may keep it running)
        opened,  // it finished with status 0
        failed,  // it could not start, or finished with another status (no browser opened the page)
    };
    /** Starts xdg-open with the address as an argument of its own; only http://127.0.0.1 and
        http://localhost addresses are opened (anything else fails at once). */
    explicit PageOpening(const juce::String& address);
    ~PageOpening();
    /** The state now; never blocks. */
    State poll();
    /** xdg-open's exit status once failed (127: it could not be started, -1: nothing was started). */
    int exitStatus() const { return status; }

  private:
    int readEnd = -1;
    State state = State::failed;
    int status = -1;
    JUCE_DECLARE_NON_COPYABLE(PageOpening)
};
} // namespace QLN
