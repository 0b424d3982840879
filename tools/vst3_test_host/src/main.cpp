// ombra_vst3_host <bundle.vst3> [sample rate] [block size] [channels]
// Loads the bundle, lists its parameters, processes a second of a sine through it, saves its state,
// changes every parameter, restores the state and checks that parameters and output come back.
// Exit status 0 when everything held.
#include <cmath>
#include <cstdio>

#include "vst3_test_host/Vst3TestHost.h"

namespace
{
// start is the position of the block within the whole signal, so the phase runs on from block to
// block without a jump. Each channel gets the same samples.
void fillSine(juce::AudioBuffer<float>& buffer, int start, double sampleRate)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i,
                             0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 *
                                                    (double)(start + i) / sampleRate));
}

// RMS of a second of output, block by block.
double run(QLN::Vst3TestHost& host, double sampleRate, int blockSize, int channels)
{
    juce::AudioBuffer<float> buffer(channels, blockSize);
    double sum = 0.0;
    int count = 0;
    // Only whole blocks are processed, so the length is rounded up: 48000 samples at 512 per block
    // take 94 blocks, or 48128 samples. count includes every channel, which makes the result the
    // RMS over all of them together.
    for (int start = 0; start < (int)sampleRate; start += blockSize)
    {
        // Processing is in place, so the input must be written again for each block.
        fillSine(buffer, start, sampleRate);
        host.process(buffer);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                sum += (double)buffer.getSample(c, i) * (double)buffer.getSample(c, i);
                ++count;
            }
    }
    return std::sqrt(sum / count);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: ombra_vst3_host <bundle.vst3> [sample rate] [block size] [channels]\n");
        // Status 2 marks a usage error, apart from the 1 returned when a step or a check fails.
        return 2;
    }
    const double sampleRate = argc > 2 ? std::atof(argv[2]) : 48000.0;
    const int blockSize = argc > 3 ? std::atoi(argv[3]) : 512;
    const int channels = argc > 4 ? std::atoi(argv[4]) : 2;

    // Declared before the host so that it is destroyed after it: the plug-in is gone before JUCE
    // shuts down.
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Vst3TestHost host;
    juce::String error;
    if (!host.load(argv[1], sampleRate, blockSize, error))
    {
        std::fprintf(stderr, "FAIL: %s\n", error.toRawUTF8());
        return 1;
    }
    const auto& type = host.description();
    std::printf("plug-in: %s by %s, %d in, %d out\n", type.name.toRawUTF8(),
                type.manufacturerName.toRawUTF8(), type.numInputChannels, type.numOutputChannels);
    if (!host.prepare(sampleRate, blockSize, channels, channels))
    {
        std::fprintf(stderr, "FAIL: %d channels refused\n", channels);
        return 1;
    }

    const auto before = host.parameters();
    std::printf("parameters: %d\n", (int)before.size());
    for (const auto& p : before)
        std::printf("  [%d] %s = %g (%s%s) steps %d%s%s\n", p.index, p.name.toRawUTF8(), p.value,
                    p.text.toRawUTF8(), p.label.toRawUTF8(), p.numSteps, p.discrete ? " discrete" : "",
                    p.automatable ? " automatable" : "");

    const double rms = run(host, sampleRate, blockSize, channels);
    const auto state = host.saveState();
    std::printf("output rms %.6f, state %d bytes\n", rms, (int)state.getSize());

    // Asks each parameter for a normalised value at least 0.4 away from its current one (0.5 goes
    // to 0.9, 1.0 to 0.1). Otherwise a restore that did nothing could pass unnoticed.
    for (auto* p : host.instance()->getParameters())
        p->setValueNotifyingHost(p->getValue() > 0.5f ? 0.1f : 0.9f);
    host.restoreState(state);

    // NaN has to be caught here, because the comparison of the two RMS values below is false for
    // NaN and would let it through.
    bool ok = std::isfinite(rms);
    const auto after = host.parameters();
    // Entries are paired by position, which relies on the plug-in listing its parameters in the
    // same order both times. Values are normalised, so one tolerance suits them all.
    for (size_t i = 0; i < after.size(); ++i)
        if (std::abs(after[i].value - before[i].value) > 1e-6f)
        {
            std::printf("MISMATCH: %s restored to %g, saved %g\n", after[i].name.toRawUTF8(), after[i].value,
                        before[i].value);
            ok = false;
        }
    const double restored = run(host, sampleRate, blockSize, channels);
    // The tolerance is absolute up to an RMS of 1.0 and relative above it: at 0.35 it is 1e-6, at
    // 4.0 it is 4e-6.
    if (std::abs(restored - rms) > 1e-6 * std::max(1.0, rms))
    {
        std::printf("MISMATCH: output rms %.6f after restoring, %.6f before\n", restored, rms);
        ok = false;
    }
    host.release();
    std::printf(ok ? "OK\n" : "FAIL\n");
    return ok ? 0 : 1;
}
