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

    /** Where the server-address file goes; its folder must belong to this user and be writable by nobody
     *  else. Empty: "$TMPDIR/ombra-<uid>/ombra_serveraddress" ("/tmp" when TMPDIR is not set), the folder
     *  made with mode 0700 when missing. */
    std::string addressFilePath;

    /** Receives every status text the server prints (line ends included). Empty: standard output, written
     *  without ever waiting (a line that cannot be written at once is dropped). Called on the constructing
     *  thread and on the server's loop thread. */
    std::function<void(const std::string&)> log;

    /** A connection that holds no listener registration this long after it was accepted is closed: one that
     *  never completed a request, a page whose reader stopped reading, an upgrade that was refused. */
    int requestTimeoutMs = 5000;

    /** A registered raw link or WebSocket from which nothing arrives for this long is closed. A WebSocket is
     *  pinged after a third of it (browsers answer by themselves); the native client sends a keep-alive
     * record when it has sent nothing else for 15 s. */
    int idleTimeoutMs = 60000;
};

} // namespace QLN::UI
