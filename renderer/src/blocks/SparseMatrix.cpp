/*
 * Builds, multiplies and applies a row-ordered sparse gain matrix. Entries come in through
 * appendKeepingZero(), either directly or by way of append(), insertBlock() and multiply(), and it
 * alone raises the entry count and the row starts that readers walk with rowBegin() and rowEnd().
 * The arrays may be longer than the current shape and entry count need, so loops go by numRows,
 * numCols and the row starts, not by vector sizes.
 */
#include "blocks/SparseMatrix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace QLN
{

namespace
{

std::size_t sizeOf(int n) noexcept
{
    return static_cast<std::size_t>(n > 0 ? n : 0);
}

} // namespace

SparseMatrix::SparseMatrix(int rows, int cols, bool isPreallocated, int entryCapacity)
    : numRows(std::max(rows, 0)), numCols(std::max(cols, 0)), preallocated(isPreallocated),
      capacity(std::max(entryCapacity, 0))
{
    // One start more than there are rows, so that rowEnd() of the last row has an element to read.
    rowStart.assign(sizeOf(numRows) + 1, 0);
    accumulator.assign(sizeOf(numCols), AccumulatorCell{});
    if (preallocated)
    {
        values.assign(sizeOf(capacity), 0.0f);
        columnIndex.assign(sizeOf(capacity), 0);
    }
}

void SparseMatrix::clear() noexcept
{
    count = 0;
    std::fill(rowStart.begin(), rowStart.end(), 0);
    // A preallocated matrix keeps its old entries in place; with all row starts at 0 nothing
    // reaches them.
    if (!preallocated)
    {
        values.clear();
        columnIndex.clear();
    }
}

void SparseMatrix::reshape(int rows, int cols)
{
    numRows = std::max(rows, 0);
    numCols = std::max(cols, 0);
    // resize() keeps the capacity, so shrinking and growing back allocates nothing.
    if (rowStart.size() < sizeOf(numRows) + 1)
        rowStart.resize(sizeOf(numRows) + 1);
    if (accumulator.size() < sizeOf(numCols))
        accumulator.resize(sizeOf(numCols));
    clear();
}

void SparseMatrix::append(int row, int column, float value)
{
    if (value != 0.0f)
        appendKeepingZero(row, column, value);
}

void SparseMatrix::appendKeepingZero(int row, int column, float value)
{
    if (row < 0 || row >= numRows || column < 0 || column >= numCols)
        return;
    const std::size_t slot = sizeOf(count);
    if (slot < values.size())
    {
        values[slot] = value;
        columnIndex[slot] = column;
    }
    else
    {
        values.push_back(value);
        columnIndex.push_back(column);
        if (count >= capacity)
            capacity = count + 1;
    }
    ++count;
    // Later rows start after the new entry, so rows not yet filled read as empty. With 4 rows and
    // 2 entries, an append to row 1 sets starts 2 to 4 to 3.
    for (int r = row + 1; r <= numRows; ++r)
        rowStart[static_cast<std::size_t>(r)] = count;
}

void SparseMatrix::insertBlock(const float* table, int rows, int cols, int rowOffset, int columnOffset)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            append(rowOffset + r, columnOffset + c, table[r * cols + c]);
}

void SparseMatrix::multiply(const SparseMatrix& a, const SparseMatrix& b)
{
    reshape(a.numRows, b.numCols);
    const int inner = std::min(a.numCols, b.numRows);
    for (int r = 0; r < numRows; ++r)
    {
        for (int e = a.rowBegin(r); e < a.rowEnd(r); ++e)
        {
            const int k = a.columnAt(e);
            // Row k does not exist in b, so the entry adds nothing.
            if (k >= inner)
                continue;
            const float x = a.valueAt(e);
            for (int f = b.rowBegin(k); f < b.rowEnd(k); ++f)
            {
                AccumulatorCell& cell = accumulator[static_cast<std::size_t>(b.columnAt(f))];
                cell.value = cell.used ? cell.value + x * b.valueAt(f) : x * b.valueAt(f);
                cell.used = true;
            }
        }
        // Scanning by column puts the sums in order, and the reset leaves the cells unused for the
        // next row. Entries 2 and 3 in a row of a that meet 4 and 5 in one column of b give 2 x 4
        // + 3 x 5 = 23.
        for (int c = 0; c < numCols; ++c)
        {
            AccumulatorCell& cell = accumulator[static_cast<std::size_t>(c)];
            if (cell.used)
                append(r, c, cell.value);
            cell = AccumulatorCell{};
        }
    }
}

void SparseMatrix::scaleRows(const float* weights, int weightCount) noexcept
{
    const int rows = std::min(numRows, weightCount);
    for (int r = 0; r < rows; ++r)
        for (int e = rowBegin(r); e < rowEnd(r); ++e)
            values[static_cast<std::size_t>(e)] *= weights[r];
}

void SparseMatrix::toDense(float* out) const noexcept
{
    std::fill(out, out + sizeOf(numRows) * sizeOf(numCols), 0.0f);
    for (int r = 0; r < numRows; ++r)
        for (int e = rowBegin(r); e < rowEnd(r); ++e)
            out[static_cast<std::size_t>(r) * sizeOf(numCols) + sizeOf(columnAt(e))] = valueAt(e);
}

float SparseMatrix::get(int row, int column) const noexcept
{
    if (row < 0 || row >= numRows)
        return 0.0f;
    // A column outside the matrix matches no entry and so yields 0 too.
    for (int e = rowBegin(row); e < rowEnd(row); ++e)
        if (columnAt(e) == column)
            return valueAt(e);
    return 0.0f;
}

void SparseMatrix::apply(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                         int numSamples) const noexcept
{
    if (numSamples <= 0)
        return;
    const std::size_t n = sizeOf(numSamples);
    for (int r = 0; r < numRows; ++r)
    {
        float* out = output.channels[r];
        bool written = false;
        for (int e = rowBegin(r); e < rowEnd(r); ++e)
        {
            const float g = valueAt(e);
            if (g == 0.0f)
                continue; // scaling may have made a stored entry 0
            const float* in = input.channels[columnAt(e)];
            // The first non-zero entry overwrites the output and later ones add to it, so no
            // clearing is needed beforehand. Gains 0.5, 0 and 1 take one scale, one skip and one
            // scaleAdd.
            if (written)
                output.ops.scaleAdd(in, g, out, out, n);
            else
                output.ops.scale(in, g, out, n);
            written = true;
        }
        if (!written)
            std::memset(out, 0, sizeof(float) * n);
    }
}

} // namespace QLN
