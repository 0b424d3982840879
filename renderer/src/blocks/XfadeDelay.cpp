#include "blocks/XfadeDelay.h"

#include "blocks/CircularBuffer.h"
#include "blocks/Table.h"
#include "core/Checks.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace QLN
{

XfadeDelay::XfadeDelay(CircularBuffer* buffer_, Table* table_, int maxBufferSize, bool decimated_)
    : sampleRate(buffer_->getSampleRate()), bufferSize(buffer_->getSize()), tableSize(table_->getSize()),
      half(table_->getHalf()),
      decimated(decimated_), scratch{AlignedBuffer(checkedBufferSize(maxBufferSize, 1149, "XfadeDelay")),
                                     AlignedBuffer(maxBufferSize)},
      buffer(buffer_), table(table_)
{
    scratch[0].clear();
    scratch[1].clear();
}

int XfadeDelay::setDelaySamples(int d) noexcept
{
    const int r = std::min(d, bufferSize);
    const int c = std::max(r, 0);
    if (c != currentDelay && !fading)
    {
        newDelay = c;
        fading = true;
    }
    return r;
}

void XfadeDelay::setDelayMs(float ms) noexcept
{
    int d = truncateToInt(static_cast<double>(sampleRate) * 0.001 * static_cast<double>(ms));
    if (d > bufferSize)
        d = bufferSize;
    if (d < 1)
        d = 0;
    setDelaySamples(d);
}

void XfadeDelay::readAt(float* dst, int delay, int n) const noexcept
{
    if (decimated)
        buffer->readDecimated(dst, delay, n);
    else
        buffer->read(dst, delay, n);
}

void XfadeDelay::process(float* out, int n) noexcept
{
    if (n <= 0)
        return;
    const int maxBlock = scratch[0].size();
    if (n > maxBlock)
    {
        // Longer than the scratch: the block's newest maxBlock samples are read, the rest is silence.
        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n - maxBlock));
        out += n - maxBlock;
        n = maxBlock;
    }

    // Both delays are read afresh every block, so the scratch arrays keep fixed roles.
    float* next = scratch[0].data();
    float* old = scratch[1].data();

    readAt(next, newDelay, n);
    if (fading)
    {
        readAt(old, currentDelay, n);
        // The fade has half - position table entries left; samples after its end take the new delay
        // alone, so a block that does not divide the fade (or is longer than it) never reads past the
        // table and never cuts the old signal off before its weight has reached the end of the window.
        const float* w = table->getData();
        const int m = std::min(n, half - position);
        for (int i = 0; i < m; ++i)
        {
            const int j = position + i;
            next[i] = next[i] * w[j] + old[i] * w[j + half];
        }
        position += n;
        if (position >= half)
        {
            currentDelay = newDelay;
            fading = false;
            position = 0;
        }
    }
    std::memcpy(out, next, sizeof(float) * static_cast<std::size_t>(n));
}

} // namespace QLN
