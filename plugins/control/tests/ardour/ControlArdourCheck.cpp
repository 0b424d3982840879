// control_ardour_check AUDIO_FOLDER TRANSPORT_LOG
// Checks what the headless Ardour session of monitor.lua recorded (AUDIO_FOLDER: the session's audio files).
// The track "Rec" recorded the master's 16 inputs (channels 0-15), its 16 outputs (16-31) and the output of
// the stereo track (32-33; its input is channels 0-1).
// Take 1: the master's outputs are the binaural monitor of its inputs: channels 0 and 1 equal the engine's
// transformation (the listener's inverse rotation, no focus) and third-order binaural renderer driven
// directly on the recorded input, channels 2-15 are silent; the stereo track that carries the live stereo
// loudness plug-in and a placeholder control plug-in passes its input bit for bit. Take 2 (Decode Binaural
// off): the master's outputs equal its inputs bit for bit. The transport the plug-in sent over OSC
// (TRANSPORT_LOG: lines "receive time, position, rate" from before take 1 to after take 2): about 60 messages
// a second, rolling or not, with the session's rate; the position stands at 0 before take 1, where take 1
// ended between the takes and where take 2 ended after it, and rises at the sample rate while take 2 rolls.
// Prints what it measured; exit status 0 when every check held.

#include "ArdourRecording.h"

#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiTransformation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{

using namespace ArdourCheck;

constexpr int kRate = 48000;
constexpr int kShellBuffer = 4096; // the shell's maximum buffer size for host blocks up to 4096
constexpr int kBlock = 1024;       // the Dummy backend's period

// Every channel of `recorded` equals the same channel of `input` bit for bit at one offset (found on
// channel 0) over the take, apart from its first and last 2048 frames.
void checkBitForBit(const Recording& input, const Recording& recorded, const std::string& what)
{
    const std::size_t from = 2048, to = std::min(input.frames(), recorded.frames()) - 2048;
    const Match m = compare(input.channels, recorded, from, to);
    std::printf("%s: %zu channels, offset %ld, peak %.4f, largest difference %.3g\n", what.c_str(),
                input.channels.size(), m.offset, m.loudest, m.largest);
    check(m.loudest > 0.01 && m.largest == 0.0, what + " bit for bit");
}

struct TransportMessage
{
    double time;
    long long position;
    int rate;
};

