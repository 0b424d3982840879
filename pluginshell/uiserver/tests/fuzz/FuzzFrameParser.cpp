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
    QLN::FrameParser::Frame frame;
    const int result = QLN::FrameParser::parse(copy.data(), copy.size(), frame, frameSize);
    // A delivered payload lies inside the bytes given, and a complete frame is no longer than them.
    if (frame.payload != nullptr &&
        (frame.payload < copy.data() || frame.payload + frame.length > copy.data() + copy.size()))
        __builtin_trap();
    if (result != QLN::FrameParser::kIncomplete && result != QLN::FrameParser::kProtocolError &&
        frameSize > size)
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

    // What the server answered is whole frames: pongs with their payload, close frames with a status code,
    // and records, never a frame cut short.
    const std::string& sent = harness.transport.sent[ws];
    std::size_t at = sent.find("\r\n\r\n");
    at = at == std::string::npos ? sent.size() : at + 4;
    while (at < sent.size())
    {
        if (at + 2 > sent.size())
            __builtin_trap();
        const std::size_t length = static_cast<std::uint8_t>(sent[at + 1]);
        if (length > 125 || at + 2 + length > sent.size())
            __builtin_trap();
        at += 2 + length;
    }
    return 0;
}
