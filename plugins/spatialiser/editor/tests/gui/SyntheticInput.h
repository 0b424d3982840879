#pragma once

// Mouse and key input synthesised through the X server (XTest), so that it reaches the views along the
// same road as a user's: the X event queue, JUCE's peer, the mouse sources and the global listeners.

#include <juce_gui_basics/juce_gui_basics.h>

namespace SyntheticInput
{
// Runs JUCE's message loop for `ms` milliseconds.
void pump(int ms = 30);
void moveTo(juce::Point<int> screen);
void press(int button = 1);
void release(int button = 1);
// Presses or releases Shift (the left one), Control or Alt (the left one).
void shift(bool down);
void control(bool down);
void alt(bool down);
// Types one key (an X keysym), with Shift held when `withShift`.
void typeKey(unsigned long keysym, bool withShift = false);
// Where the X server has the pointer now.
juce::Point<int> pointer();
// A drag with the left button from `from` to `to` in `steps` moves.
void drag(juce::Point<int> from, juce::Point<int> to, int steps = 10);
// True when the X server answers and has the XTest extension.
bool available();
} // namespace SyntheticInput
