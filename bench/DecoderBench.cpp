// The engine's audio format decoders beside outside decoders of the same files, in the same run, as
// multiples of real time (seconds of audio decoded per second of wall clock):
// - DecoderWav/native and /resampled: a 60 s, 10-channel, 16-bit, 44.1 kHz WAV decoded to floats at its own
//   rate and at 48 kHz, beside `sox FILE -t f32 /dev/null` (and `... rate -q 48000`, sox's cubic
//   interpolation, beside the engine's linear one);
// - DecoderQln: the same mix at 48 kHz as ".qln" (wavpack -f inside), beside `wvunpack -r` of the bare
//   WavPack file;
// - DecoderOpus: 60 s of 16-channel Opus (ffmpeg's libopus, mapping family 2) decoded packet by packet,
//   beside `ffmpeg -c:a libopus -request_sample_fmt flt -i FILE -f null -`;
// - Resampler: the cost per output frame of the decoders' conversion 44.1 -> 48 kHz (resampled decode minus
//   native decode) beside libsamplerate's linear converter called directly on the same samples.
// Counters: ours_xRT, peer_xRT and ratio = ours / peer (the aim is at least 0.9 where the codec core is the
// same library). The peers' times include their process start. The files are made once into /tmp.

#include "engine/AudioFormatDecoder.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 60.0;
const std::string kFolder = "/tmp/ombra-bench-decoders";

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/** Makes the benchmark files once; false when a tool failed. */
bool makeFiles()
{
    static const bool made = []
    {
        run("mkdir -p " + kFolder);
        const std::string tones =
            "sine 440 sine 550 sine 660 sine 770 sine 880 sine 990 sine 1100 sine 1210 sine 1320 sine 1430";
        const std::string f = kFolder + "/";
        struct Step
        {
            std::string file, command;
        } steps[] = {
            {f + "ten441.wav",
             "sox -D -n -r 44100 -c 10 -b 16 -t wavpcm " + f + "tmp.wav synth 60 " + tones + " vol 0.5"},
            {f + "ten48.wav",
             "sox -D -n -r 48000 -c 10 -b 16 -t wavpcm " + f + "tmp.wav synth 60 " + tones + " vol 0.5"},
            {f + "ten48.wv", "wavpack -q -f -y " + f + "ten48.wav -o " + f + "tmp.wav"},
            {f + "sixteen.wav", "sox -D -n -r 48000 -c 16 -b 16 " + f + "tmp.wav synth 60 " + tones +
                                    " sine 1540 sine 1650 sine 1760 sine 1870 sine 1980 sine 2090 vol 0.3"},
            {f + "amb16.ogg", "ffmpeg -nostdin -v error -y -i " + f +
                                  "sixteen.wav -c:a libopus -mapping_family 2 -b:a 512k -f ogg " + f +
                                  "tmp.wav"},
        };
        for (const auto& s : steps)
            if (!exists(s.file) &&
                !(run(s.command) && std::rename((f + "tmp.wav").c_str(), s.file.c_str()) == 0))
                return false;
        // The ".qln" file: its 42-byte header ("qlwp", 10, 8 and 2 channels, 32 zeros), then the WavPack
        // file.
        if (!exists(f + "ten48.qln"))
        {
            std::ifstream wv(f + "ten48.wv", std::ios::binary);
            std::ofstream qln(f + "tmp.qln", std::ios::binary);
            const char header[42] = {'q', 'l', 'w', 'p', 10, 0, 8, 0, 2, 0};
            qln.write(header, sizeof header);
            qln << wv.rdbuf();
            qln.close();
            if (!qln || std::rename((f + "tmp.qln").c_str(), (f + "ten48.qln").c_str()) != 0)
                return false;
        }
        return true;
    }();
    return made;
}

struct Timed
{
    double seconds = 0.0;
    std::uint64_t samples = 0;
};

