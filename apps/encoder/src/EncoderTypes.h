#pragma once

namespace QLN::EncoderApp
{

/** The format of the spatial input: 1 the suite's 8-channel format (hhoa), 2 first-order ambiX, 3
    first-order FuMa, 4 second-order ambiX, 5 second-order FuMa, 6 third-order ambiX. */
using SpatialAudioFormat = int;

/** 1 mono, 2 top-bottom, 3 left-right. */
using VideoLayout = int;

/** The encoder's output formats, 1 to 14 (0 none; 6 has no entry). */
using OutputFormatType = int;

} // namespace QLN::EncoderApp
