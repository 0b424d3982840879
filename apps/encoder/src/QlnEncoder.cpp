/*
 * Packs eight spatial channels and a head-locked pair into one ten-channel WavPack stream behind a
 * fixed header. prepare opens a temporary file, writes the header and sets up the WavPack context,
 * whose finished blocks come back through writeWavpackBlock into the file stream. writeBlock
 * converts and interleaves the samples, and finish flushes the context and puts the temporary file
 * in the target's place. The stream has to stay open until that flush is done.
 */
#include "QlnEncoder.h"

#include <wavpack/wavpack.h>

#include <cmath>
#include <stdexcept>

namespace QLN::EncoderApp
{

std::int32_t toQlnSample(float sample)
{
    // NaN fails both range checks below and would reach the integer conversion, which is undefined
    // for it.
    if (!(sample == sample)) // NaN
        return 0;
    // 0.5 becomes 16384, while 1.0 becomes 32768 and is held to 32767. The limits are applied as
    // floats because converting an out-of-range float to an integer is undefined.
    const float scaled = std::trunc(sample * 32768.0f);
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<std::int32_t>(scaled);
}

QlnEncoder::QlnEncoder(InitParams paramsIn, int sampleRate) : Encoder(std::move(paramsIn)), rate(sampleRate)
{
    setStatusMessage(juce::File(outputPath).getFileName());
    setReady(true);
}

QlnEncoder::~QlnEncoder()
{
    closeContext();
}

void QlnEncoder::closeContext()
{
    if (context != nullptr)
        WavpackCloseFile(context);
    // Clearing the pointer lets finish, cleanUp and the destructor each call this without closing
    // the context twice.
    context = nullptr;
}

int QlnEncoder::writeWavpackBlock(void* id, void* data, std::int32_t byteCount)
{
    auto* self = static_cast<QlnEncoder*>(id);
    // WavPack takes 0 as a failed write. A negative count would turn into a huge size_t below.
    if (self == nullptr || self->stream == nullptr || byteCount < 0)
        return 0;
    return self->stream->write(data, static_cast<size_t>(byteCount)) ? 1 : 0;
}

bool QlnEncoder::prepare(float outputSampleRate, int blockSize, juce::int64 inputLength)
{
    temporary = std::make_unique<juce::TemporaryFile>(juce::File(outputPath));
    // TemporaryFile only chooses a name beside the target and creates nothing, so a missing folder
    // has to be caught here.
    if (!temporary->getFile().getParentDirectory().isDirectory())
    {
        setFailureMessage("Unable to create temp file");
        juce::Logger::writeToLog("! Unable to create temp file");
        return false;
    }
    stream = std::make_unique<juce::FileOutputStream>(temporary->getFile(), 16384);
    if (stream->failedToOpen())
    {
        stream.reset();
        setFailureMessage("Unable to create file output stream");
        juce::Logger::writeToLog("! Unable to create file output stream");
        return false;
    }
    // The ten values given are followed by zeros up to headerSize. Each count takes two bytes, low
    // byte first, so 10, 0 reads as 10.
    const char header[headerSize] = {'q', 'l', 'w', 'p', 10, 0, 8, 0, 2, 0};
    stream->write(header, sizeof(header));

    context = WavpackOpenFileOutput(&QlnEncoder::writeWavpackBlock, this, nullptr);
    if (context == nullptr)
    {
        setFailureMessage("Unable to create wavCtx");
        juce::Logger::writeToLog("! Unable to create wavCtx");
        return false;
    }
    WavpackConfig config{};
    config.bits_per_sample = 16;
    config.bytes_per_sample = 2;
    config.num_channels = 10;
    config.channel_mask = 0;
    config.sample_rate = static_cast<std::int32_t>(outputSampleRate);
    // The fast mode trades compression for speed; the other flag lets WavPack store a stereo pair
    // with identical channels as mono.
    config.flags = CONFIG_FAST_FLAG | static_cast<int>(CONFIG_OPTIMIZE_MONO);
    // The file declares the frames the job writes: the main input's length at the file's rate.
    juce::AudioFormatReader* main = spatial != nullptr ? spatial : headlocked;
    const long long declared =
        main != nullptr ? convertedLength(inputLength, main->sampleRate, outputSampleRate) : inputLength;
    if (!WavpackSetConfiguration64(context, &config, declared, nullptr) || !WavpackPackInit(context))
    {
        setFailureMessage(juce::String("Unable to create wavCtx: ") +
                          juce::String(WavpackGetErrorMessage(context)));
        juce::Logger::writeToLog("! " + getFailureMessage());
        return false;
    }
    frames.assign(static_cast<size_t>(std::max(blockSize, 1)) * 10, 0);
    return true;
}

bool QlnEncoder::writeBlock(float** spatialIn, float** headlockedIn, int, int numSamples)
{
    // Grows the buffer for a block longer than prepare was told of: 512 frames give 5120 values,
    // and a block of 600 needs 6000.
    if (static_cast<size_t>(numSamples) * 10 > frames.size())
        frames.resize(static_cast<size_t>(numSamples) * 10);
    for (int i = 0; i < numSamples; ++i)
    {
        std::int32_t* frame = frames.data() + static_cast<size_t>(i) * 10;
        // Eight spatial and two head-locked channels are read whatever count the caller passes, so
        // all ten pointers must be valid.
        for (int c = 0; c < 8; ++c)
            frame[c] = toQlnSample(spatialIn[c][i]);
        frame[8] = toQlnSample(headlockedIn[0][i]);
        frame[9] = toQlnSample(headlockedIn[1][i]);
    }
    return WavpackPackSamples(context, frames.data(), static_cast<std::uint32_t>(numSamples)) == 1;
}

void QlnEncoder::finish()
{
    // The flush sends WavPack's last partial block through the callback, so it comes before the
    // context and the stream are closed. Both results are checked before the target is touched,
    // and a failed write leaves it as it was.
    const bool flushed = WavpackFlushSamples(context) != 0;
    closeContext();
    stream->flush();
    const bool streamOk = stream->getStatus().wasOk();
    stream.reset();
    if (!flushed || !streamOk)
        throw std::runtime_error("Failed to write the .qln file");
    if (!temporary->overwriteTargetFileWithTemporary())
    {
        juce::Logger::writeToLog("! Failed to overwrite target file");
        throw std::runtime_error("Failed to overwrite target file");
    }
}

void QlnEncoder::cleanUp()
{
    closeContext();
    stream.reset();
    // Destroying the TemporaryFile deletes a file that was not moved to the target, so a stopped
    // job leaves no partial output.
    temporary.reset();
}

} // namespace QLN::EncoderApp
