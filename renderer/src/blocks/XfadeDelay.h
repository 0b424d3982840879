#pragma once

#include "dsp/AlignedBuffer.h"

namespace QLN
{

class CircularBuffer;
class Table;

/** Reads a CircularBuffer at a delay; a change of delay crossfades from the old to the new delay with the
    falling and rising halves of a Table, over half table entries (block by block; a block that reaches
    past the end of the fade finishes it and plays the new delay alone for its remaining samples). */
class XfadeDelay
{
  public:
    /** buffer and table are not owned and must outlive the reader. decimated reads every second sample
        (half-rate paths). Throws BufferSizeException when maxBufferSize <= 0. */
    XfadeDelay(CircularBuffer* buffer, Table* table, int maxBufferSize, bool decimated);

    /** Asks for a delay of d samples, kept within [0, buffer size]. A request during a running fade is
        dropped. Returns min(d, buffer size). */
    int setDelaySamples(int d) noexcept;

    /** The same with the delay in milliseconds; delays below one sample become 0. */
    void setDelayMs(float ms) noexcept;

    /** Writes n samples read at the current delay, crossfading while a delay change runs. At most
        maxBufferSize samples are read; the older part of a longer block is silence. */
    void process(float* out, int n) noexcept;

  private:
    void readAt(float* dst, int delay, int n) const noexcept;

    float sampleRate;
    int position = 0;
    int bufferSize;
    int tableSize;
    int half;
    int currentDelay = 0;
    int newDelay = 0;
    bool fading = false;
    bool decimated;
    AlignedBuffer scratch[2]; ///< the new delay's samples, then the old delay's
    CircularBuffer* buffer;
    const Table* table;
};

} // namespace QLN
