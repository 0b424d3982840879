// A plug-in library in miniature: it links the UI client, so it carries its own client loop, and a host
// loads and unloads it.

#include "plugincommon/Client.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int ombraRunClient(std::uint16_t port)
{
    QLN::UI::Client client("127.0.0.1", port, QLN::UI::Client::Callbacks{}, QLN::UI::kSpatialiser);
    const int status = client.getStatus();
    client.registerInstance();
    client.sendProperty(5, 1.0);
    client.sendString("unload test");
    return status;
}
