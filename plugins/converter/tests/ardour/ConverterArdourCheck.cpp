// converter_ardour_check AUDIO_FOLDER ROTATIONS
// Checks what the headless Ardour session of converter.lua recorded (AUDIO_FOLDER: the session's audio files;
// ROTATIONS: lines "track yaw pitch roll", the normalised values each instance had, in the order of the
// tracks). Take 1 of "Rec" holds the common 16-channel input, then the 16 outputs of each track. Each output
// must equal the engine's converter, rotator and binaural renderer driven directly as the plug-in drives them
// for its output (binaural, second- or first-order ambiX) and rotation, with the channels beyond the output
// silent; independently of the engine, the ambisonic outputs keep the input's W and the energy of each order
// (a rotation changes neither). Prints what it measured; exit status 0 when every check held.

#include "ArdourRecording.h"

#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiRotator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace
{

using namespace ArdourCheck;
using QLN::AmbisonicsFormat;

constexpr int kRate = 48000;
constexpr int kShellBuffer = 4096; // the shell's maximum buffer size for host blocks up to 4096
constexpr int kBlock = 1024;       // the Dummy backend's period
constexpr double kPi = 3.14159265358979323846;

struct Output
{
    AmbisonicsFormat working; // the format the input is converted to before the rotation
    int channels;             // channels the plug-in writes
    bool binaural;
};

const std::map<std::string, Output> outputs = {{"Binaural", {AmbisonicsFormat::AmbixThirdOrder, 2, true}},
                                               {"Second", {AmbisonicsFormat::AmbixSecondOrder, 9, false}},
                                               {"First", {AmbisonicsFormat::AmbixFirstOrder, 4, false}}};

/** The plug-in's processing of a third-order input for one output and rotation (angles in degrees). */
std::vector<std::vector<float>> engineOutput(const Recording& input, const Output& output, double yaw,
                                             double pitch, double roll)
{
    QLN::CoreError e1 = QLN::CoreError::NoError, e2 = e1, e3 = e1;
    auto converter = QLN::CreateAmbiConverterUPtr(e1, AmbisonicsFormat::AmbixThirdOrder,
                                                  AmbisonicsFormat::AmbixThirdOrder, false);
    auto rotator = QLN::CreateAmbiRotatorUPtr(e2, kShellBuffer, AmbisonicsFormat::AmbixThirdOrder);
    auto renderer =
        QLN::CreateAmbiBinauralRendererUptr(e3, kRate, kShellBuffer, AmbisonicsFormat::AmbixThirdOrder);
    std::vector<std::vector<float>> result(16, std::vector<float>(input.frames()));
    if (!converter || !rotator || !renderer ||
        converter->setConversion(AmbisonicsFormat::AmbixThirdOrder, output.working, false) !=
            QLN::CoreError::NoError)
    {
        std::fprintf(stderr, "engine objects not built\n");
        return {};
    }
    converter->setGainDecibels(0.0f);
    rotator->setRotation(QLN::QLQuat::fromEuler((float)(-pitch * kPi / 180.0), (float)(yaw * kPi / 180.0),
                                                (float)(-roll * kPi / 180.0)));
    QLN::AudioBuffer<float> converted(kShellBuffer, 16), rotated(kShellBuffer, 16), out(kShellBuffer, 16);
    std::vector<float*> channels(16);
    for (std::size_t at = 0; at + kBlock <= input.frames(); at += kBlock)
    {
        for (std::size_t c = 0; c < 16; ++c)
            channels[c] = const_cast<float*>(&input.channels[c][at]);
        const QLN::AudioBuffer<float> block(channels.data(), 16, kBlock);
        converted.clear();
        out.clear();
        converter->process(block, converted, kBlock);
        rotator->process(rotated, converted, kBlock);
        if (output.binaural)
            renderer->process(rotated, out, kBlock);
        for (int c = 0; c < output.channels; ++c)
        {
            const float* from = output.binaural ? out.channels[c] : rotated.channels[c];
            std::copy(from, from + kBlock, &result[(std::size_t)c][at]);
        }
    }
    return result;
}

double energy(const Recording& r, int firstChannel, int lastChannel, std::size_t from, std::size_t to,
              long offset)
{
    double sum = 0.0;
    for (int c = firstChannel; c <= lastChannel; ++c)
        for (std::size_t i = from; i < to; ++i)
        {
            const double v = r.channels[(std::size_t)c][(std::size_t)((long)i + offset)];
            sum += v * v;
        }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: converter_ardour_check AUDIO_FOLDER ROTATIONS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Recording rec = readTake(folder, "Rec", 1);
    if (rec.channels.size() != 64)
    {
        std::fprintf(stderr, "the 64 recorded channels are missing\n");
        return 2;
    }
    const Recording input = rec.slice(0, 16);
    std::ifstream rotations(argv[2]);
    std::string track;
    double yaw, pitch, roll;
    int instances = 0;
    while (rotations >> track >> yaw >> pitch >> roll)
    {
        const auto output = outputs.find(track);
        ++instances;
        const Recording recorded = rec.slice(16 * (std::size_t)instances, 16);
        if (output == outputs.end() || recorded.channels.size() != 16)
        {
            check(false, track + ": a known output recorded on 16 channels");
            continue;
        }
        // Normalised to degrees: -180 to 180.
        yaw = yaw * 360.0 - 180.0;
        pitch = pitch * 360.0 - 180.0;
        roll = roll * 360.0 - 180.0;
        const int c = output->second.channels;
        const auto reference = engineOutput(input, output->second, yaw, pitch, roll);
        if (reference.empty())
            return 2;

        // From 0.25 s (the engine objects above start from silence) to 0.1 s before the end.
        const std::size_t frames = std::min(input.frames(), recorded.frames());
        const std::size_t from = kRate / 4, to = (frames / kBlock) * kBlock - kRate / 10;
        const Match m = compare(std::vector<std::vector<float>>(reference.begin(), reference.begin() + c),
                                recorded, from, to);
        const long offset = m.offset;
        std::printf(
            "%s (yaw %g, pitch %g, roll %g): offset %ld, peak %.4f, largest difference to the engine %.3g, "
            "channels %d-15 peak %.3g\n",
            track.c_str(), yaw, pitch, roll, offset, m.loudest, m.largest, c, m.silence);
        check(m.loudest > 0.01, track + ": the output is heard");
        // The same float operations on the same samples in the same order: equal up to a few float roundings.
        check(m.largest <= 1e-5 * std::max(1.0, m.loudest),
              track + ": the " + std::to_string(c) + " channels equal the engine's within float rounding");
        check(m.silence == 0.0, track + ": the channels beyond the output are silent");

        if (!output->second.binaural)
        {
            // Independent of the engine: a rotation keeps W and the energy within each order.
            const double w = largestDifference(input.channels[0], recorded.channels[0], from, to, offset);
            check(w <= 1e-5 * peak(input.channels[0], from, to), track + ": W is the input's W");
            for (int order = 1; order * order < c; ++order)
            {
                const int first = order * order, last = (order + 1) * (order + 1) - 1;
                const double in = energy(input, first, last, from, to, 0);
                const double out = energy(recorded, first, last, from, to, offset);
                std::printf("%s: order %d energy %.6g in, %.6g out\n", track.c_str(), order, in, out);
                check(std::abs(out - in) <= 1e-4 * in,
                      track + ": order " + std::to_string(order) + " keeps its energy");
            }
        }
    }
    check(instances == 3, "three instances checked");
    return failures() == 0 ? 0 : 1;
}
