// The encoder job's own audio work for a 10-channel, 10-minute mix at 44.1 kHz: read the .qln file (WavPack
// decoding through the playback engine's reader), bring the 8-channel mix through the block loop, resample
// both mixes to 48 kHz with the job's converters, and write a 10-channel 24-bit WAV, on one core; reported
// as times faster than real time. Beside it, in the same run, sox resamples the same audio (the WAV the .qln
// file was made from) to 48 kHz at its very high quality (-v) on one thread, writing 24-bit WAV.
// The files are made once into /tmp by sox and wavpack.

#include "AudioFileOpener.h"
#include "Encoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace QLN::EncoderApp;

constexpr double kSeconds = 600.0;
const std::string kFolder = "/tmp/ombra-bench-encoder";

bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

bool haveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/** The 10-channel source WAV and the .qln made of it; empty when sox or wavpack is missing. */
std::string makeFiles(std::string& error)
{
    const std::string wav = kFolder + "/mix10_44k1.wav";
    const std::string qln = kFolder + "/mix10_44k1.qln";
    if (exists(wav) && exists(qln))
        return qln;
    for (const char* tool : {"sox", "wavpack"})
        if (!haveProgram(tool))
        {
            error = std::string(tool) + " is not installed (scripts/bootstrap.sh bench installs it)";
            return {};
        }
    const std::string header = kFolder + "/header.bin";
    const std::string command =
        "mkdir -p " + kFolder + " && sox -n -r 44100 -b 16 -c 10 " + wav + " synth " +
        std::to_string(static_cast<int>(kSeconds)) +
        " sine 300 sine 400 sine 500 sine 600 sine 700 sine 800 sine 900 sine 1000 pinknoise pinknoise gain "
        "-6 && "
        "wavpack -q -y -f " +
        wav + " -o " + kFolder +
        "/mix10.wv && "
        // The .qln header: "qlwp", the channel counts 10, 8 and 2 (16-bit little-endian), 32 reserved bytes.
        "printf 'qlwp\\012\\000\\010\\000\\002\\000' > " +
        header + " && head -c 32 /dev/zero >> " + header + " && cat " + header + " " + kFolder +
        "/mix10.wv > " + qln + " && rm -f " + kFolder + "/mix10.wv " + header;
    if (std::system(command.c_str()) != 0)
    {
        error = "making the benchmark's files failed";
        return {};
    }
    return qln;
}

/** One decoding of the .qln file shared by its two channel ranges: the last block read is kept. */
struct SharedBlocks
{
    explicit SharedBlocks(juce::AudioFormatReader& sourceIn)
        : source(sourceIn), buffer(static_cast<int>(sourceIn.numChannels), 2048)
    {
    }
    const juce::AudioBuffer<float>& read(juce::int64 startIn, int numSamples)
    {
        if (startIn != start || numSamples != count)
        {
            buffer.setSize(buffer.getNumChannels(), numSamples, false, false, true);
            source.read(&buffer, 0, numSamples, startIn, true, true);
            start = startIn;
            count = numSamples;
        }
        return buffer;
    }
    juce::AudioFormatReader& source;
    juce::AudioBuffer<float> buffer;
    juce::int64 start = -1;
    int count = 0;
};

/** Channels [first, first + count) of the shared file. */
class ChannelRangeReader : public juce::AudioFormatReader
{
  public:
    ChannelRangeReader(SharedBlocks& blocksIn, int firstIn, int count)
        : juce::AudioFormatReader(nullptr, "channels"), blocks(blocksIn), source(blocksIn.source),
          first(firstIn)
    {
        sampleRate = source.sampleRate;
        bitsPerSample = source.bitsPerSample;
        lengthInSamples = source.lengthInSamples;
        numChannels = static_cast<unsigned int>(count);
        usesFloatingPointData = true;
    }
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int numSamples) override
    {
        const auto& buffer = blocks.read(start, numSamples);
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                juce::FloatVectorOperations::copy(reinterpret_cast<float*>(dest[c]) + offset,
                                                  buffer.getReadPointer(first + c), numSamples);
        return true;
    }

  private:
    SharedBlocks& blocks;
    juce::AudioFormatReader& source;
    int first;
};

