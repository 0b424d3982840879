#include "blocks/Crossfade.h"

#include "blocks/Table.h"
#include "core/Checks.h"
#include "renderer/Exceptions.h"

#include <algorithm>

namespace QLN
{

namespace
{

const Table* checkedTable(const Table* table, int length)
{
    checkedBufferSize(length, 1254, "Crossfade");
    return table;
}

} // namespace

Crossfade::Crossfade(Table* table_, int length)
    : size(checkedTable(table_, length)->getSize()), half(table_->getHalf()), table(table_)
{
}

void Crossfade::fadeIn(float* x, int n) noexcept
{
    if (n < 0)
        n = 0;
    // The rising half is read at fadeInPosition + 1 ... half - 1; a position at or past its end (after
    // reverse() of a finished fade-out) leaves nothing to fade.
    const int m = std::max(0, std::min(n, half - fadeInPosition - 1));
    const float* w = table->getData() + fadeInPosition + 1;
    for (int i = 0; i < m; ++i)
        x[i] *= w[i];
    fadeInPosition += m;
    active = fadeInPosition < half - 1;
    if (!active)
        fadeInPosition = 0;
}

void Crossfade::fadeOut(float* x, int n) noexcept
{
    if (n < 0)
        n = 0;
    // The falling half is read at half + fadeOutPosition ... 2 * half - 1; a position at its end (after
    // reverse() of a fade-in that had not started) means the fade-out is over.
    const int m = std::max(0, std::min(n, half - fadeOutPosition));
    const float* w = table->getData() + fadeOutPosition + half;
    for (int i = 0; i < m; ++i)
        x[i] *= w[i];
    for (int i = m; i < n; ++i)
        x[i] = 0.0f;
    fadeOutPosition += m;
    active = fadeOutPosition < half;
    if (!active)
        fadeOutPosition = 0;
}

void Crossfade::reverse() noexcept
{
    const int oldFadeOut = fadeOutPosition;
    fadeOutPosition = std::clamp(half - fadeInPosition, 0, half);
    fadeInPosition = std::clamp(half - oldFadeOut, 0, half);
}

} // namespace QLN
