#pragma once

#include "geometry/QLQuat.h"
#include "platform/Export.h"
#include "platform/Snapshot.h"
#include "pluginshell/Duration.h"
#include "renderer/CoreError.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IpEndpointName;
class OscOrientationListener;
namespace osc
{
class ReceivedMessage;
}

namespace QLN
{

class AudioListener;
class HeadlockData;
class Physics;
class PluginShellClient;
class SharedData;
class ShellClientReceiver;
namespace UI
{
class Server;
}

/** The one shell of a process, shared by every plug-in instance loaded into it. It owns the engine objects
    all instances share (shared data, physics, head-locked exchange, listener), the common sample rate and
    maximum buffer size, the listener orientation, the playback time and frame offset published by the
    control plug-in, the loudness positions, the OSC orientation input and the process's UI server.

    Plug-ins reach it through get() and a PluginShellClient, which registers with the shell and receives the
    shared objects whenever they are configured. The shell is never destroyed; when its last client leaves
    it releases the shared objects, the OSC input and the UI server, and the next use starts them again.
    The UI server runs only while at least one client is registered. */
class OMBRA_EXPORT PluginShell
{
  public:
    /** Where the listener orientation comes from; only Osc has behaviour inside the shell. */
    enum OrientationSourceType : int
    {
        VideoView = 0,     ///< set from the spatialiser's video view
        ControlPlugin = 1, ///< the control plug-in's own yaw, pitch and roll
        Osc = 2,           ///< OSC messages from the subscribed source
    };

    static constexpr int kNumRmsPositions = 42;

    /** The process's shell, created on first use. Starts nothing: the UI server comes with the first client.
     */
    static PluginShell* get();

    /** Adds a client (once), starts the UI server when none runs and, when the shell is configured, calls
        the client's callback at once. */
    void registerClient(PluginShellClient* client);
    /** Removes a client; when that leaves no client the shell resets. */
    void unregisterClient(PluginShellClient* client);
    /** Releases the shared objects, the UI server and the OSC input; rate and buffer size become 0. */
    void reset();

    void setFrameOffset(float seconds);
    float getFrameOffset();
    void setPlaybackTime(Duration time);
    Duration getPlaybackTime() const;

    /** Creates the UI server when there is none and a client is registered. Always 0; a server that failed
        reports it through its status. */
    int startUIServer();

    /** Applies one OSC orientation message while the orientation comes from OSC. */
    void processOscOrientation(const osc::ReceivedMessage& message);

    /** 0 before the first configuration and after a reset. */
    int getMaxBufferSize() const { return maxBufferSize.load(); }
    /** 0 before the first configuration and after a reset. */
    float getSampleRate() const { return sampleRate.load(); }
    /** The port of the last UI server that reported that it runs; 0 before any did. */
    std::uint16_t getUIServerPort() { return uiServerPort.load(); }

  private:
    friend class PluginShellClient;
    friend struct ShellUnloadGuard;

    PluginShell();
    ~PluginShell();
    PluginShell(const PluginShell&) = delete;
    PluginShell& operator=(const PluginShell&) = delete;

    CoreError initialise(float sampleRate, int bufferSize);

    /** The shell knows its clients only as receivers. */
    void registerReceiver(ShellClientReceiver* client);
    void unregisterReceiver(ShellClientReceiver* client);

    void setListenerYaw(float degrees);
    void setListenerPitch(float degrees);
    void setListenerRoll(float degrees);
    float getListenerYaw();
    float getListenerPitch();
    float getListenerRoll();
    QLQuat getListenerQuat() { return listenerQuat.load(); }
    void setListenerQuat(QLQuat quat);

    void subscribeOrientation(IpEndpointName endpoint);
    void unsubscribeOrientation();

    void callClients(float rate, int bufferSize);

    std::recursive_mutex mutex;
    std::shared_ptr<SharedData> sharedData;
    std::shared_ptr<Physics> physics;
    std::shared_ptr<HeadlockData> headlockData;
    std::shared_ptr<AudioListener> audioListener;
    std::atomic<float> sampleRate{0.0f};
    std::atomic<int> maxBufferSize{0};
    std::atomic<float> frameOffset{0.0f};
    Snapshot<QLQuat> listenerQuat{QLQuat{0.0f, 0.0f, 0.0f, 0.0f}}; // any thread writes, audio threads read
    std::unique_ptr<OscOrientationListener> oscListener;
    std::vector<ShellClientReceiver*> clients;
    std::atomic<int> orientationSourceType{VideoView};
    std::array<std::array<std::atomic<float>, 3>, kNumRmsPositions> rmsPositions{};
    Duration playbackTime{0, 1};
    std::mutex uiServerMutex; // guards uiServer: created by any get(), deleted by reset()
    std::unique_ptr<UI::Server> uiServer;
    std::atomic<std::uint16_t> uiServerPort{0};

    static std::atomic<PluginShell*> s_instance;
};

} // namespace QLN
