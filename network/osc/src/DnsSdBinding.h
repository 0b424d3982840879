#pragma once

// The binding's library handle, for the binding itself and for its tests.

#include <string>

namespace DnsSdBinding
{

/** The library's file name; it is looked for beside the binary that holds the binding, then on the
    system's search path. */
inline constexpr const char* kLibraryName = "libdns_sd.so.1";

/** Releases the current library, then loads the one at `path` (a file name or a path). False when it
    could not be loaded; the entries then report that the service is not running. */
bool load(const std::string& path);
/** Unloads the library; every entry reports that the service is not running from now on. */
void release();
/** How many times an entry was looked up in a library (for the tests of the lookup cache). */
int lookupCount();

} // namespace DnsSdBinding
