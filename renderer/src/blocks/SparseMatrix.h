#pragma once

#include "dsp/AudioBuffer.h"

#include <vector>

namespace QLN
{

/** A float matrix in compressed-sparse-row form: the stored entries row by row, with the column of each
    and the index of each row's first entry.

    Entries are appended in row order (the row of an entry is never below the row of the one before);
    zero values are never stored. A preallocated matrix sizes its entry arrays once to its capacity and
    its row and accumulator arrays to the largest shape it was built for, so clearing, reshaping within
    that shape, appending up to the capacity, multiplying and scaling then never allocate. */
class SparseMatrix
{
  public:
    SparseMatrix(int numRows, int numCols, bool preallocated, int capacity);

    SparseMatrix(const SparseMatrix&) = default;
    SparseMatrix& operator=(const SparseMatrix&) = default;

    /** No entries; every row start is 0. */
    void clear() noexcept;

    /** Clears and takes a new shape. Within the shape the matrix was built for (or reshaped to before)
        nothing is allocated. */
    void reshape(int rows, int cols);

    /** Appends value at (row, column) unless it is 0. Rows must come in non-decreasing order. Beyond the
        capacity the entry arrays grow (never the case for the engine's matrices). */
    void append(int row, int column, float value);

    /** append() that stores a zero value too (for matrices whose structure is fixed). */
    void appendKeepingZero(int row, int column, float value);

    /** Places a row-major rows x cols table with its first element at (rowOffset, columnOffset), skipping
        zero entries. The block's rows must not lie above a row that already has entries. */
    void insertBlock(const float* table, int rows, int cols, int rowOffset, int columnOffset);

    /** this = a x b, row by row through the accumulator; the result keeps column order and stores only
        the entries that were written (and are not 0). a.cols must equal b.rows. this must be neither a
        nor b. */
    void multiply(const SparseMatrix& a, const SparseMatrix& b);

    /** Multiplies the entries of row k by weights[k] for k below min(numRows, count). */
    void scaleRows(const float* weights, int count) noexcept;

    /** Row-major numRows x numCols array with zeros where nothing is stored. */
    void toDense(float* out) const noexcept;

    /** Value at (row, column), 0 where nothing is stored. */
    float get(int row, int column) const noexcept;

    /** Output channel k (k below numRows) = sum over the entries (c, g) of row k of g x input channel c,
        over numSamples samples; a row without entries gives silence. Further output channels are not
        touched. The buffers must hold numRows and numCols channels of numSamples samples. */
    void apply(const AudioBuffer<float>& input, AudioBuffer<float>& output, int numSamples) const noexcept;

    int getNumRows() const noexcept { return numRows; }
    int getNumCols() const noexcept { return numCols; }
    int getCount() const noexcept { return count; }
    int getCapacity() const noexcept { return capacity; }
    bool isPreallocated() const noexcept { return preallocated; }
    int rowBegin(int row) const noexcept { return rowStart[static_cast<std::size_t>(row)]; }
    int rowEnd(int row) const noexcept { return rowStart[static_cast<std::size_t>(row) + 1]; }
    float valueAt(int entry) const noexcept { return values[static_cast<std::size_t>(entry)]; }
    int columnAt(int entry) const noexcept { return columnIndex[static_cast<std::size_t>(entry)]; }

  private:
    struct AccumulatorCell
    {
        bool used = false;
        float value = 0.0f;
    };

    std::vector<float> values;
    std::vector<int> rowStart;
    std::vector<int> columnIndex;
    int numRows;
    int numCols;
    bool preallocated;
    int count = 0;
    int capacity;
    std::vector<AccumulatorCell> accumulator;
};

} // namespace QLN
