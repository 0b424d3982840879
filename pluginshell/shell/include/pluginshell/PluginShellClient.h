#pragma once

#include "geometry/QLQuat.h"
#include "platform/Export.h"
#include "pluginshell/HeadlockData.h"
#include "pluginshell/PluginShell.h"
#include "pluginshell/ShellClientReceiver.h"
#include "renderer/CoreError.h"
#include "renderer/Physics.h"
#include "renderer/SharedData.h"

#include <cstdint>
#include <functional>
#include <memory>

class IpEndpointName;

namespace QLN
{

/** A plug-in component's handle on the process's shell. Constructing it registers it with the shell,
    destroying it unregisters it (the last unregistration resets the shell). The callback receives the
    shared engine objects at registration, when the shell is configured, and at every initialise() of any
    client, on the calling thread with the shell's mutex held. */
class OMBRA_EXPORT PluginShellClient : public ShellClientReceiver
{
  public:
    /** What the shell hands each client: its own share of the shared objects, the rate and the maximum
        buffer size (at least 4096). */
    struct Data
    {
        Data(std::shared_ptr<SharedData> sharedData_, std::shared_ptr<Physics> physics_,
             std::shared_ptr<HeadlockData> headlockData_, float sampleRate_, int maxBufferSize_)
            : sharedData(std::move(sharedData_)), physics(std::move(physics_)),
              headlockData(std::move(headlockData_)), sampleRate(sampleRate_), maxBufferSize(maxBufferSize_)
        {
        }

        std::shared_ptr<SharedData> sharedData;
        std::shared_ptr<Physics> physics;
        std::shared_ptr<HeadlockData> headlockData;
        float sampleRate;
        int maxBufferSize;
    };

    using Callback = std::function<void(Data&&)>;

    /** Registers with the shell, which may call the callback at once. An empty callback ignores every
        record. */
    PluginShellClient(PluginShell* shell, Callback callback);
    /** Copies the shell and the callback; the copy is not registered. */
    PluginShellClient(const PluginShellClient& other) : shell(other.shell), callback(other.callback) {}
    /** Copies the shell and the callback; the registration of neither client changes. */
    PluginShellClient& operator=(const PluginShellClient& other)
    {
        shell = other.shell;
        callback = other.callback;
        return *this;
    }
    ~PluginShellClient() override;

    /** Configures the shell's shared objects for the rate and block size and calls every client. */
    CoreError initialise(float sampleRate, int bufferSize);
    /** Calls the callback with the record. */
    void coreUpdated(Data&& data);

    /** Degrees. */
    float getListenerYaw();
    float getListenerPitch();
    float getListenerRoll();
    void setListenerYaw(float degrees);
    void setListenerPitch(float degrees);
    QLQuat getListenerQuat();
    void setListenerQuat(QLQuat quat);

    /** Takes the orientation from the OSC source at host:port from now on. */
    void setListenToOsc(const char* host, std::uint16_t port);
    /** Leaving the OSC type deletes the OSC input; setting it creates none. */
    void setOrientationSourceType(PluginShell::OrientationSourceType type);
    PluginShell::OrientationSourceType getOrientationSourceType();
    void subscribeOrientation(IpEndpointName endpoint);
    void unsubscribeOrientation();

    /** 42. */
    int getSpatRMSArraySize();
    /** 0 for every index. */
    float getRMS(int index);
    /** Has no effect. */
    void setRMS(int index, float value);
    /** Loudness position index (0 to 41); a zero position outside that range. */
    Aed getRMSPos(int index);
    /** Replaces loudness position index (0 to 41); ignored outside that range. */
    void setRMSPosition(int index, Aed position);

    std::uint64_t getUIServerPort() { return shell->getUIServerPort(); }

  private:
    void receive(std::shared_ptr<SharedData> sharedData, std::shared_ptr<Physics> physics,
                 std::shared_ptr<HeadlockData> headlockData, float sampleRate, int maxBufferSize) override;

    PluginShell* shell;
    Callback callback;
};

} // namespace QLN
