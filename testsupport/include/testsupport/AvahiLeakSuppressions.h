#pragma once

// For a test program that registers services through Avahi's DNS-SD library: include it in one source file
// of the program only.
//
// Avahi's compatibility library and D-Bus keep some allocations until the process ends (D-Bus is never shut
// down); they are theirs, not ours. The library stays mapped to the end so that the leak check can name its
// frames and leave them out.

#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdns_sd.so\nleak:libdbus-1.so\nleak:libavahi-client.so\nleak:libavahi-common.so\n";
}

namespace
{
void* const keepAvahiMapped = ::dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);
} // namespace