void checkTransport(const std::vector<TransportMessage>& log, std::size_t take1, std::size_t take2)
{
    if (log.size() < 60)
    {
        check(false, "the transport reaches a subscriber (" + std::to_string(log.size()) + " messages)");
        return;
    }
    double gap = 0.0;
    bool rates = true, forward = true;
    for (std::size_t i = 1; i < log.size(); ++i)
    {
        gap = std::max(gap, log[i].time - log[i - 1].time);
        forward = forward && log[i].position >= log[i - 1].position;
        rates = rates && log[i].rate == kRate;
    }
    const double perSecond = (double)(log.size() - 1) / (log.back().time - log.front().time);
    // The positions held for a fifth of a second or more: before take 1, between the takes, after take 2.
    std::vector<long long> held;
    for (std::size_t i = 0, j = 0; i < log.size(); i = j)
    {
        for (j = i; j < log.size() && log[j].position == log[i].position; ++j)
        {
        }
        if (log[j - 1].time - log[i].time >= 0.2)
            held.push_back(log[i].position);
    }
    // Take 2 rolls from the position held between the takes to the one held after them.
    double slope = 0.0;
    if (held.size() == 3)
    {
        std::size_t first = 0, last = 0;
        for (std::size_t i = 1; i < log.size(); ++i)
        {
            if (log[i - 1].position == held[1] && log[i].position > held[1] && first == 0)
                first = i;
            if (log[i].position < held[2])
                last = i;
        }
        if (first != 0 && last > first)
            slope = (double)(log[last].position - log[first].position) / (log[last].time - log[first].time);
    }
    std::printf("transport: %zu messages, %.1f a second, longest gap %.3f s, held at", log.size(), perSecond,
                gap);
    for (long long position : held)
        std::printf(" %lld", position);
    std::printf(" (takes of %zu and %zu frames), rising %.0f samples a second\n", take1, take2, slope);
    check(perSecond >= 50.0 && perSecond <= 70.0 && gap < 0.1,
          "the transport arrives about 60 times a second, rolling or not");
    check(rates, "the transport carries the session's sample rate");
    check(forward && held.size() == 3 && held[0] == 0 && std::llabs(held[1] - (long long)take1) <= kBlock &&
              std::llabs(held[2] - (long long)(take1 + take2)) <= 2 * kBlock,
          "the transport stands at 0, then at the end of each take");
    // The positions themselves are checked in samples above; the slope is against the wall clock, which
    // Ardour's Dummy backend follows only as far as the machine lets it: on a loaded machine it rolls a
    // little slower than real time, never faster.
    check(slope >= 0.75 * kRate && slope <= 1.1 * kRate,
          "the transport rises at the sample rate while rolling");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: control_ardour_check AUDIO_FOLDER TRANSPORT_LOG\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Recording on = readTake(folder, "Rec", 1), off = readTake(folder, "Rec", 2);
    if (on.channels.size() != 36 || off.channels.size() != 36)
    {
        std::fprintf(stderr, "the two takes of 36 channels are missing\n");
        return 2;
    }
    const Recording ambi = on.slice(0, 16), monitor = on.slice(16, 16), head = on.slice(0, 2),
                    headOut = on.slice(32, 2);
    const Recording ambiOff = off.slice(0, 16), monitorOff = off.slice(16, 16);

    // The monitor as the plug-in builds it for a 16-channel bus: the listener's orientation is the shell's,
    // the identity, turned into its inverse (x, y, z, -w); focus off.
    QLN::CoreError err = QLN::CoreError::NoError;
    auto transformation =
        QLN::CreateAmbiTransformationUPtr(err, QLN::AmbisonicsFormat::AmbixThirdOrder,
                                          QLN::AmbisonicsFormat::AmbixThirdOrder, kRate, kShellBuffer);
    auto renderer =
        QLN::CreateAmbiBinauralRendererUptr(err, kRate, kShellBuffer, QLN::AmbisonicsFormat::AmbixThirdOrder);
    if (!transformation || !renderer)
    {
        std::fprintf(stderr, "engine objects not built\n");
        return 2;
    }
    transformation->setRotation(QLN::QLQuat{0.0f, 0.0f, 0.0f, -1.0f}, true);
    transformation->setFocusShape(0.0f, 0.0f, 0.0f, 0.0f, true);

    const std::size_t frames = ambi.frames();
    std::vector<std::vector<float>> reference(2, std::vector<float>(frames));
    QLN::AudioBuffer<float> transformed(kShellBuffer, 16), binaural(kShellBuffer, 2);
    std::vector<float*> input(16);
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock)
    {
        for (int c = 0; c < 16; ++c)
            input[(std::size_t)c] = const_cast<float*>(&ambi.channels[(std::size_t)c][at]);
        const QLN::AudioBuffer<float> block(input.data(), 16, kBlock);
        transformed.clear();
        transformation->process(transformed, block, kBlock);
        renderer->process(transformed, binaural, kBlock);
        for (int ear = 0; ear < 2; ++ear)
            std::copy(binaural.channels[ear], binaural.channels[ear] + kBlock,
                      &reference[(std::size_t)ear][at]);
    }

    // From 0.25 s (the engine objects above start from silence) to 0.1 s before the end.
    const std::size_t from = kRate / 4, to = (frames / kBlock) * kBlock - kRate / 10;
    const Match m = compare(reference, monitor, from, to);
    std::printf("monitor: offset %ld, binaural peak %.4f, largest difference to the engine %.3g, channels "
                "2-15 peak %.3g\n",
                m.offset, m.loudest, m.largest, m.silence);
    check(m.loudest > 0.01, "the binaural monitor is heard");
    // The same float operations on the same samples; what may differ is the order of sums in the renderer's
    // convolution when Ardour's cycles fall elsewhere in the take than these blocks: a few float roundings
    // of the peak.
    check(m.largest <= 1e-5 * std::max(1.0, m.loudest),
          "the binaural channels equal the engine's within float rounding");
    check(m.silence == 0.0, "channels 2-15 of the monitor are silent");

    checkBitForBit(head, headOut, "the stereo track with the stereo loudness plug-in and the placeholder");
    checkBitForBit(ambiOff, monitorOff, "Decode Binaural off: the master's 16 channels");

    std::vector<TransportMessage> log;
    std::ifstream transport(argv[2]);
    TransportMessage message;
    while (transport >> message.time >> message.position >> message.rate)
        log.push_back(message);
    checkTransport(log, on.frames(), off.frames());
    return failures() == 0 ? 0 : 1;
}