/** Opens the file through the engine's factory and decodes it all in blocks of 1024 output frames. */
Timed decodeFile(const std::string& path, float rate)
{
    const auto begin = Clock::now();
    QLN::AudioFormatDecoder* d = nullptr;
    Timed t;
    if (QLN_CreateAudioFormatDecoder(&d, path.c_str(), 1024, rate) != QLN::EngineError::Success)
        return t;
    const int n = 1024 * d->getNumChannels();
    std::vector<float> block(static_cast<std::size_t>(n));
    while (!d->isEndOfStream() && !d->isEndOfDecode())
        t.samples += d->decode(block.data(), n);
    benchmark::DoNotOptimize(block.data());
    delete d;
    t.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return t;
}

double timeCommand(const std::string& command)
{
    const auto begin = Clock::now();
    if (!run(command))
        return -1.0;
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

/** Runs ours and the peer once per iteration; reports both as multiples of real time. The peer is a whole
    process: its start-up (the best of three runs of startupCommand, the same command stopped after its
    first sample or frame) is taken off each of its runs, so that it is compared at its steady rate. Ours
    runs in this process and has no process start-up; opening its decoder stays in its time. */
template <typename Ours>
void besidePeer(benchmark::State& state, Ours&& ours, const std::string& peer,
                const std::string& startupCommand)
{
    if (!makeFiles())
        return state.SkipWithError("the benchmark files could not be made (sox, wavpack, ffmpeg)");
    double startup = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const double t = timeCommand(startupCommand);
        if (t < 0.0)
            return state.SkipWithError("the peer's start-up run failed");
        startup = std::min(startup, t);
    }
    double oursTotal = 0.0, peerTotal = 0.0;
    for (auto _ : state)
    {
        const double o = ours();
        const double p = timeCommand(peer);
        if (o <= 0.0 || p <= 0.0)
            return state.SkipWithError("a decode failed");
        oursTotal += o;
        peerTotal += std::max(p - startup, 1e-9);
        state.SetIterationTime(o);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_xRT"] = kSeconds * iterations / oursTotal;
    state.counters["peer_xRT"] = kSeconds * iterations / peerTotal;
    state.counters["peer_startup_s"] = startup;
    state.counters["ratio"] = peerTotal / oursTotal;
}

void BM_DecoderWav(benchmark::State& state)
{
    const bool resampled = state.range(0) != 0;
    const std::string file = kFolder + "/ten441.wav";
    besidePeer(
        state, [&] { return decodeFile(file, resampled ? 48000.0f : 0.0f).seconds; },
        "sox " + file + " -t f32 /dev/null" + (resampled ? " rate -q 48000" : ""),
        "sox " + file + " -t f32 /dev/null trim 0 1s" + (resampled ? " rate -q 48000" : ""));
}
BENCHMARK(BM_DecoderWav)
    ->Name("DecoderWav/native")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderWav)
    ->Name("DecoderWav/resampled")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_DecoderQln(benchmark::State& state)
{
    besidePeer(
        state, [] { return decodeFile(kFolder + "/ten48.qln", 0.0f).seconds; },
        "wvunpack -q -y -r " + kFolder + "/ten48.wv -o /dev/null",
        "wvunpack -q -y -r --until=1 " + kFolder + "/ten48.wv -o /dev/null");
}
BENCHMARK(BM_DecoderQln)->Name("DecoderQln")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

/** The packets of an Ogg file's first stream (a small page reader: enough for files ffmpeg writes). */
std::vector<std::vector<std::uint8_t>> oggPackets(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> current;
    std::size_t i = 0;
    while (i + 27 <= b.size() && std::memcmp(&b[i], "OggS", 4) == 0)
    {
        const std::size_t segments = b[i + 26];
        std::size_t p = i + 27 + segments;
        for (std::size_t s = 0; s < segments && i + 27 + s < b.size(); ++s)
        {
            const std::size_t length = b[i + 27 + s];
            if (p + length > b.size())
                return packets;
            current.insert(current.end(), b.begin() + static_cast<std::ptrdiff_t>(p),
                           b.begin() + static_cast<std::ptrdiff_t>(p + length));
            p += length;
            if (length < 255)
            {
                packets.push_back(std::move(current));
                current.clear();
            }
        }
        i = p;
    }
    return packets;
}

