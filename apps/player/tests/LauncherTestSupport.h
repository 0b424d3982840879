#pragma once

// What the launcher's tests share: the DNS-SD library they drive, the message loop, media files made with
// ffmpeg and with the suite's encoder.

#include "DnsSdBinding.h"

#include "network/osc/DnsSd.h"

#include "testsupport/MessagePump.h"
#include "testsupport/TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace LauncherTest
{

/** Loads the test DNS-SD library in place of the system's for the life of the object (make it before the
    components that browse, so that it outlives them). */
class FakeDnsSd
{
  public:
    FakeDnsSd()
    {
        EXPECT_TRUE(DnsSdBinding::load(OMBRA_PLAYER_FAKE_DNSSD));
        handle = ::dlopen(OMBRA_PLAYER_FAKE_DNSSD, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr);
    }
    ~FakeDnsSd()
    {
        // Both handles go, so that the next test gets a fresh library.
        DnsSdBinding::release();
        if (handle != nullptr)
            ::dlclose(handle);
    }

    void queueBrowseReply(std::uint32_t flags, std::uint32_t interfaceIndex, std::int32_t error,
                          const std::string& name, const std::string& type = "_osc._udp.",
                          const std::string& domain = "local.")
    {
        call<void (*)(std::uint32_t, std::uint32_t, std::int32_t, const char*, const char*, const char*)>(
            "fakeQueueBrowseReply")(flags, interfaceIndex, error, name.c_str(), type.c_str(), domain.c_str());
    }
    /** What the next resolves answer: nothing at all (answers false), or the reply given. */
    void setResolve(bool answers, std::int32_t error, const std::string& host, unsigned char portHigh,
                    unsigned char portLow, std::uint32_t interfaceIndex)
    {
        call<void (*)(int, std::int32_t, const char*, unsigned char, unsigned char, std::uint32_t)>(
            "fakeSetResolve")(answers ? 1 : 0, error, host.c_str(), portHigh, portLow, interfaceIndex);
    }
    /** The IPv4 address record (dotted form) a query for the host name answers with. */
    void setAddress(const std::string& host, const std::string& address)
    {
        unsigned char bytes[4] = {};
        ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), bytes), 1) << address;
        call<void (*)(const char*, std::uint16_t, const unsigned char*, std::uint16_t)>(
            "fakeSetAddressRecord")(host.c_str(), kDNSServiceType_A, bytes, 4);
    }
    int deallocations() { return call<int (*)()>("fakeDeallocations")(); }
    int browses() { return call<int (*)()>("fakeBrowses")(); }
    bool browsing() { return call<int (*)()>("fakeBrowsing")() != 0; }
    int resolves() { return call<int (*)()>("fakeResolves")(); }
    std::string lastBrowseType() { return call<const char* (*)()>("fakeLastBrowseType")(); }
    std::string lastResolveName() { return call<const char* (*)()>("fakeLastResolveName")(); }
    std::string lastResolveType() { return call<const char* (*)()>("fakeLastResolveType")(); }
    std::uint32_t lastResolveInterface() { return call<std::uint32_t (*)()>("fakeLastResolveInterface")(); }

  private:
    template <typename Function> Function call(const char* name)
    {
        auto f = reinterpret_cast<Function>(::dlsym(handle, name));
        if (f == nullptr)
            throw std::runtime_error(std::string("the test library has no ") + name);
        return f;
    }
    void* handle = nullptr;
};

using testsupport::pumpUntil;

inline void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** Runs ffmpeg quietly with the arguments; true when it succeeded. */
bool ffmpeg(const std::vector<std::string>& arguments);

/** A Matroska file made by the suite's encoder, with the focus settings given, from a short generated video
    and generated spatial audio. */
juce::File makeSuiteMatroska(const juce::File& folder, const juce::String& name, bool focusEnabled,
                             double focusSizeDeg, double offFocusLevelDb);

} // namespace LauncherTest
