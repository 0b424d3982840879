#pragma once

// What the client tests record from a client's callbacks, from the loop thread, and wait for.

#include "plugincommon/Client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QLN::UI::ClientTest
{

struct Recorder
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> indices;
    std::vector<Message> messages;
    std::vector<std::string> texts;
    int closed = 0;

    Client::Callbacks callbacks()
    {
        Client::Callbacks c;
        c.onIndex = [this](std::uint16_t index) { add([&] { indices.push_back(index); }); };
        c.onMessage = [this](Message* m) { add([&] { messages.push_back(*m); }); };
        c.onString = [this](char* text) { add([&] { texts.emplace_back(text); }); };
        c.onClosed = [this] { add([&] { ++closed; }); };
        return c;
    }

    template <class Change> void add(Change change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    /** Waits up to 5 s until ready() holds; ready runs under the lock. */
    template <class Ready> bool waitFor(Ready ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), ready);
    }

    std::size_t messageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace QLN::UI::ClientTest
