#include "pluginshell/PluginShell.h"

#include "HeadlockDataImpl.h"
#include "OscOrientationListener.h"
#include "ShellTesting.h"
#include "platform/Clock.h"
#include "platform/ConsoleOutput.h"
#include "pluginshell/ShellClientReceiver.h"
#include "pluginshell/UIServer.h"
#include "renderer/AudioListener.h"
#include "renderer/Physics.h"
#include "renderer/SharedData.h"

#include <osc/OscReceivedElements.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace QLN
{

namespace
{

std::atomic<int> g_constructions{0};

// What the OSC orientation input may print: no sender decides how much is logged.
Platform::SharedLineBudget g_oscParseErrorLines;

PluginShell* constructionMarker() noexcept
{
    return reinterpret_cast<PluginShell*>(static_cast<std::uintptr_t>(0xDEADBEEFu));
}

bool isFinite(float v) noexcept
{
    return std::isfinite(v);
}

// One Euler angle of the orientation (x pitch, y yaw, z roll), in degrees.
float eulerDegrees(const Snapshot<QLQuat>& quat, float Vector3::*axis) noexcept
{
    return QLQuat::toEuler(quat.load()).*axis / kDegreesToRadians;
}

// Replaces one Euler angle of the orientation and keeps the other two.
void setEulerDegrees(Snapshot<QLQuat>& quat, float Vector3::*axis, float degrees) noexcept
{
    Vector3 euler = QLQuat::toEuler(quat.load());
    euler.*axis = degrees * kDegreesToRadians;
    quat.store(QLQuat::fromEuler(euler.x, euler.y, euler.z));
}

} // namespace

int detail::shellConstructionCount() noexcept
{
    return g_constructions.load();
}

std::atomic<PluginShell*> PluginShell::s_instance{nullptr};

/** Runs when the library is unloaded (or the process ends): whatever a host left registered, the shell stops
    its threads and closes its sockets, so that no code of the unloaded library runs afterwards. A shell that
    no client uses any more goes as well; the engine objects of clients still registered are left alone. */
struct ShellUnloadGuard
{
    ~ShellUnloadGuard()
    {
        PluginShell* shell = PluginShell::s_instance.load();
        if (shell == nullptr || shell == constructionMarker())
            return;
        try
        {
            {
                std::lock_guard<std::recursive_mutex> lock(shell->mutex);
                {
                    std::lock_guard<std::mutex> serverLock(shell->uiServerMutex);
                    shell->uiServer.reset();
                }
                shell->oscListener.reset();
                if (!shell->clients.empty())
                    return;
            }
            PluginShell::s_instance.store(nullptr);
            delete shell;
        }
        catch (...)
        {
        }
    }
};

namespace
{
ShellUnloadGuard g_unloadGuard;
} // namespace

PluginShell::PluginShell()
{
    ++g_constructions;
}

PluginShell::~PluginShell() = default;

PluginShell* PluginShell::get()
{
    PluginShell* shell = nullptr;
    for (;;)
    {
        PluginShell* expected = nullptr;
        if (s_instance.compare_exchange_strong(expected, constructionMarker()))
        {
            PluginShell* built = nullptr;
            try
            {
                built = new PluginShell();
            }
            catch (...)
            {
                // Nothing is built: give the next caller its own try.
                s_instance.store(nullptr);
                return nullptr;
            }
            s_instance.exchange(built);
        }
        else
        {
            while (s_instance.load() == constructionMarker())
                std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
        shell = s_instance.load();
        if (shell != nullptr)
            break;
        // The winner failed to build the shell: try again.
    }
    return shell;
}

int PluginShell::startUIServer()
{
    // A server only while a plug-in uses the shell: the last client leaving stops it, and with it everything
    // the server runs (so that nothing of the library is left running when the host unloads it).
    std::lock_guard<std::recursive_mutex> clientsLock(mutex);
    if (clients.empty())
        return 0;
    std::lock_guard<std::mutex> lock(uiServerMutex);
    if (!uiServer)
    {
        try
        {
            uiServer = std::make_unique<UI::Server>(
                [this](std::uint16_t port, UI::Status status)
                {
                    if (status == UI::Status::Running)
                        uiServerPort.store(port);
                });
        }
        catch (...)
        {
            // No server object at all (resources exhausted): the next get() tries again.
        }
    }
    return 0;
}

void PluginShell::registerReceiver(ShellClientReceiver* client)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (client == nullptr || std::find(clients.begin(), clients.end(), client) != clients.end())
        return;
    clients.push_back(client);
    startUIServer();
    if (sharedData)
        client->receive(sharedData, physics, headlockData, sampleRate.load(), maxBufferSize.load());
}

void PluginShell::unregisterReceiver(ShellClientReceiver* client)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = std::find(clients.begin(), clients.end(), client);
    if (found == clients.end())
        return;
    clients.erase(found);
    if (clients.empty())
        reset();
}

void PluginShell::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    physics.reset();
    audioListener.reset();
    sharedData.reset();
    headlockData.reset();
    {
        std::lock_guard<std::mutex> serverLock(uiServerMutex);
        uiServer.reset();
    }
    sampleRate.store(0.0f);
    maxBufferSize.store(0);
    oscListener.reset();
}

