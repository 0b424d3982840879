#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace QLN::UI
{

/** Settings a test or a tool may change; the plug-in shell uses the defaults. */
struct ServerOptions
{
    /** The port tried first; when it cannot be used the server falls back to a port the system chooses. */
    std::uint16_t preferredPort = 22222;

    /** Folder of the interface pages. Empty: "$COMMONPROGRAMFILES/Ombra Sonodesk/UI" when the variable is
     *  set, else "Ombra Sonodesk/UI" in the per-user data folder ("$XDG_DATA_HOME", default "~/.local/share",
     *  where the plug-ins' install step puts the pages) when it is there, else in the installation's share
     *  folder when that is there, else the per-user one. */
    std::string uiRoot;

    /** Where the server-address file goes. Empty: "$TMPDIR/ombra_serveraddress" ("/tmp" when TMPDIR is
     *  not set). */
    std::string addressFilePath;

    /** Receives every status text the server prints (line ends included). Empty: standard output, written
     *  without ever waiting (a line that cannot be written at once is dropped). Called on the constructing
     *  thread and on the server's loop thread. */
    std::function<void(const std::string&)> log;

    /** A connection that has not completed a request this long after it was accepted is closed. */
    int requestTimeoutMs = 5000;
};

} // namespace QLN::UI
