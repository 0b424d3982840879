#include "blocks/Table.h"

#include "core/Checks.h"
#include "renderer/Exceptions.h"

#include <cmath>
#include <limits>

namespace QLN
{

Table::Table(int size_)
    : size(checkedBufferSize(size_, 1087, "Table")), half(size / 2), last(size - 1),
      invHalf(half > 0 ? 1.0f / static_cast<float>(half) : std::numeric_limits<float>::infinity()),
      values(size)
{
    values.clear();
}

void Table::fillEqualPowerWindow() noexcept
{
    // A one-entry table has no halves (invHalf is infinite): its entry stays 0 rather than 0 * inf.
    if (half == 0)
        return;
    for (int i = 0; i < size; ++i)
        values[i] = std::sqrt(position(i) * invHalf);
}

void Table::fillTriangle() noexcept
{
    if (half == 0)
        return;
    for (int i = 0; i < size; ++i)
        values[i] = position(i) * invHalf;
}

} // namespace QLN