CoreError PluginShell::initialise(float rate, int bufferSize)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int newMax = bufferSize > HeadlockData::kMaxSamples ? bufferSize : HeadlockData::kMaxSamples;
    if (!(rate == sampleRate.load() && newMax == maxBufferSize.load()))
    {
        // All objects are built before any is replaced: a failing factory leaves the configuration as it
        // was, so the next call with the same arguments tries again instead of reporting success.
        CoreError err = CoreError::NoError;
        std::shared_ptr<SharedData> newSharedData =
            CreateSharedDataUPtr(err, rate, SharedData::HrtfType::None);
        if (err != CoreError::NoError)
            return err;
        std::shared_ptr<AudioListener> newListener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
        if (err != CoreError::NoError)
            return err;
        std::shared_ptr<Physics> newPhysics = CreatePhysicsUPtr(err, 1.0f);
        if (err != CoreError::NoError)
            return err;
        std::shared_ptr<HeadlockData> newHeadlock;
        try
        {
            newHeadlock = std::make_shared<HeadlockDataImpl>();
        }
        catch (...)
        {
            return CoreError::OutOfMemory;
        }
        sharedData = std::move(newSharedData);
        audioListener = std::move(newListener);
        physics = std::move(newPhysics);
        headlockData = std::move(newHeadlock);
        sampleRate.store(rate);
        maxBufferSize.store(newMax);
    }
    callClients(rate, newMax);
    return CoreError::NoError;
}

void PluginShell::callClients(float rate, int bufferSize)
{
    // A callback may register or unregister clients (the mutex is recursive): walk a copy and skip those
    // that left in the meantime.
    const std::vector<ShellClientReceiver*> snapshot = clients;
    for (ShellClientReceiver* client : snapshot)
    {
        if (std::find(clients.begin(), clients.end(), client) == clients.end())
            continue;
        client->receive(sharedData, physics, headlockData, rate, bufferSize);
    }
}

void PluginShell::setFrameOffset(float seconds)
{
    frameOffset.store(seconds);
}

float PluginShell::getFrameOffset()
{
    return frameOffset.load();
}

void PluginShell::setPlaybackTime(Duration time)
{
    playbackTime = time;
}

Duration PluginShell::getPlaybackTime() const
{
    return playbackTime;
}

float PluginShell::getListenerYaw()
{
    return eulerDegrees(listenerQuat, &Vector3::y);
}

float PluginShell::getListenerPitch()
{
    return eulerDegrees(listenerQuat, &Vector3::x);
}

float PluginShell::getListenerRoll()
{
    return eulerDegrees(listenerQuat, &Vector3::z);
}

void PluginShell::setListenerYaw(float degrees)
{
    setEulerDegrees(listenerQuat, &Vector3::y, degrees);
}

void PluginShell::setListenerPitch(float degrees)
{
    setEulerDegrees(listenerQuat, &Vector3::x, degrees);
}

void PluginShell::setListenerRoll(float degrees)
{
    setEulerDegrees(listenerQuat, &Vector3::z, degrees);
}

void PluginShell::setListenerQuat(QLQuat quat)
{
    listenerQuat.store(quat);
}

void PluginShell::subscribeOrientation(IpEndpointName endpoint)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto created = std::make_unique<OscOrientationListener>(
        endpoint, [this](const osc::ReceivedMessage& message) { processOscOrientation(message); });
    std::unique_ptr<OscOrientationListener> replaced = std::move(oscListener);
    oscListener = std::move(created);
    replaced.reset();
}

void PluginShell::unsubscribeOrientation()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    oscListener.reset();
}

void PluginShell::processOscOrientation(const osc::ReceivedMessage& message)
{
    if (orientationSourceType.load() != Osc)
        return;
    const char* address = message.AddressPattern();
    const bool quat = std::strcmp(address, "/qln/listener/unityquat") == 0;
    const bool roll = std::strcmp(address, "/qln/listener/r") == 0;
    const bool pitch = std::strcmp(address, "/qln/listener/p") == 0;
    const bool yaw = std::strcmp(address, "/qln/listener/y") == 0;
    if (!quat && !roll && !pitch && !yaw)
        return;
    try
    {
        if (quat)
        {
            if (message.ArgumentCount() != 4)
                return;
            QLQuat q;
            message.ArgumentStream() >> q.x >> q.y >> q.z >> q.w >> osc::EndMessage;
            // Values from the network that are not numbers, or all zero, would spread into every renderer;
            // a quaternion of another length stands for its rotation and is stored at unit length.
            const std::optional<QLQuat> unit = unitRotation(q);
            if (!unit)
                return;
            listenerQuat.store(*unit);
            return;
        }
        float degrees = 0.0f;
        message.ArgumentStream() >> degrees >> osc::EndMessage;
        if (!isFinite(degrees))
            return;
        if (roll)
            setListenerRoll(degrees);
        else if (pitch)
            setListenerPitch(degrees);
        else
            setListenerYaw(degrees);
    }
    catch (const osc::Exception& e)
    {
        // On the input's receive thread, which also renews the subscription: the host's standard output may
        // be a pipe that nobody reads.
        if (g_oscParseErrorLines.take(Platform::monotonicNanoseconds()))
            Platform::printWithoutBlocking(std::string("error while parsing message: ") + address + ": " +
                                           e.what() + "\n");
    }
}

} // namespace QLN
