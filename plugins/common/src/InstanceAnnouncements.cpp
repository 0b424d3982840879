/*
 * Tracks which instance indices are live and passes each added or removed state to the registered
 * sinks. One mutex guards the list of live indices, the sinks and the id counter, and it stays
 * held while sinks run. A sink must therefore not call back into these functions, as the mutex is
 * not recursive.
 */
#include "plugincommon/InstanceAnnouncements.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace QLN::InstanceAnnouncements
{
namespace
{
struct Registry
{
    std::mutex mutex;
    std::vector<std::pair<int, Sink>> sinks;
    std::vector<std::uint16_t> live;
    int nextId = 1;
};

Registry& registry()
{
    static Registry r;
    return r;
}
} // namespace

int addSink(Sink sink)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // Replays the live instances before the sink is stored, under one lock, so a concurrent post
    // is either in this replay or delivered afterwards, not both.
    for (const auto index : r.live)
        sink({SpatialiserState::added, index});
    const int id = r.nextId++;
    r.sinks.emplace_back(id, std::move(sink));
    return id;
}

void removeSink(int id)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks.erase(
        std::remove_if(r.sinks.begin(), r.sinks.end(), [id](const auto& s) { return s.first == id; }),
        r.sinks.end());
}

void post(SpatialiserState state)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = std::find(r.live.begin(), r.live.end(), state.index);
    // A repeated add or an unknown removal leaves the list unchanged, yet the sinks still receive
    // it.
    if (state.kind == SpatialiserState::added && found == r.live.end())
        r.live.push_back(state.index);
    else if (state.kind == SpatialiserState::removed && found != r.live.end())
        r.live.erase(found);
    for (auto& [id, sink] : r.sinks)
        sink(state);
}

std::vector<std::uint16_t> liveInstances()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.live;
}
} // namespace QLN::InstanceAnnouncements
