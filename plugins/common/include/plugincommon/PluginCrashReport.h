#pragma once

// The crash report of a plug-in. The crash dialog's Send button runs it in place of the applications' report
// once the plug-in has installed it: the report names the plug-in's module, its version and the host (DAW)
// that loaded it, and its times are in milliseconds. The endpoint, the application id and the credentials
// are the suite's settings (SettingsKeys::crashReport...), read from the settings file named after the
// module; the credentials are posted in the request body and never logged. The crash log is deleted only
// once the service has accepted the report.

#include <juce_core/juce_core.h>

#include "ui/services/CrashReports.h"

namespace QLN::PluginCrashReport
{
// The fixed texts of the plug-ins.
const juce::String spatialiserModule("Ombra Spatialiser (ambiX)");
const juce::String stereoLoudnessModule("Ombra Stereo Loudness");

// What one report holds besides the crash log's text.
struct Event
{
    juce::int64 appId = 0;
    juce::String module;
    juce::String version;
    juce::String sourceRevision;
    juce::int64 timeMs = 0; // milliseconds since 1970-01-01 UTC, in the document and in its event
    juce::String sessionId;
    juce::String deviceId;
    juce::String daw;
};

// The report document (members in the service's order) as multi-line JSON.
juce::String buildReport(const Event& event, const juce::String& log);

// The event of a report sent now: a fresh session id, this machine's device id, the plug-in's version and
// the host's description ("Unknown" outside a recognised host).
Event currentEvent(juce::int64 appId, const juce::String& module);

// Posts the crash log as the module's report. True when the service answered 2xx, which also deletes the
// log; false without a log, without a usable endpoint, or on any other outcome (the log stays).
bool send(const CrashReport::Endpoint& endpoint, const juce::String& module);

// send() with the endpoint of the module's settings file.
void sendCrashReport(const juce::String& module);

// Makes the crash dialog send the module's report. Called by the plug-in's factory, before any editor
// installs the suite's hooks.
void install(const juce::String& module);
} // namespace QLN::PluginCrashReport
