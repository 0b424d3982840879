// Fuzz target: the HTTP request handler of a fresh connection (pages from the fixture folder, raw-link and
// WebSocket requests), then whatever handler the request left in place, fed the rest of the input.

#include "FuzzInput.h"

using namespace QLN::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UiTest::Harness harness(OMBRA_UISERVER_FIXTURES "/UI");
    // Instances that requests may name: controller 0 and converter 0.
    Connection* controller = harness.connect();
    harness.feed(
        controller,
        std::string("GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));
    Connection* converter = harness.connect();
    harness.feed(
        converter,
        std::string("GET /register/cpp?ui=0&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));

    // The request is the first read (at most 1,024 bytes, as the socket hands it over).
    const std::size_t request = std::min<std::size_t>(size, 1024);
    Connection* client = harness.connect();
    harness.feed(client, data, request);
    UiTest::feedInPieces(harness, client, data + request, size - request);
    harness.close(client);
    return 0;
}
