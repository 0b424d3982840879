#pragma once

#include "engine/IOStream.h"

#include <cstdint>

struct WavpackContext;

namespace QLN::Wavpack
{

/** WavPack's stream callbacks over an IOStream, after the 42-byte ".qln" header: construction reads up to
    42 bytes (zeros where the stream ends first) and throws FileException unless they begin "qlwp". The
    positions WavPack asks for are stream positions, so they count the header. The stream is not owned. */
class StreamReader
{
  public:
    static constexpr int headerSize = 42;

    explicit StreamReader(IOStream& stream);

    /** The header's total channel count (uint16 at byte 4). */
    int getHeaderChannels() const noexcept { return header[4] | header[5] << 8; }

    /** Opens WavPack on the stream (no correction stream, no flags, no normalisation); null on failure. */
    WavpackContext* open();

  private:
    IOStream& stream;
    std::uint8_t header[headerSize] = {};
};

/** Closes a WavPack context. */
struct ContextCloser
{
    void operator()(WavpackContext* context) const noexcept;
};

} // namespace QLN::Wavpack
