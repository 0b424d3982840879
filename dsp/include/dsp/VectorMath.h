#pragma once

namespace QLN
{

struct Vector3;

// Free functions over row-major float matrices and plain float arrays. Element (r, c) of a matrix
// with C columns is m[r * C + c].

/** out[r] = sum over c of m[r * cols + c] * v[c], for r < rows. */
void matrixVector(float* out, const float* m, const float* v, int rows, int cols) noexcept;

/** matrixVector on (p.x, p.y, p.z); the first three results go to out3. Only the first three columns
    meet a coordinate; rows missing below three give 0. */
void matrixPoint(float* out3, const float* m, const Vector3* p, int rows, int cols) noexcept;

/** out (rowsA x colsB) = a (rowsA x inner) x b (inner x colsB), each element summed in matrixVector's
    grouping. Needs no scratch memory; out must not overlap a or b. */
void matrixMultiply(float* out, const float* a, const float* b, int rowsA, int inner, int colsB) noexcept;

/** Transposes a rows x cols matrix into a cols x rows one in the same storage. Non-square shapes
    allocate scratch: not for audio threads. */
void transposeInPlace(float* m, int rows, int cols);

/** dst[i] = src[offset + i * stride] for i < n. */
void gatherStrided(float* dst, const float* src, int n, int stride, int offset) noexcept;

/** dst[offset + i * stride] = src[i] for i < n. */
void scatterStrided(float* dst, const float* src, int n, int stride, int offset) noexcept;

/** True when none of the n values is NaN or an infinity (also for n <= 0). The filters check what their
    state took in during a block with it, so that a sample that is not a number never outlives its block. */
bool allFinite(const float* x, int n) noexcept;

/** Copies n values from source to destination, writing 0 for every value that is not a finite number (NaN,
    plus or minus infinity): such a sample counts as silence. The two may be the same array. Nothing happens
    for n <= 0. */
void copyFinite(float* destination, const float* source, int n) noexcept;

/** n uniform values in [-1, 1) from the process-wide generator (state starts at 1). */
void fillNoise(float* out, int n) noexcept;

/** The anti-denormal table: tiny offsets of alternating character (even entries in
    [1e-15, 1.5e-15], odd ones in [-4e-16, 1e-16]) that recursive filters add to their state. */
void fillAntiDenormal(float* out, int n) noexcept;

/** The engine's fast approximation of exp(x): a cubic raised to the 32nd power. */
float fastExp(float x) noexcept;

/** One step of the engine's generator: state *= 663608941 (mod 2^32), then the float with bit
    pattern (state >> 9) | 0x40000000, uniform in [2, 4). */
float nextUniform2To4(unsigned& state) noexcept;

/** Resets the process-wide generator state to 1 (tests). */
void resetNoiseGenerator() noexcept;

} // namespace QLN
