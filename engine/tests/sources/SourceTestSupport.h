#pragma once

// Helpers shared by the tests of the engine's spatial sources: an offline engine with the library's
// own sources, an event recorder, and measurements of a binaural output taken from outside.

#include "AudioEngineImpl.h"
#include "EngineParts.h"
#include "EngineTestSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sourcetest
{

/** Offline settings with the library's sources: no device, no decoder thread unless asked. */
inline AudioEngineSettings settings(float rate, int block, int renderMode, int capacity = 4096)
{
    AudioEngineSettings s = enginetest::offlineSettings(rate, block, renderMode);
    s.numSpatDecoderQueues = 1;
    s.numAudioObjects = 0;
    s.numSpeakersVirtualizers = 0;
    s.queueCapacity = capacity;
    return s;
}

inline std::unique_ptr<QLN::AudioEngineImpl> makeEngine(const AudioEngineSettings& s)
{
    testing::internal::CaptureStderr();
    auto engine = std::make_unique<QLN::AudioEngineImpl>(s, QLN::defaultEngineParts());
    testing::internal::GetCapturedStderr();
    return engine;
}

/** Records the events a source posts (they arrive on the engine's event thread). */
struct EventLog
{
    static void record(int event, void* user)
    {
        auto* log = static_cast<EventLog*>(user);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.push_back(event);
        log->changed.notify_all();
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> out;
        out.swap(events);
        return out;
    }
    /** Waits up to timeoutMs for the event; true when it came. */
    bool waitFor(int event, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&]
                                { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
};

/** A reproducible white noise in [-0.5, 0.5). */
struct Noise
{
    std::uint32_t state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
};

/** Left and right of an interleaved stereo block. */
inline void split(const std::vector<float>& interleaved, std::vector<float>& left, std::vector<float>& right)
{
    left.resize(interleaved.size() / 2);
    right.resize(interleaved.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

inline double energy(const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += static_cast<double>(v) * v;
    return e;
}

/** Right-ear level over left-ear level in dB. */
inline double ildDb(const std::vector<float>& left, const std::vector<float>& right)
{
    return 10.0 * std::log10(energy(right) / energy(left));
}

/** Four one-pole low-pass passes at cutoffHz: the band where the ears' time difference is heard. */
inline std::vector<float> lowPassed(std::vector<float> x, float cutoffHz, float rate)
{
    const double a = std::exp(-2.0 * 3.14159265358979 * cutoffHz / rate);
    for (int pass = 0; pass < 4; ++pass)
    {
        double y = 0.0;
        for (float& v : x)
        {
            y = (1.0 - a) * v + a * y;
            v = static_cast<float>(y);
        }
    }
    return x;
}

/** The lag (samples) that maximises sum left[i] right[i - lag]: positive when the right ear leads. */
inline int itdSamples(const std::vector<float>& left, const std::vector<float>& right, int maxLag)
{
    int best = 0;
    double bestValue = -1e300;
    const int n = static_cast<int>(left.size());
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = maxLag; i < n - maxLag; ++i)
            sum += static_cast<double>(left[static_cast<std::size_t>(i)]) *
                   right[static_cast<std::size_t>(i - lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace sourcetest
