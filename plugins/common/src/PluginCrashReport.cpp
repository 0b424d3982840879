/*
 * Turns a crash log into a JSON event document and hands it to the shared crash-report sender.
 * Installing registers a routine that, when run, opens the module's settings, reads the endpoint
 * from them and sends. The document is built inside the callback given to the sender, which
 * supplies the log text.
 */
#include "plugincommon/PluginCrashReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/services/Settings.h"

namespace QLN::PluginCrashReport
{
// Nests three levels: the document holds a data array with a single event, and the event holds the
// extra object with system details and the stack trace. Version and time each appear twice, from
// the same Event fields, so the copies agree. The trace goes in both raw and normalised.
juce::String buildReport(const Event& e, const juce::String& log)
{
    juce::DynamicObject::Ptr extra(new juce::DynamicObject());
    extra->setProperty("os", juce::SystemStats::getOperatingSystemName());
    extra->setProperty("os_version", juce::SystemStats::getDeviceDescription());
    extra->setProperty("is_64_bit_os", juce::SystemStats::isOperatingSystem64Bit());
    extra->setProperty("version", e.version);
    extra->setProperty("git_hash", e.sourceRevision);
    extra->setProperty("daw", e.daw);
    extra->setProperty("stacktrace", log);
    extra->setProperty("stacktrace_normalized", normaliseStackTrace(log));

    juce::DynamicObject::Ptr event(new juce::DynamicObject());
    event->setProperty("name", "ombrasono_crash");
    event->setProperty("time", e.timeMs);
    event->setProperty("module", e.module);
    // The var shares ownership of the reference-counted object, so it outlives the local pointer.
    event->setProperty("extra", juce::var(extra.get()));

    juce::Array<juce::var> data;
    data.add(juce::var(event.get()));

    juce::DynamicObject::Ptr doc(new juce::DynamicObject());
    doc->setProperty("app_id", e.appId);
    doc->setProperty("app_ver", e.version);
    doc->setProperty("time", e.timeMs);
    doc->setProperty("session_id", e.sessionId);
    doc->setProperty("seq", 1);
    doc->setProperty("log_type", "client_event");
    doc->setProperty("device_id", e.deviceId);
    doc->setProperty("data", data);
    return juce::JSON::toString(juce::var(doc.get()), false, 20);
}

// Samples the clock and makes a new random session id on each call, so two reports from one
// process carry different session ids.
Event currentEvent(juce::int64 appId, const juce::String& module)
{
    Event e;
    e.appId = appId;
    e.module = module;
    e.version = OMBRA_VERSION_STRING;
    e.sourceRevision = CrashReport::sourceRevision();
    e.timeMs = juce::Time::currentTimeMillis();
    e.sessionId = juce::Uuid().toDashedString();
    e.deviceId = CrashReport::currentDeviceId();
    e.daw = juce::PluginHostType().getHostDescription();
    return e;
}

bool send(const CrashReport::Endpoint& endpoint, const juce::String& module)
{
    // The document holds no credential: they are separate fields of the form.
    return CrashReport::sendLog(endpoint, [&](const juce::String& text)
                                { return buildReport(currentEvent(endpoint.appId, module), text); });
}

void sendCrashReport(const juce::String& module)
{
    juce::PropertiesFile settings(makeSettingsOptions(module));
    send(CrashReport::readEndpoint(settings), module);
}

void install(const juce::String& module)
{
    // Captures the module by value because the routine runs after this call has returned.
    setCrashReportRoutine([module] { sendCrashReport(module); });
}
} // namespace QLN::PluginCrashReport
