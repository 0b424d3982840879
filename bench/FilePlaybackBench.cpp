// The file-playing sources' cost per block, decoding on the audio thread so that a run does the same
// work every time (instruction counts repeat under callgrind): an audio object playing a looping mono
// 44.1 kHz asset at rate 1.37 in a 48 kHz engine, and one playing a stereo 48 kHz asset unspatialised; a
// file decoder playing a looping 10-channel 48 kHz mix in ambisonic and in speaker mode, with and without
// seeks every 40 blocks (alternately inside its buffer and backwards, which swaps its decks) and a pause
// and fade back every 100 blocks. Each iteration renders one block of 256 frames through getAudioMix.
//
// For instruction counts: valgrind --tool=callgrind --toggle-collect='*pullFilePlaybackBlock*' with
// --benchmark_filter on one benchmark; the count divided by the iterations is the cost of a block.

#include "../engine/tests/sources/AudioObjectPcmBlob.h"
#include "engine/AudioEngine.h"
#include "engine/AudioObject.h"
#include "engine/SpatDecoderFile.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

/** Tones and a little noise, channels interleaved, each channel its own tone. */
std::vector<float> material(int frames, int channels, float rate)
{
    std::vector<float> x(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    std::uint32_t s = 9u;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
            x[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
              static_cast<std::size_t>(c)] =
                0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * (220.0 + 55.0 * c) * i / rate)) +
                0.05f * noise;
        }
    return x;
}

/** A 16-bit WAV of the samples. */
std::vector<char> wav16(const std::vector<float>& x, int channels, int rate)
{
    std::vector<char> b;
    auto put = [&b](std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto text = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    const auto data = static_cast<std::uint32_t>(x.size() * 2);
    text("RIFF");
    put(36 + data, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(static_cast<std::uint32_t>(channels * 2), 2);
    put(16, 2);
    text("data");
    put(data, 4);
    for (float v : x)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(v * 32767.0f))), 2);
    return b;
}

/** One block through the engine: the unit the instruction counts are taken over. */
__attribute__((noinline)) void pullFilePlaybackBlock(QLN::AudioEngine* engine, float* out)
{
    engine->getAudioMix(out, 2 * kBlock, 2);
    benchmark::DoNotOptimize(out);
}

QLN::AudioEngine* offlineEngine(int renderMode)
{
    AudioEngineSettings settings;
    settings.sampleRate = kRate;
    settings.bufferSize = kBlock;
    settings.deviceType = 2;
    settings.renderMode = renderMode;
    settings.numAudioObjects = 1;
    settings.numSpatDecoderFiles = 1;
    QLN::AudioEngine* engine = nullptr;
    return QLN_CreateAudioEngine(&engine, &settings) == QLN::EngineError::Success ? engine : nullptr;
}

void audioObjectBlock(benchmark::State& state, bool stereo)
{
    static const std::vector<char> mono = objecttest::pcmBlob(material(3 * 44100, 1, 44100.0f), 1, 44100.0f);
    static const std::vector<char> two = wav16(material(3 * 48000, 2, kRate), 2, 48000);
    const std::vector<char>& bytes = stereo ? two : mono;
    QLN::AudioEngine* engine = offlineEngine(1);
    QLN::AudioObject* object = nullptr;
    if (engine == nullptr || engine->createAudioObject(&object, 1) != QLN::EngineError::Success ||
        object->open(new QLN::MemStream(bytes.data(), 0, bytes.size()), true) != QLN::EngineError::Success)
    {
        state.SkipWithError("object not made");
        QLN_DestroyAudioEngine(&engine);
        return;
    }
    object->setLooping(true);
    if (stereo)
        object->setSpatialised(false);
    else
        object->setPlaybackRate(1.37f);
    object->setPosition({1.0f, 0.3f, 1.5f});
    object->play();
    std::vector<float> out(2 * kBlock);
    for (auto _ : state)
        pullFilePlaybackBlock(engine, out.data());
    engine->destroyAudioObject(object);
    QLN_DestroyAudioEngine(&engine);
}

void fileBlock(benchmark::State& state, int renderMode, bool seeks)
{
    static const std::vector<char> mix = wav16(material(2 * 48000, 10, kRate), 10, 48000);
    QLN::AudioEngine* engine = offlineEngine(renderMode);
    QLN::SpatDecoderFile* file = nullptr;
    QLN::IOStream* streams[2] = {new QLN::MemStream(mix.data(), 0, mix.size()),
                                 new QLN::MemStream(mix.data(), 0, mix.size())};
    if (engine == nullptr || engine->createSpatDecoderFile(&file, 1) != QLN::EngineError::Success ||
        file->open(streams, true, 0) != QLN::EngineError::Success)
    {
        state.SkipWithError("file not made");
        QLN_DestroyAudioEngine(&engine);
        return;
    }
    file->setLooping(true);
    file->setFocusEnabled(true, false);
    engine->setListenerRotation(30.0f, 10.0f, 0.0f);
    file->play();
    std::vector<float> out(2 * kBlock);
    std::int64_t block = 0;
    for (auto _ : state)
    {
        if (seeks)
        {
            if (block % 80 == 40)
                file->seekToMs(static_cast<float>(file->getElapsedMs()) + 20.0f);
            else if (block % 80 == 79)
                file->seekToMs(static_cast<float>(file->getElapsedMs()) - 300.0f);
            if (block % 100 == 50)
                file->pauseWithFade(10.0f);
            else if (block % 100 == 55)
                file->playWithFade(10.0f);
        }
        pullFilePlaybackBlock(engine, out.data());
        ++block;
    }
    engine->destroySpatDecoderFile(file);
    QLN_DestroyAudioEngine(&engine);
}

} // namespace

BENCHMARK_CAPTURE(audioObjectBlock, mono_44k1_rate_1_37, false)
    ->Name("FilePlaybackBlock/object_mono_44k1_rate_1.37")
    ->Iterations(4000);
BENCHMARK_CAPTURE(audioObjectBlock, stereo_48k_direct, true)
    ->Name("FilePlaybackBlock/object_stereo_48k_direct")
    ->Iterations(4000);
BENCHMARK_CAPTURE(fileBlock, ambisonic, 1, false)
    ->Name("FilePlaybackBlock/file_10ch_ambisonic")
    ->Iterations(4000);
BENCHMARK_CAPTURE(fileBlock, speakers, 0, false)
    ->Name("FilePlaybackBlock/file_10ch_speakers")
    ->Iterations(4000);
BENCHMARK_CAPTURE(fileBlock, ambisonic_seeks, 1, true)
    ->Name("FilePlaybackBlock/file_10ch_ambisonic_seeks")
    ->Iterations(4000);
