// Renders the built-in demonstration scene: three sources moving around a listener for ten seconds,
// spatialised into third-order ambiX and rendered from it to binaural stereo.
//
//   ombra_scene_demo <output folder> [voice.wav]
//
// The output folder is created when missing. The voice file (mono, at 48 kHz) is optional; without it a
// buzzing syllable stands in for the voice. Each file is scaled on its own so that its loudest sample is at
// -1 dBFS: the balance inside a file is the scene's, the level of one file against the other is not.

#include "WavFile.h"

#include "dsp/AudioBuffer.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AudioListener.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace QLN;

// The synthesised signals, the renderers and both output files run at this rate. Nothing here
// resamples, so loadVoice rejects a file at another rate.
constexpr int kSampleRate = 48000;
// Also the step of the movement: positions are updated once per block, about 10.7 ms, in which the
// voice source turns by 0.384 degrees.
constexpr int kBlockSize = 512;
constexpr double kSeconds = 10.0;
constexpr double kPi = 3.14159265358979323846;
// Sets the spatialisers, the binaural renderer and the channel count together, so they cannot
// disagree. The output file name and the printed summary spell out third order and 16 channels
// separately.
constexpr auto kSceneFormat = AmbisonicsFormat::AmbixThirdOrder;

/** One moving source: its signal and where it is at a time in seconds. */
struct SceneSource
{
    std::string name;
    // Must hold at least as many samples as the scene has frames, because run copies blocks from
    // it without a bounds check.
    std::vector<float> signal;
    std::function<Vector3(double)> path;
};

/** A point on a circle around the listener: azimuth positive to the right, elevation upwards (degrees). */
Vector3 polar(double azimuthDeg, double elevationDeg, double distance)
{
    // The axes are x to the right, y up and z to the front: azimuth 90, elevation 0 and distance 2
    // give (2, 0, 0), while azimuth 0 gives (0, 0, 2).
    const double a = azimuthDeg * kPi / 180.0, e = elevationDeg * kPi / 180.0;
    return {static_cast<float>(distance * std::sin(a) * std::cos(e)),
            static_cast<float>(distance * std::sin(e)),
            static_cast<float>(distance * std::cos(a) * std::cos(e))};
}

// Shapes a low-passed sawtooth of wandering pitch with a pulsing envelope, to give a voice-like
// signal without a file.
std::vector<float> makeBuzzingSyllables(int frames)
{
    std::vector<float> out(frames);
    double phase = 0.0, lowpass = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kSampleRate;
        // Phase counts cycles, not radians. Adding up the momentary frequency, which swings
        // between 115 and 165 Hz, keeps the waveform continuous while the pitch changes; wrapping
        // it to below 1 gives the sawtooth its ramp.
        phase += (140.0 + 25.0 * std::sin(2.0 * kPi * 0.7 * t)) / kSampleRate;
        phase -= std::floor(phase);
        const double saw = 2.0 * phase - 1.0;
        // One-pole low-pass that moves 15% of the way to the sawtooth on each sample, softening
        // its jumps.
        lowpass += 0.15 * (saw - lowpass);
        // The negative half of the 2.5 Hz sine is clipped to zero, so 0.2 s of sound alternates
        // with 0.2 s of silence: full level at t = 0.1, none at t = 0.3. Squaring makes the rise
        // and fall smooth.
        const double syllable = std::pow(std::max(0.0, std::sin(2.0 * kPi * 2.5 * t)), 2.0);
        out[i] = static_cast<float>(0.5 * lowpass * syllable);
    }
    return out;
}

// A 330 Hz tone with a weaker octave above it. The tremolo moves between 0.5 and 1.0 three times a
// second, and the peak stays below 0.35.
std::vector<float> makeTone(int frames)
{
    std::vector<float> out(frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kSampleRate;
        const double tremolo = 0.75 + 0.25 * std::sin(2.0 * kPi * 3.0 * t);
        out[i] = static_cast<float>(
            0.25 * tremolo * (std::sin(2.0 * kPi * 330.0 * t) + 0.4 * std::sin(2.0 * kPi * 660.0 * t)));
    }
    return out;
}

