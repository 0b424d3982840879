#pragma once

// The double-precision Fourier transform shared by the response-set generator and its tests.

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace binauralsets
{

/** In-place radix-2 FFT of a power-of-two length; sign -1 forward, +1 inverse (unscaled). */
inline void fft(std::vector<std::complex<double>>& x, int sign)
{
    constexpr double kPi = 3.14159265358979323846;
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        std::vector<std::complex<double>> w(len / 2);
        for (std::size_t k = 0; k < len / 2; ++k)
        {
            const double a = sign * 2.0 * kPi * static_cast<double>(k) / static_cast<double>(len);
            w[k] = std::complex<double>(std::cos(a), std::sin(a));
        }
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w[k];
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    }
}

} // namespace binauralsets
