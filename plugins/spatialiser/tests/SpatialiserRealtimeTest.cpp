// What the spatialiser costs a host besides its audio: no allocation and no blocking lock inside
// processBlock, and nothing left behind when instances come and go.
//
// This test program replaces the allocation functions and the blocking mutex lock of the process (it is
// linked with its symbols exported, so the plug-in's calls land here). While a block is processed on the
// test's thread, every call made from the plug-in's or the shell's code is counted.

#include "SpatialiserHost.h"
#include "spatialiser/QLNSpatialiser.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace
{
thread_local bool watching = false;
constexpr int kMaxCalls = 256;
std::array<void*, kMaxCalls> callers{};
std::atomic<int> calls{0};

void note(void* caller)
{
    if (!watching)
        return;
    const int n = calls.fetch_add(1);
    if (n < kMaxCalls)
        callers[(size_t)n] = caller;
}
} // namespace

extern "C" void* malloc(size_t size)
{
    note(__builtin_return_address(0));
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    note(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    note(__builtin_return_address(0));
    return __libc_realloc(p, size);
}
extern "C" void free(void* p)
{
    __libc_free(p);
}
void* operator new(size_t size)
{
    note(__builtin_return_address(0));
    if (void* p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    note(__builtin_return_address(0));
    if (void* p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    __libc_free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock real = reinterpret_cast<Lock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    note(__builtin_return_address(0));
    return real(mutex);
}

namespace QLN::SpatialiserTest
{
namespace
{

const auto* tempFolder = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

// Where the counted calls came from, as library and offset (for addr2line).
std::vector<std::string> countedCalls()
{
    std::vector<std::string> found;
    const int n = std::min(calls.load(), kMaxCalls);
    for (int i = 0; i < n; ++i)
    {
        Dl_info info{};
        char text[64] = "?";
        if (::dladdr(callers[(size_t)i], &info) != 0 && info.dli_fname != nullptr)
            std::snprintf(text, sizeof(text), "+0x%zx",
                          (size_t)((char*)callers[(size_t)i] - (char*)info.dli_fbase));
        found.push_back(std::string(info.dli_fname ? info.dli_fname : "?") + text);
    }
    return found;
}

std::size_t entries(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

struct Layout
{
    int inputType;
    int ins;
    int outs;
};

// The processor itself, in this process, so that only its own processBlock is watched (JUCE's VST3 wrapper
// around it is not ours).
TEST(SpatialiserRealtime, ProcessBlockNeitherAllocatesNorWaitsForALock)
{
    // The counting itself sees an allocation and a blocking lock.
    {
        std::mutex mutex;
        calls = 0;
        watching = true;
        auto* vector = new std::vector<int>(10);
        mutex.lock();
        watching = false;
        mutex.unlock();
        delete vector;
        ASSERT_GE(calls.load(), 3);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNSpatialiser processor;
    for (const Layout& layout : {Layout{0, 16, 16}, Layout{8, 16, 16}, Layout{2, 9, 9}, Layout{11, 16, 16},
                                 Layout{3, 16, 16}, Layout{6, 16, 16}, Layout{11, 16, 9}})
    {
        SCOPED_TRACE(layout.inputType);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add(layoutFor(layout.ins));
        buses.outputBuses.add(layoutFor(layout.outs));
        ASSERT_TRUE(processor.setBusesLayout(buses));
        processor.prepareToPlay(48000.0, 512);
        ASSERT_TRUE(processor.isReady());
        processor.setInputType(layout.inputType);
        processor.getSource(0)->getParameter(SourceParameters::toggleRoom)->setValue(1.0f);
        juce::AudioBuffer<float> buffer(std::max(layout.ins, layout.outs), 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 40; ++block)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, 0.1f * (float)std::sin(0.01 * (block * 512 + i) + c));
            // Automation on the audio thread, as hosts apply it, goes to the UI server from here too.
            processor.getSource(0)->getParameter(SourceParameters::azimuth)->setValue((float)block / 40.0f);
            calls = 0;
            watching = true;
            processor.processBlock(buffer, midi);
            watching = false;
            const auto found = countedCalls();
            ASSERT_TRUE(found.empty()) << found.size() << " calls, the first from " << found.front();
        }
    }
}

// Instances come and go, as when a host scans or a session is opened and closed: after the first, nothing
// (thread, socket, UI server port) stays behind.
TEST(SpatialiserRealtime, FiftyInstancesComeAndGoWithoutLeavingThreadsOrSockets)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, juce::File(OMBRA_SPATIALISER_BUNDLE).getFullPathName());
    ASSERT_EQ(types.size(), 1);
    std::size_t threads = 0, files = 0;
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
            ASSERT_NE(instance, nullptr) << error;
            instance->prepareToPlay(48000.0, 512);
            juce::AudioBuffer<float> buffer(16, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 3; ++block)
                instance->processBlock(buffer, midi);
            instance->releaseResources();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        if (cycle == 0)
        {
            threads = entries("/proc/self/task");
            files = entries("/proc/self/fd");
        }
    }
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), files);
    // The last instance took the UI server with it: nothing listens on its address any more.
    EXPECT_FALSE(std::filesystem::exists(std::string(std::getenv("TMPDIR")) + "/ombra-" +
                                         std::to_string(::geteuid()) + "/ombra_serveraddress"));
}

} // namespace
} // namespace QLN::SpatialiserTest