std::vector<float> makeNoiseBursts(int frames)
{
    std::vector<float> out(frames);
    // The fixed seed makes the noise the same on every run.
    std::uint32_t state = 12345;
    // Multiplying before dividing keeps the integer arithmetic exact: a burst starts every 19200
    // samples (0.4 s) and lasts 3840 (80 ms).
    const int period = kSampleRate * 2 / 5, burst = kSampleRate * 8 / 100;
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly and are mapped to the range from -1 up to, but not
        // including, 1.
        const float white = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        const int inBurst = i % period;
        // Starts each burst at full level and fades it linearly to zero: at i = 21120, inBurst is
        // 1920 and the envelope 0.5.
        const float envelope = inBurst < burst ? 1.0f - static_cast<float>(inBurst) / burst : 0.0f;
        out[i] = 0.6f * white * envelope;
    }
    return out;
}

std::vector<float> loadVoice(const std::string& path, int frames)
{
    const Demo::WavAudio voice = Demo::readWav(path);
    if (voice.sampleRate != kSampleRate)
        throw std::runtime_error(path + " is not at 48000 Hz");
    std::vector<float> out(frames, 0.0f);
    // Only the first channel is used; further channels are ignored.
    const std::vector<float>& mono = voice.channels.front();
    // Repeat the phrase with a short pause until the scene is full.
    const int pause = kSampleRate / 2;
    // A 2 s phrase takes 96000 samples plus 24000 of pause, so copies start at 0, 120000, 240000
    // and 360000. The inner bound cuts off a copy that would pass the end, and the pause keeps the
    // loop advancing even if the phrase is empty.
    for (int start = 0; start < frames; start += static_cast<int>(mono.size()) + pause)
        for (std::size_t k = 0; k < mono.size() && start + static_cast<int>(k) < frames; ++k)
            out[start + k] = mono[k];
    return out;
}

// Scales all channels by one common gain, which preserves the level differences between them that
// carry direction. Returns that gain for the printed summary.
float normalise(std::vector<std::vector<float>>& channels, float targetPeak)
{
    float peak = 0.0f;
    for (const auto& c : channels)
        for (float x : c)
            peak = std::max(peak, std::fabs(x));
    // Silence keeps a gain of 1, avoiding a division by zero and reporting 0 dB. A peak of 0.5
    // with a target of 0.891 gives about 1.78, or +5 dB.
    const float gain = peak > 0.0f ? targetPeak / peak : 1.0f;
    for (auto& c : channels)
        for (float& x : c)
            x *= gain;
    return gain;
}

// Takes the object by value and hands it back, so a unique_ptr moves through to the caller; a null
// one becomes an exception that names what was being created.
template <typename T> T require(T object, CoreError err, const char* what)
{
    if (!object)
        throw std::runtime_error(std::string("cannot create the ") + what + " (code " +
                                 std::to_string(static_cast<int>(err)) + ")");
    return object;
}