/** Writes the 8 + 2 channels of every block into one 24-bit WAV at 48 kHz. */
class WavWritingEncoder : public Encoder
{
  public:
    explicit WavWritingEncoder(InitParams params) : Encoder(params) { setReady(true); }
    bool isHeadlockCapable() override { return true; }
    float getOutputSampleRate() override { return 48000.0f; }
    bool prepare(float rate, int, juce::int64) override
    {
        juce::File(outputPath).deleteFile();
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(juce::File(outputPath).createOutputStream(16384).release(), rate, 10,
                                         24, {}, 0));
        return writer != nullptr;
    }
    bool writeBlock(float** spatialIn, float** headlockedIn, int, int n) override
    {
        const float* channels[10];
        for (int c = 0; c < 8; ++c)
            channels[c] = spatialIn[c];
        channels[8] = headlockedIn[0];
        channels[9] = headlockedIn[1];
        written += n;
        return writer->writeFromFloatArrays(channels, 10, n);
    }
    void cleanUp() override { writer.reset(); }

    long long written = 0;

  private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

void EncoderJobAudio(benchmark::State& state)
{
    std::string error;
    const std::string qln = makeFiles(error);
    if (qln.empty())
    {
        state.SkipWithError(error.c_str());
        return;
    }
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        AudioFileOpener opener;
        std::unique_ptr<juce::AudioFormatReader> file(opener.open(juce::File(qln)));
        if (file == nullptr || file->numChannels != 10)
        {
            state.SkipWithError("the .qln file did not open as 10 channels");
            return;
        }
        SharedBlocks blocks(*file);
        ChannelRangeReader spatial(blocks, 0, 8);
        ChannelRangeReader headlocked(blocks, 8, 2);
        Encoder::InitParams params;
        params.spatial = &spatial;       // channels 0-7 of the mix
        params.headlocked = &headlocked; // channels 8-9
        params.outputPath = kFolder + "/ours_48k.wav";
        WavWritingEncoder job(params);
        if (job.runNow() != Encoder::RunResult::finished || job.written != 28800000)
        {
            state.SkipWithError("the job did not write the whole mix");
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["x_realtime"] = kSeconds / seconds;
}

void SoxResample(benchmark::State& state)
{
    std::string error;
    if (!haveProgram("sox"))
    {
        state.SkipWithError(
            "sox is not installed: it is this benchmark's peer (scripts/bootstrap.sh bench installs it)");
        return;
    }
    if (makeFiles(error).empty())
    {
        state.SkipWithError(error.c_str());
        return;
    }
    double seconds = 0.0;
    const std::string command = "sox --single-threaded -V1 " + kFolder + "/mix10_44k1.wav -b 24 " + kFolder +
                                "/sox_48k.wav rate -v 48000";
    // sox's start-up (the process, the files' headers, the design of its resampling filter): the best of
    // three runs of the same command stopped after the first sample, taken off each run. The encoder job runs
    // in this process and has no process start-up.
    const std::string firstSample = "sox --single-threaded -V1 " + kFolder + "/mix10_44k1.wav -b 24 " +
                                    kFolder + "/sox_48k.wav trim 0 1s rate -v 48000";
    double startup = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const auto start = Clock::now();
        if (std::system(firstSample.c_str()) != 0)
        {
            state.SkipWithError("sox failed");
            return;
        }
        startup = std::min(startup, std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (auto _ : state)
    {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("sox failed");
            return;
        }
        seconds = std::max(std::chrono::duration<double>(Clock::now() - start).count() - startup, 1e-9);
        state.SetIterationTime(seconds);
    }
    state.counters["x_realtime"] = kSeconds / seconds;
    state.counters["startup_s"] = startup;
}
} // namespace

BENCHMARK(EncoderJobAudio)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);
BENCHMARK(SoxResample)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);
