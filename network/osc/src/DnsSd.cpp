/*
 * Forwards each DNS-SD call to the function of the same name in a library opened at run time, so
 * the binary starts and runs where that library is absent. A static object opens the library and
 * publishes its handle through an atomic pointer; each C entry point hands its own cache slot to
 * one lookup template, which returns the cached address, asks dlsym for it, or gives null, and
 * null selects the fallback result. Loading and releasing can also be requested explicitly: both
 * take the same mutex, and a release empties the cache slots before it closes the library.
 */
#include "network/osc/DnsSd.h"

#include "DnsSdBinding.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace
{

struct Binding
{
    void* handle = nullptr;
};

Binding binding;
// Null until a load has finished and again after a release. Non-null does not mean a library is
// there: a failed open is published too, with a null handle, so lookUp tests both.
std::atomic<Binding*> bindingPointer{nullptr};
std::mutex loadMutex; // load and release; the entries never take it
// Counts dlsym calls, successful or not, and is not reset by a release.
std::atomic<int> lookups{0};

struct Entry
{
    const char* name;
    std::atomic<void*> function{nullptr};
};

Entry registerEntry{"DNSServiceRegister"};
Entry browseEntry{"DNSServiceBrowse"};
Entry resolveEntry{"DNSServiceResolve"};
Entry queryRecordEntry{"DNSServiceQueryRecord"};
Entry processResultEntry{"DNSServiceProcessResult"};
Entry deallocateEntry{"DNSServiceRefDeallocate"};
Entry sockFdEntry{"DNSServiceRefSockFD"};

// Cached addresses point into the open library, so none may outlive its handle. A new Entry has to
// be added to this list as well, or it would keep an address from a closed library.
void clearEntries()
{
    for (Entry* e : {&registerEntry, &browseEntry, &resolveEntry, &queryRecordEntry, &processResultEntry,
                     &deallocateEntry, &sockFdEntry})
        e->function.store(nullptr);
}

// The library's function for the entry, or null: without a library the cache is cleared, a missing entry
// is looked up again on the next call, a found one is kept.
template <typename Function> Function lookUp(Entry& entry)
{
    // Acquire pairs with the release store made after the handle is written, so a thread that sees
    // the pointer also sees the handle.
    Binding* b = bindingPointer.load(std::memory_order_acquire);
    if (b == nullptr || b->handle == nullptr)
    {
        entry.function.store(nullptr, std::memory_order_relaxed);
        return nullptr;
    }
    void* f = entry.function.load(std::memory_order_acquire);
    if (f == nullptr)
    {
        // Threads that meet an empty slot together may each look the name up; they store the same
        // address, and only the count differs. Called three times from one thread, a found entry
        // adds 1 to the count and a missing one adds 3.
        f = ::dlsym(b->handle, entry.name);
        lookups.fetch_add(1, std::memory_order_relaxed);
        entry.function.store(f, std::memory_order_release);
    }
    return reinterpret_cast<Function>(f);
}

// The folder of the binary (program or plug-in) this code was loaded from, with a trailing slash.
std::string ownFolder()
{
    // The address of this very function identifies the binary containing it, so a plug-in gets its
    // own folder and not that of its host program.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // "/opt/app/plugin.so" gives "/opt/app/"; a path without a slash gives an empty string, which
    // makes the caller skip the folder attempt.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* openLibrary(const std::string& path)
{
    // RTLD_NOW makes a library with unresolvable functions fail here with null, not in a later
    // call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded afterwards.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Loaded with the binary that holds the binding, released when it is unloaded or the program ends.
struct LoadAtStart
{
    LoadAtStart()
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        const std::string folder = ownFolder();
        // A copy beside the binary takes precedence; the bare name is tried only when that fails.
        void* handle = folder.empty() ? nullptr : openLibrary(folder + DnsSdBinding::kLibraryName);
        if (handle == nullptr)
            handle = openLibrary(DnsSdBinding::kLibraryName);
        binding.handle = handle;
        bindingPointer.store(&binding, std::memory_order_release);
    }
    ~LoadAtStart() { DnsSdBinding::release(); }
};

// Defined after the binding, the mutex and the entries, so it is destroyed before them and its
// release still finds them alive.
LoadAtStart loadAtStart;

} // namespace

namespace DnsSdBinding
{

bool load(const std::string& path)
{
    // Must come before the lock: release takes the same non-recursive mutex. The previous library
    // is gone even when the new one cannot be opened.
    release();
    std::lock_guard<std::mutex> lock(loadMutex);
    binding.handle = openLibrary(path);
    bindingPointer.store(&binding, std::memory_order_release);
    return binding.handle != nullptr;
}

void release()
{
    std::lock_guard<std::mutex> lock(loadMutex);
    bindingPointer.store(nullptr, std::memory_order_release);
    clearEntries();
    // A repeated release finds a null handle and closes nothing, so the static destructor may
    // follow an explicit release.
    if (binding.handle != nullptr)
    {
        ::dlclose(binding.handle);
        binding.handle = nullptr;
    }
}

int lookupCount()
{
    return lookups.load();
}

} // namespace DnsSdBinding

extern "C"
{

    DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                           std::uint32_t interfaceIndex, const char* name,
                                           const char* regtype, const char* domain, const char* host,
                                           std::uint16_t port, std::uint16_t txtLen, const void* txtRecord,
                                           DNSServiceRegisterReply callBack, void* context)
    {
        using Function = decltype(&DNSServiceRegister);
        // The type comes from this function's own declaration, so the header's signature must
        // match the library's exactly; dlsym checks nothing.
        if (auto f = lookUp<Function>(registerEntry))
            return f(sdRef, flags, interfaceIndex, name, regtype, domain, host, port, txtLen, txtRecord,
                     callBack, context);
        return kDNSServiceErr_ServiceNotRunning;
    }

    DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                         std::uint32_t interfaceIndex, const char* regtype,
                                         const char* domain, DNSServiceBrowseReply callBack, void* context)
    {
        using Function = decltype(&DNSServiceBrowse);
        if (auto f = lookUp<Function>(browseEntry))
            return f(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
        return kDNSServiceErr_ServiceNotRunning;
    }

    DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          std::uint32_t interfaceIndex, const char* name, const char* regtype,
                                          const char* domain, DNSServiceResolveReply callBack, void* context)
    {
        using Function = decltype(&DNSServiceResolve);
        if (auto f = lookUp<Function>(resolveEntry))
            return f(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context);
        return kDNSServiceErr_ServiceNotRunning;
    }

    DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                              std::uint32_t interfaceIndex, const char* fullname,
                                              std::uint16_t rrtype, std::uint16_t rrclass,
                                              DNSServiceQueryRecordReply callBack, void* context)
    {
        using Function = decltype(&DNSServiceQueryRecord);
        if (auto f = lookUp<Function>(queryRecordEntry))
            return f(sdRef, flags, interfaceIndex, fullname, rrtype, rrclass, callBack, context);
        return kDNSServiceErr_ServiceNotRunning;
    }

    DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
    {
        using Function = decltype(&DNSServiceProcessResult);
        if (auto f = lookUp<Function>(processResultEntry))
            return f(sdRef);
        return kDNSServiceErr_ServiceNotRunning;
    }

    void DNSServiceRefDeallocate(DNSServiceRef sdRef)
    {
        using Function = decltype(&DNSServiceRefDeallocate);
        if (auto f = lookUp<Function>(deallocateEntry))
            f(sdRef);
    }

    int DNSServiceRefSockFD(DNSServiceRef sdRef)
    {
        using Function = decltype(&DNSServiceRefSockFD);
        if (auto f = lookUp<Function>(sockFdEntry))
            return f(sdRef);
        return -1;
    }

} // extern "C"