int run(const std::string& outputFolder, const std::string& voicePath)
{
    // Before the rendering, so that a folder that cannot be made fails at once.
    std::error_code folderError;
    std::filesystem::create_directories(outputFolder, folderError);
    if (folderError)
        throw std::runtime_error("cannot create " + outputFolder + ": " + folderError.message());

    const int frames = static_cast<int>(kSeconds * kSampleRate);

    std::vector<SceneSource> sources;
    sources.push_back(
        {"voice", voicePath.empty() ? makeBuzzingSyllables(frames) : loadVoice(voicePath, frames),
         [](double t) { return polar(36.0 * t, 0.0, 2.0); }}); // once round, clockwise from the front
    sources.push_back({"tone", makeTone(frames),
                       [](double t)
                       {
                           return polar(-90.0 - 54.0 * t, 45.0 * std::sin(2.0 * kPi * t / kSeconds), 3.0);
                       }}); // round the other way, rising and falling
    sources.push_back({"noise bursts", makeNoiseBursts(frames),
                       [](double t)
                       {
                           return Vector3{1.5f, 0.3f, static_cast<float>(10.0 - 2.0 * t)};
                       }}); // passes by on the right, front to back

    CoreError err = CoreError::NoError;
    // Declared before the spatialisers, which receive a raw pointer to it, so that it is destroyed
    // after them.
    auto shared =
        require(CreateSharedDataUPtr(err, kSampleRate, SharedData::HrtfType::None), err, "shared data");
    auto listener = require(CreateAudioListenerUPtr(err, 340.0f, 1.0f), err, "listener");
    std::vector<std::unique_ptr<Spatialiser>> spatialisers;
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        spatialisers.push_back(
            require(CreateSpatialiserUPtr(err, kSampleRate, kBlockSize, shared.get(), PannerType::Ambisonic,
                                          PannerType::Ambisonic, kSceneFormat, kSceneFormat),
                    err, "spatialiser"));
        spatialisers.back()->setRoomEnabled(false);
        listener->addListener(spatialisers.back().get());
    }
    auto binaural = require(CreateAmbiBinauralRendererUptr(err, kSampleRate, kBlockSize, kSceneFormat), err,
                            "binaural renderer");

    const int numAmbiChannels = ambisonicChannelCount(kSceneFormat);
    AudioBuffer<float> input(kBlockSize, 1), mono(kBlockSize, 2), panned(kBlockSize, numAmbiChannels),
        mix(kBlockSize, numAmbiChannels), ears(kBlockSize, 2);
    Demo::WavAudio ambix{kSampleRate,
                         std::vector<std::vector<float>>(numAmbiChannels, std::vector<float>(frames))};
    Demo::WavAudio stereo{kSampleRate, std::vector<std::vector<float>>(2, std::vector<float>(frames))};

    for (int start = 0; start < frames; start += kBlockSize)
    {
        // 480000 frames are not a multiple of 512: the 938th and last block holds only 256.
        // Passing n everywhere keeps older samples in the buffers' tails out of the result.
        const int n = std::min(kBlockSize, frames - start);
        const double t = static_cast<double>(start) / kSampleRate;
        // The sources are summed into mix, so it must start each block empty.
        mix.clear();
        for (std::size_t s = 0; s < sources.size(); ++s)
        {
            std::copy_n(sources[s].signal.data() + start, n, input.channels[0]);
            spatialisers[s]->setPosition(sources[s].path(t));
            // The first call fills mono, which the second turns into the ambisonic channels in
            // panned. A non-zero result from either stops the whole render.
            if (spatialisers[s]->process(input, mono, 1, n, 0) != 0 ||
                spatialisers[s]->processPanners(mono, panned, n) != 0)
                throw std::runtime_error("the " + sources[s].name + " source failed to render");
            mix.addFrom(panned, n);
        }
        // Runs once per block on the finished sum, so both output files come from the same
        // ambisonic mix.
        binaural->process(mix, ears, n);
        for (int c = 0; c < numAmbiChannels; ++c)
            std::copy_n(mix.channels[c], n, ambix.channels[c].data() + start);
        for (int c = 0; c < 2; ++c)
            std::copy_n(ears.channels[c], n, stereo.channels[c].data() + start);
    }

    const float peak = std::pow(10.0f, -1.0f / 20.0f); // -1 dBFS
    const float ambixGain = normalise(ambix.channels, peak);
    const float binauralGain = normalise(stereo.channels, peak);
    const std::string ambixPath = outputFolder + "/scene_ambix_3oa.wav";
    const std::string binauralPath = outputFolder + "/scene_binaural.wav";
    Demo::writeWav24(ambixPath, ambix);
    Demo::writeWav24(binauralPath, stereo);
    std::printf("rendered %.0f s of %zu moving sources at %d Hz\n", kSeconds, sources.size(), kSampleRate);
    std::printf("  %s  (third-order ambiX: ACN, SN3D, 16 channels; gain %+.2f dB)\n", ambixPath.c_str(),
                20.0 * std::log10(ambixGain));
    std::printf("  %s  (binaural stereo for headphones; gain %+.2f dB)\n", binauralPath.c_str(),
                20.0 * std::log10(binauralGain));
    std::printf(
        "each file is normalised on its own: the gain above brings its loudest sample (over all its\n"
        "channels) to -1 dBFS. The balance of the sources inside a file is the scene's; the two files'\n"
        "levels cannot be compared with each other.\n");
    return 0;
}

} // namespace

// Returns 0 on success, 1 when rendering or file handling throws, and 2 for a wrong argument
// count. An omitted voice file is passed on as an empty path, which selects the synthetic
// syllables.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> [voice.wav at 48 kHz]\n", argv[0]);
        return 2;
    }
    try
    {
        return run(argv[1], argc == 3 ? argv[2] : "");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "ombra_scene_demo: %s\n", e.what());
        return 1;
    }
}
