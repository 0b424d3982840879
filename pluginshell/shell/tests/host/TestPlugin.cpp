// A plug-in as the shell sees one: it links the shell library, creates clients and keeps what their
// callbacks receive. Built twice (plug-ins "a" and "b") and loaded by the test host with dlopen.

#include "TestPluginApi.h"

#include "platform/Export.h"
#include "pluginshell/PluginShellClient.h"
#include "renderer/Spatialiser.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace
{

// Exposes C entry points through which a host drives shell clients by integer id and reads back
// what their callbacks received. Creating a client stores an empty record, then the client; its
// callback fills the record, which testRecord copies out and testSpatialise builds a spatialiser
// from. Clients and records have separate mutexes; where both are held, the client mutex is taken
// first.
struct Kept
{
    TestRecord record{};
    std::shared_ptr<QLN::SharedData> sharedData;
};

std::mutex clientsMutex; // the client table; never taken inside a callback
std::map<int, std::unique_ptr<QLN::PluginShellClient>> clients;
// Guarded by clientsMutex and only incremented, so an id is not reused after its client is
// destroyed.
int nextClient = 0;

std::mutex recordsMutex; // what the callbacks saw; taken inside callbacks (nested in the shell's mutex)
std::map<int, Kept> records;

// The lock covers the lookup only: the returned pointer is valid until testDestroyClient runs for
// that id, so callers must not overlap the two.
QLN::PluginShellClient* clientFor(int id)
{
    std::lock_guard<std::mutex> lock(clientsMutex);
    auto found = clients.find(id);
    return found == clients.end() ? nullptr : found->second.get();
}

} // namespace

OMBRA_C_EXPORT void* testGetShell()
{
    return QLN::PluginShell::get();
}

OMBRA_C_EXPORT int testCreateClient()
{
    std::lock_guard<std::mutex> lock(clientsMutex);
    const int id = nextClient++;
    {
        // The inner scope frees recordsMutex before the client is built; std::mutex is not
        // recursive, so a callback run during construction on this thread would otherwise lock it
        // twice.
        std::lock_guard<std::mutex> recordLock(recordsMutex);
        records[id] = Kept{};
    }
    clients[id] =
        std::make_unique<QLN::PluginShellClient>(QLN::PluginShell::get(),
                                                 [id](QLN::PluginShellClient::Data&& data)
                                                 {
                                                     std::lock_guard<std::mutex> recordLock(recordsMutex);
                                                     Kept& kept = records[id];
                                                     ++kept.record.calls;
                                                     kept.record.sharedData = data.sharedData.get();
                                                     kept.record.physics = data.physics.get();
                                                     kept.record.headlockData = data.headlockData.get();
                                                     kept.record.sampleRate = data.sampleRate;
                                                     kept.record.maxBufferSize = data.maxBufferSize;
                                                     // The raw pointers in the record own nothing; this
                                                     // copy keeps the shared data alive for
                                                     // testSpatialise.
                                                     kept.sharedData = data.sharedData;
                                                 });
    return id;
}

OMBRA_C_EXPORT void testDestroyClient(int id)
{
    std::unique_ptr<QLN::PluginShellClient> client;
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        auto found = clients.find(id);
        if (found == clients.end())
            return;
        // Moving the client out lets its destructor run after clientsMutex is released.
        client = std::move(found->second);
        clients.erase(found);
    }
    client.reset();
    // The record goes last, because a callback arriving during the client's destruction would
    // recreate it through records[id].
    std::lock_guard<std::mutex> recordLock(recordsMutex);
    records.erase(id);
}

OMBRA_C_EXPORT int testInitialise(int id, float sampleRate, int bufferSize)
{
    QLN::PluginShellClient* client = clientFor(id);
    return client == nullptr ? -100 : static_cast<int>(client->initialise(sampleRate, bufferSize));
}

OMBRA_C_EXPORT TestRecord testRecord(int id)
{
    std::lock_guard<std::mutex> recordLock(recordsMutex);
    auto found = records.find(id);
    return found == records.end() ? TestRecord{} : found->second.record;
}

OMBRA_C_EXPORT float testSampleRate()
{
    return QLN::PluginShell::get()->getSampleRate();
}

OMBRA_C_EXPORT int testMaxBufferSize()
{
    return QLN::PluginShell::get()->getMaxBufferSize();
}

OMBRA_C_EXPORT std::uint64_t testUIServerPort(int id)
{
    QLN::PluginShellClient* client = clientFor(id);
    return client == nullptr ? 0 : client->getUIServerPort();
}

// Builds a spatialiser through the factory the shell exports, on the shared data the client received.
OMBRA_C_EXPORT int testSpatialise(int id)
{
    std::shared_ptr<QLN::SharedData> sharedData;
    TestRecord record{};
    {
        std::lock_guard<std::mutex> recordLock(recordsMutex);
        auto found = records.find(id);
        if (found == records.end())
            return -100;
        // This copy keeps the data alive even if the record is erased while the factory runs;
        // being declared before the spatialiser, it is also destroyed after it.
        sharedData = found->second.sharedData;
        record = found->second.record;
    }
    QLN::CoreError err = QLN::CoreError::UnknownError;
    auto spatialiser = QLN::CreateSpatialiserUPtr(
        err, record.sampleRate, record.maxBufferSize, sharedData.get(), QLN::PannerType::Stereo,
        QLN::PannerType::Stereo, QLN::AmbisonicsFormat::AmbixFirstOrder,
        QLN::AmbisonicsFormat::AmbixFirstOrder);
    // A null spatialiser with NoError becomes -100, so a failure is not returned as the success
    // code.
    return spatialiser ? static_cast<int>(err)
                       : (err == QLN::CoreError::NoError ? -100 : static_cast<int>(err));
}
