// Fuzz target: the raw link after registration: records, register requests and blobs from one client, relayed
// to a second raw client and a WebSocket.

#include "FuzzInput.h"

using namespace QLN::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UiTest::Harness harness;
    Connection* a = harness.connect();
    harness.feed(
        a, std::string("GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));
    Connection* b = harness.connect();
    harness.feed(
        b, std::string("GET /register/cpp?ui=1&idx=0 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));
    Connection* spatialiser = harness.connect();
    harness.feed(
        spatialiser,
        std::string("GET /register/cpp?ui=2&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));
    Connection* ws = harness.connect();
    harness.feed(ws, std::string("GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nSec-WebSocket-Key: "
                                 "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    UiTest::feedInPieces(harness, a, data, size);
    harness.close(a);
    harness.close(b);
    return 0;
}
