/*
 * Supplies the program's entry point, which creates and runs the launcher application.
 */
#include "VideoLauncherApplication.h"

START_JUCE_APPLICATION(QLN::VideoLauncherApplication)
