#pragma once

// What every application and plug-in editor of the suite installs once per process: the look-and-feel,
// the crash handler and the offer to deal with the crash log of an earlier run.

// Each application's main component holds a juce::SharedResourcePointer<AppHooks>; the first one installs
// the hooks.
class AppHooks
{
  public:
    AppHooks();
};

// Makes a new QLN::LookAndFeel the default, installs the crash handler and checks for a crash log.
void installAppHooks();
// Opens a crash dialog when a crash log exists.
void checkForCrashLog();
