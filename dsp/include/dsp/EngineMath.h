#pragma once

namespace QLN
{

// The suite's one definition of pi. Single-precision code uses kPiF and kTwoPiF, the nearest floats.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr float kPiF = static_cast<float>(kPi);
inline constexpr float kTwoPiF = static_cast<float>(kTwoPi);

} // namespace QLN
