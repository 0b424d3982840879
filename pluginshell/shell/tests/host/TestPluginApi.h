#pragma once

// The C entry points of the test plug-ins that the test host resolves with dlsym.

#include <cstdint>

/** What a test client's callback saw last. */
struct TestRecord
{
    int calls;
    const void* sharedData;
    const void* physics;
    const void* headlockData;
    float sampleRate;
    int maxBufferSize;
};

extern "C"
{
    using TestGetShellFn = void* (*)();
    using TestCreateClientFn = int (*)();
    using TestDestroyClientFn = void (*)(int client);
    using TestInitialiseFn = int (*)(int client, float sampleRate, int bufferSize);
    using TestRecordFn = TestRecord (*)(int client);
    using TestSampleRateFn = float (*)();
    using TestMaxBufferSizeFn = int (*)();
    using TestUIServerPortFn = std::uint64_t (*)(int client);
    using TestSpatialiseFn = int (*)(int client);
}
