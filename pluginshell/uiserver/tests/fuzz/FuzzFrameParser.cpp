// Fuzz target: the WebSocket frame parser on its own, and the WebSocket handler of an upgraded connection fed
// in reads of every size.

#include "FrameParser.h"
#include "FuzzInput.h"

#include <vector>

using namespace QLN::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    std::uint64_t frameSize = 0;
    const int result = QLN::FrameParser::parse(
        copy.data(), copy.size(),
        [&](const std::uint8_t* payload, std::uint64_t length, QLN::FrameParser::DataType)
        {
            // The payload must lie inside the bytes given.
            if (payload < copy.data() || payload + length > copy.data() + copy.size())
                __builtin_trap();
        },
        frameSize);
    if (result != QLN::FrameParser::kIncomplete && frameSize > size)
        __builtin_trap();

    UiTest::Harness harness;
    Connection* raw = harness.connect();
    harness.feed(
        raw,
        std::string("GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"));
    Connection* ws = harness.connect();
    harness.feed(ws, std::string("GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nSec-WebSocket-Key: "
                                 "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    UiTest::feedInPieces(harness, ws, data, size);
    return 0;
}
