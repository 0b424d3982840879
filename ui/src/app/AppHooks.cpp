/*
 * Sets the default look-and-feel, installs the crash handler, then opens the crash dialog if a log
 * file is there.
 */
#include "ui/app/AppHooks.h"

#include "ui/look/LookAndFeel.h"
#include "ui/services/CrashReports.h"
#include "ui/widgets/CrashDialog.h"

AppHooks::AppHooks()
{
    installAppHooks();
}

void installAppHooks()
{
    juce::LookAndFeel::setDefaultLookAndFeel(new QLN::LookAndFeel());
    installCrashHandler();
    checkForCrashLog();
}

void checkForCrashLog()
{
    if (getCrashLogFile().existsAsFile())
        new QLN::CrashDialog();
}
