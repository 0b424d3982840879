#pragma once

namespace QLN
{

/** Ambisonic channel layouts. Values are stored by callers in other programs: never renumber. */
enum class AmbisonicsFormat : int
{
    None = -1,
    Hybrid4 = 0, ///< first order, hybrid channel order and weights
    Hybrid8 = 1, ///< second order without (2, 0), hybrid channel order and weights
    FumaFirstOrder = 2,
    FumaSecondOrder = 3,
    AmbixFirstOrder = 4, ///< ACN, SN3D
    AmbixSecondOrder = 5,
    AmbixSecondOrder8 = 6, ///< ACN 0-5, 7, 8 (degree 2, order 0 left out)
    AmbixThirdOrder = 7,
};

/** Ambisonic order of a format; 0 for None and unknown values. */
constexpr int ambisonicOrder(AmbisonicsFormat format) noexcept
{
    switch (format)
    {
    case AmbisonicsFormat::Hybrid4:
    case AmbisonicsFormat::FumaFirstOrder:
    case AmbisonicsFormat::AmbixFirstOrder:
        return 1;
    case AmbisonicsFormat::Hybrid8:
    case AmbisonicsFormat::FumaSecondOrder:
    case AmbisonicsFormat::AmbixSecondOrder:
    case AmbisonicsFormat::AmbixSecondOrder8:
        return 2;
    case AmbisonicsFormat::AmbixThirdOrder:
        return 3;
    default:
        return 0;
    }
}

/** Channel count of a format; 0 for None and unknown values. */
constexpr int ambisonicChannelCount(AmbisonicsFormat format) noexcept
{
    switch (format)
    {
    case AmbisonicsFormat::Hybrid4:
    case AmbisonicsFormat::FumaFirstOrder:
    case AmbisonicsFormat::AmbixFirstOrder:
        return 4;
    case AmbisonicsFormat::Hybrid8:
    case AmbisonicsFormat::AmbixSecondOrder8:
        return 8;
    case AmbisonicsFormat::FumaSecondOrder:
    case AmbisonicsFormat::AmbixSecondOrder:
        return 9;
    case AmbisonicsFormat::AmbixThirdOrder:
        return 16;
    default:
        return 0;
    }
}

/** True for the formats 0 to 7. */
constexpr bool isValidAmbisonicsFormat(AmbisonicsFormat format) noexcept
{
    return ambisonicChannelCount(format) > 0;
}

/** The hybrid formats measure the harmonic azimuth from the side (90 degrees minus the source azimuth). */
constexpr bool usesHybridFrame(AmbisonicsFormat format) noexcept
{
    return format == AmbisonicsFormat::Hybrid4 || format == AmbisonicsFormat::Hybrid8;
}

/** Fixed point sets on the sphere used as virtual loudspeakers or analysis points. */
enum class SpeakerConfiguration : int
{
    Points18 = 0,
    Points29 = 1,
    Points7 = 2,
    Points42 = 3,
    Points162 = 4,
    Points6 = 5,
};

/** Number of points of a configuration; 0 for unknown values. */
constexpr int speakerConfigurationPointCount(SpeakerConfiguration configuration) noexcept
{
    switch (configuration)
    {
    case SpeakerConfiguration::Points18:
        return 18;
    case SpeakerConfiguration::Points29:
        return 29;
    case SpeakerConfiguration::Points7:
        return 7;
    case SpeakerConfiguration::Points42:
        return 42;
    case SpeakerConfiguration::Points162:
        return 162;
    case SpeakerConfiguration::Points6:
        return 6;
    default:
        return 0;
    }
}

/** Which panner renders a source. Unknown values build the standard HRTF panner. */
enum class PannerType : int
{
    HrtfHq = 0,
    HrtfStandard = 1,
    Approx = 2,
    Stereo = 3,
    Ambisonic = 4,
};

} // namespace QLN
