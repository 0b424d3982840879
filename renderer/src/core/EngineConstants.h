#pragma once

// Constant tables shared by the engine's sources. Each table has exactly one definition (inline constexpr),
// so every reader sees the same object and nothing is computed at start-up.

namespace QLN
{

/** HRTF grid: points per degree (a grid of 2 degrees). */
inline constexpr float kHrtfGridResolution = 0.5f;

/** Added to trunc(azimuth * resolution) to index the HRTF grid: (int)(resolution * 180), truncated. */
inline constexpr int kHrtfGridAzimuthOffset = static_cast<int>(kHrtfGridResolution * 180.0f);

/** Added to trunc(elevation * resolution) to index the HRTF grid: (int)(resolution * 90), truncated. */
inline constexpr int kHrtfGridElevationOffset = static_cast<int>(kHrtfGridResolution * 90.0f);

/** sqrt(3 / (4 pi)): weight of W and of the first-order channels in the hybrid formats. */
inline constexpr double kHybridFirstOrderWeight = 0.4886025119;

/** sqrt(15 / (4 pi)) / 6: weight of the hybrid (2, 2) and (2, -2) channels. */
inline constexpr double kHybridSecondOrderSectoralWeight = 0.1820914051;

/** Twice the sectoral weight: weight of the hybrid (2, 1) and (2, -1) channels. */
inline constexpr double kHybridSecondOrderTesseralWeight = 0.3641828102;

/** Per-channel normalisation of the 4-channel hybrid format, channels W, (1, 1), (1, -1), (1, 0). */
inline constexpr double kHybrid4Normalisation[4] = {kHybridFirstOrderWeight, kHybridFirstOrderWeight,
                                                    kHybridFirstOrderWeight, kHybridFirstOrderWeight};

/** Per-channel normalisation of the 8-channel hybrid format, channels W, (1, 1), (1, -1), (1, 0), (2, 2),
    (2, -2), (2, 1), (2, -1). */
inline constexpr double kHybrid8Normalisation[8] = {
    kHybridFirstOrderWeight,          kHybridFirstOrderWeight,          kHybridFirstOrderWeight,
    kHybridFirstOrderWeight,          kHybridSecondOrderSectoralWeight, kHybridSecondOrderSectoralWeight,
    kHybridSecondOrderTesseralWeight, kHybridSecondOrderTesseralWeight};

} // namespace QLN
