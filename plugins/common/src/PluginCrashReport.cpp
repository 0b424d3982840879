#include "plugincommon/PluginCrashReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/services/ServiceAddress.h"
#include "ui/services/Settings.h"

namespace QLN::PluginCrashReport
{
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
    const auto log = getCrashLogFile();
    if (!log.existsAsFile())
        return false;
    if (!QLN::isAllowedServiceAddress(endpoint.host) || endpoint.apiKey.isEmpty() ||
        endpoint.clientToken.isEmpty())
    {
        juce::Logger::writeToLog("crash report not sent: no usable event-logging service in the settings");
        return false;
    }

    juce::String text;
    {
        juce::FileInputStream in(log);
        if (!in.openedOk())
            return false;
        text = in.readEntireStreamAsString();
    }
    const juce::String report = buildReport(currentEvent(endpoint.appId, module), text);
    // The document holds no credential: they are separate fields of the form.
    juce::Logger::writeToLog("sending crash dump");
    juce::Logger::writeToLog(report);

    const bool accepted = CrashReport::post(endpoint, report);
    if (accepted)
        discardCrashLog();
    return accepted;
}

void sendCrashReport(const juce::String& module)
{
    juce::PropertiesFile settings(makeSettingsOptions(module));
    send(CrashReport::readEndpoint(settings), module);
}

void install(const juce::String& module)
{
    setCrashReportRoutine([module] { sendCrashReport(module); });
}
} // namespace QLN::PluginCrashReport