void BM_DecoderOpus(benchmark::State& state)
{
    const std::string file = kFolder + "/amb16.ogg";
    besidePeer(
        state,
        [&]
        {
            const auto begin = Clock::now();
            const auto packets = oggPackets(file);
            QLN::AudioFormatDecoder* d = nullptr;
            if (packets.size() < 3 ||
                QLN_CreateAudioFormatDecoderFromHeader(&d, packets[0].data(), packets[0].size()) !=
                    QLN::EngineError::Success)
                return -1.0;
            std::vector<float> out(static_cast<std::size_t>(d->getNativeBlockFrames() * d->getNumChannels()));
            std::int64_t samples = 0;
            for (std::size_t p = 2; p < packets.size(); ++p)
                samples += d->decodePacket(packets[p].data(), packets[p].size(), out.data(),
                                           d->getNativeBlockFrames());
            benchmark::DoNotOptimize(samples);
            delete d;
            return samples > 0 ? std::chrono::duration<double>(Clock::now() - begin).count() : -1.0;
        },
        "ffmpeg -nostdin -v error -c:a libopus -request_sample_fmt flt -i " + file + " -f null -",
        "ffmpeg -nostdin -v error -c:a libopus -request_sample_fmt flt -i " + file +
            " -frames:a 1 -f null -");
}
BENCHMARK(BM_DecoderOpus)
    ->Name("DecoderOpus/16ch")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

/** The decoders' conversion 44.1 -> 48 kHz against libsamplerate's linear converter on the same samples. */
void BM_Resampler(benchmark::State& state)
{
    if (!makeFiles())
        return state.SkipWithError("the benchmark files could not be made");
    const std::string file = kFolder + "/ten441.wav";
    // The same samples in memory for the direct call.
    std::vector<float> input;
    {
        QLN::AudioFormatDecoder* d = nullptr;
        if (QLN_CreateAudioFormatDecoder(&d, file.c_str(), 4096, 0.0f) != QLN::EngineError::Success)
            return state.SkipWithError("decode failed");
        std::vector<float> block(4096 * 10);
        while (!d->isEndOfStream() && !d->isEndOfDecode())
        {
            const auto n = d->decode(block.data(), static_cast<int>(block.size()));
            input.insert(input.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        delete d;
    }
    const long inFrames = static_cast<long>(input.size() / 10);
    double oursExtra = 0.0, direct = 0.0;
    std::uint64_t outFrames = 0;
    for (auto _ : state)
    {
        const Timed native = decodeFile(file, 0.0f);
        const Timed resampled = decodeFile(file, 48000.0f);
        oursExtra += resampled.seconds - native.seconds;
        outFrames = resampled.samples / 10;

        const auto begin = Clock::now();
        int error = 0;
        SRC_STATE* src = src_new(SRC_LINEAR, 10, &error);
        std::vector<float> out(1024 * 10);
        long used = 0;
        while (used < inFrames)
        {
            SRC_DATA data{};
            data.data_in = input.data() + used * 10;
            data.input_frames = std::min<long>(940, inFrames - used);
            data.data_out = out.data();
            data.output_frames = 1024;
            data.src_ratio = 48000.0 / 44100.0;
            data.end_of_input = used + data.input_frames >= inFrames;
            src_process(src, &data);
            used += data.input_frames_used;
            benchmark::DoNotOptimize(out.data());
        }
        src_delete(src);
        direct += std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(resampled.seconds - native.seconds);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(outFrames);
    state.counters["ours_ns_per_frame"] = 1e9 * oursExtra / n;
    state.counters["libsamplerate_ns_per_frame"] = 1e9 * direct / n;
    state.counters["ratio"] = direct / oursExtra;
}
BENCHMARK(BM_Resampler)
    ->Name("DecoderResampler/44100to48000")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
