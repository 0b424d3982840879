#pragma once

// Splits a fuzz input into reads: each read's size comes from one input byte, so that the fuzzer explores
// frames and records cut at every place.

#include "RouterHarness.h"

#include <cstddef>
#include <cstdint>

namespace QLN::UI::UiTest
{

inline void feedInPieces(Harness& harness, Connection* connection, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const std::size_t piece = std::min<std::size_t>(size - 1, 1 + data[0] * 4u);
        harness.feed(connection, data + 1, piece);
        data += 1 + piece;
        size -= 1 + piece;
    }
}

} // namespace QLN::UI::UiTest
