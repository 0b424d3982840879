// spatialiser_ardour_check AUDIO_FOLDER
// Checks what headless Ardour rendered through the spatialiser bundle (the tracks "Source" and "Render"
// recorded in AUDIO_FOLDER, the session's audio files) against the engine driven directly:
// the source recorded in the session, rendered by an engine spatialiser with the plug-in's default
// parameters and the azimuth at +90, must equal the rendered 16 channels while the automation holds +90
// (after the first ramp), with ACN 1 negative against ACN 0 (a source on the right has a negative Y); then,
// while the automation sweeps from -45 to +45 (1.52 s to 4.52 s), the first-order direction of the render
// must follow it within 2 degrees. Prints what it measured; exit status 0 when every check held.

#include "ArdourRecording.h"

#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

/** A take's channels interleaved. */
struct Wav
{
    int channels = 0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / (std::size_t)channels : 0; }
    float at(std::size_t frame, int channel) const
    {
        return samples[frame * (std::size_t)channels + (std::size_t)channel];
    }
};

Wav interleave(const ArdourCheck::Recording& recording)
{
    Wav wav;
    wav.channels = (int)recording.channels.size();
    wav.samples.resize(recording.frames() * (std::size_t)wav.channels);
    for (std::size_t i = 0; i < recording.frames(); ++i)
        for (int c = 0; c < wav.channels; ++c)
            wav.samples[i * (std::size_t)wav.channels + (std::size_t)c] =
                recording.channels[(std::size_t)c][i];
    return wav;
}

using ArdourCheck::check;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: spatialiser_ardour_check AUDIO_FOLDER\n");
        return 2;
    }
    const Wav source = interleave(ArdourCheck::readTake(argv[1], "Source", 1));
    const Wav rendered = interleave(ArdourCheck::readTake(argv[1], "Render", 1));
    if (source.channels != 1 || rendered.channels != 16)
    {
        std::fprintf(stderr, "the mono source or the 16 rendered channels are missing\n");
        return 2;
    }

    // The engine, as the plug-in builds it through the shell: shared data without HRTF, an ambisonic
    // spatialiser into third order for the shell's buffer of 4096 frames.
    constexpr int kBuffer = 4096;
    QLN::CoreError err = QLN::CoreError::NoError;
    const auto shared = QLN::CreateSharedDataUPtr(err, kRate, QLN::SharedData::HrtfType::None);
    auto spatialiser = QLN::CreateSpatialiserUPtr(
        err, kRate, kBuffer, shared.get(), QLN::PannerType::Ambisonic, QLN::PannerType::Ambisonic,
        QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixFirstOrder);
    if (!spatialiser)
    {
        std::fprintf(stderr, "engine spatialiser not built\n");
        return 2;
    }
    // The plug-in's defaults, in its order; azimuth +90.
    spatialiser->setAttenuationMode(0);
    spatialiser->setAttenuationProperties(1.0f, 1000.0f, 1.0f, false);
    spatialiser->setPolarPosition(90.0f, 0.0f, 1.0f);
    spatialiser->setReflectionOrder(1);
    spatialiser->setReflectionLevelDecibels(0.0f);
    spatialiser->setRoomEnabled(false);
    spatialiser->setDopplerEnabled(false);
    spatialiser->setDopplerLevel(0.1f);
    spatialiser->setSpread(0.0f);
    spatialiser->setDirectivityEnabled(false);
    spatialiser->setDirectivity(0.0f, 0.0f, 0.2f, 150.01f);

    const std::size_t holdEnd = (std::size_t)(1.5 * kRate);
    const std::size_t frames = std::min(source.frames(), holdEnd);
    std::vector<float> reference(frames * 16, 0.0f);
    for (std::size_t at = 0; at < frames; at += 1024)
    {
        const int n = (int)std::min<std::size_t>(1024, frames - at);
        spatialiser->processMono(&source.samples[at], &reference[at * 16], n);
    }

    // The render may sit a few samples off the recorded source: the offset with the least difference in W.
    const std::size_t from = kRate / 2, to = holdEnd - 4096;
    std::vector<float> referenceW(frames), renderedW(rendered.frames());
    for (std::size_t i = 0; i < frames; ++i)
        referenceW[i] = reference[i * 16];
    for (std::size_t i = 0; i < rendered.frames(); ++i)
        renderedW[i] = rendered.at(i, 0);
    const long bestOffset = ArdourCheck::bestOffset(referenceW, renderedW, from, to, 2048);
    double maxDifference = 0.0, peak = 0.0, yw = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const std::size_t e = (std::size_t)((long)i + bestOffset);
        for (int c = 0; c < 16; ++c)
        {
            maxDifference = std::max(
                maxDifference, (double)std::abs(rendered.at(e, c) - reference[i * 16 + (std::size_t)c]));
            peak = std::max(peak, (double)std::abs(reference[i * 16 + (std::size_t)c]));
        }
        yw += (double)rendered.at(e, 1) * rendered.at(e, 0);
    }
    std::printf("render offset %ld samples; hold at +90: peak %.4f, largest difference to the engine %.3g\n",
                bestOffset, peak, maxDifference);
    check(peak > 0.01, "the source is heard");
    check(maxDifference <= 1e-5 * std::max(1.0, peak),
          "the 16 channels equal the engine's within float rounding");
    check(yw < 0.0, "ACN 1 is negative against ACN 0 for a source on the right");

    // The sweep: -45 at 1.52 s to +45 at 4.52 s.
    double worst = 0.0;
    int windows = 0;
    for (double t = 1.7; t < 4.4; t += 0.1)
    {
        const std::size_t centre = (std::size_t)(t * kRate), half = 1024;
        double sx = 0.0, sy = 0.0;
        // The render starts at the session's start, where the automation's time starts too.
        for (std::size_t i = centre - half; i < centre + half && i < rendered.frames(); ++i)
        {
            sx += (double)rendered.at(i, 3) * rendered.at(i, 0);
            sy += (double)rendered.at(i, 1) * rendered.at(i, 0);
        }
        // Azimuth positive to the right: Y is positive to the left.
        const double measured = std::atan2(-sy, sx) * 180.0 / kPi;
        const double automated = -45.0 + 90.0 * (t - 1.52) / 3.0;
        worst = std::max(worst, std::abs(measured - automated));
        ++windows;
    }
    std::printf("sweep: %d windows, largest direction error %.3f degrees\n", windows, worst);
    check(windows > 20 && worst <= 2.0,
          "the first-order direction follows the automated sweep within 2 degrees");
    return ArdourCheck::failures() == 0 ? 0 : 1;
}
