// A plug-in library's crash dialog pressing Send, in a process of its own: the test runs it where the
// trusted certificates are the test's own.
//   ombra_plugin_crash_helper <module>
// Installs the module's report, runs what the dialog's Send button runs and prints "log=1" when the crash
// log is still there afterwards, else "log=0".
#include <iostream>

#include "plugincommon/PluginCrashReport.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    QLN::PluginCrashReport::install(juce::String::fromUTF8(argv[1]));
    runCrashReportRoutine();
    std::cout << "log=" << (getCrashLogFile().existsAsFile() ? 1 : 0) << std::endl;
    return 0;
}
