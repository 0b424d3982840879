/*
 * Drives an encoding job on the calling thread and leaves the output itself to the derived class.
 * runNow() notes the state of the target and calls run(), which goes through runBlockLoop(),
 * finish() and cleanUp() and then reports to the listeners. The block loop reads both inputs,
 * brings them to 8 and 2 channels at the output rate and passes matching blocks to writeBlock().
 * Exceptions become a failed result, and cancelling is polled from two flags at each stage.
 * Helpers for derived classes run external tools and keep their intermediate files in a folder
 * that lives as long as the encoder.
 */
#include "Encoder.h"

#include "EncoderLog.h"
#include "EncoderMetadata.h"
#include "SpatialAudioFormats.h"
#include "renderer/AmbiConverter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace QLN::EncoderApp
{

const char* const Encoder::stageConvertingAudio = "converting audio";
const char* const Encoder::stageEncoding = "encoding";
const char* const Encoder::stageMuxing = "muxing";

void Encoder::Listener::encoderFailed(Encoder*, const juce::String&) {}

juce::String defaultSpatialMediaPath()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("Data")
        .getChildFile("spatial-media-2.0")
        .getChildFile("spatialmedia")
        .getFullPathName();
}

Encoder::Encoder(InitParams paramsIn)
    : params(paramsIn), outputPath(params.outputPath), playbackMetadataPath(params.playbackMetadataPath),
      spatial(params.spatial), headlocked(params.headlocked), spatialFormat(params.spatialFormat),
      statusMessage("Encoding..")
{
    std::copy(std::begin(params.channelMap), std::end(params.channelMap), channelMap);
    if (params.spatialMediaPath.isEmpty())
        params.spatialMediaPath = defaultSpatialMediaPath();
}

Encoder::~Encoder()
{
    // An empty File means that getJobFolder() was not used, so there is nothing to delete.
    if (jobFolder != juce::File())
        jobFolder.deleteRecursively();
}

bool Encoder::isCancelRequested() const
{
    // The external flag is read through a pointer, so its owner has to keep it alive while the
    // encoder may run.
    return cancelRequested.load() || (externalCancel != nullptr && externalCancel->load());
}

void Encoder::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void Encoder::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

juce::String Encoder::getStatusMessage() const
{
    // The text may be read on one thread while the job changes it on another, so both sides take
    // the lock and work with a copy.
    std::lock_guard<std::mutex> lock(statusLock);
    return statusMessage;
}

void Encoder::setStatusMessage(const juce::String& text)
{
    std::lock_guard<std::mutex> lock(statusLock);
    statusMessage = text;
}

void Encoder::setProgress(double value)
{
    progress.store(value);
    // The callback runs synchronously on the job's thread, so a slow one delays the encode.
    if (progressCallback)
        progressCallback(value, stage);
}

void Encoder::beginStage(const juce::String& newStage, double atProgress)
{
    stage = newStage;
    // Progress does not step back when a stage begins: a stage starting at 0.5 after 0.6 was
    // reached stays at 0.6.
    setProgress(std::max(progress.load(), atProgress));
}

juce::File Encoder::getJobFolder()
{
    if (jobFolder != juce::File())
        return jobFolder;
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp() replaces the six X characters in place, so the string must be writable, and it
    // holds the real path afterwards. An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-encoder-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("Cannot create a folder for intermediate files in " +
                                 std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp"));
    jobFolder = juce::File(juce::String::fromUTF8(pattern.c_str()));
    return jobFolder;
}

// An encoder that is not ready returns before the target is looked at, so an existing file there
// is not touched.
Encoder::RunResult Encoder::runNow()
{
    if (!readyFlag)
        return lastResult = RunResult::notReady;
    const juce::File output(outputPath);
    // This snapshot lets removePartialOutput() tell a file that was already there from one written
    // by this run.
    outputExisted = output.exists();
    outputModified = output.getLastModificationTime();
    outputSize = output.getSize();
    failureMessage = {};
    run();
    return lastResult;
}

void Encoder::removePartialOutput()
{
    const juce::File output(outputPath);
    if (!output.existsAsFile())
        return;
    // An earlier file with the same time and size is kept, so a job that fails before replacing
    // the target does not cost the user the old result.
    if (outputExisted && output.getLastModificationTime() == outputModified && output.getSize() == outputSize)
        return; // untouched by this run
    output.deleteFile();
}

// Failures inside the job arrive here as exceptions and end in the catch block, which records the
// message, removes partial output and tells the listeners.
void Encoder::run()
{
    try
    {
        if (spatial == nullptr && headlocked == nullptr)
            throw std::runtime_error(
                "No audio input: neither a spatial nor a head-locked audio file could be read.");
        // Stored directly because beginStage() keeps the larger value; after an earlier run that
        // would still be 1.0.
        progress.store(0.0);
        beginStage(stageConvertingAudio, 0.0);
        runBlockLoop();
        // This path tells no listener; the caller learns of it from the result and the failure
        // message.
        if (lastResult == RunResult::notPrepared)
        {
            if (failureMessage.isEmpty())
                failureMessage = "The encoder could not prepare its output.";
            juce::Logger::writeToLog("! " + failureMessage);
            return;
        }
        // Skipping finish() after a cancel keeps encoders such as BformatEncoder from replacing
        // the target with a truncated file.
        if (!isCancelRequested())
            finish();
        cleanUp();
        // Asked again because the cancel may have come during finish(), when the target may
        // already have been written.
        if (isCancelRequested())
        {
            // A cancelled job leaves no partial output behind (and so appends no playback metadata either).
            removePartialOutput();
            lastResult = RunResult::cancelled;
            return;
        }
        // Comes after finish() and cleanUp(), as it changes the file at its final path. An
        // exception here makes the job fail and removes the output.
        if (playbackMetadataPath.isNotEmpty() && writesIsoMediaFile())
            appendPlaybackMetadata(outputPath.toStdString(), playbackMetadataPath.toStdString());
        setProgress(1.0);
        lastResult = RunResult::finished;
        // Going backwards lets a listener remove itself during the call without another one being
        // skipped.
        for (int i = listeners.size(); --i >= 0;)
            listeners.getUnchecked(i)->encoderFinished(this);
    }
    catch (const std::exception& e)
    {
        failureMessage = juce::String::fromUTF8(e.what());
        juce::Logger::writeToLog("! " + failureMessage);
        removePartialOutput();
        // The result is set before the listeners are told, because a listener may throw, as the
        // command line's does, and that exception leaves runNow().
        lastResult = RunResult::failed;
        for (int i = listeners.size(); --i >= 0;)
            listeners.getUnchecked(i)->encoderFailed(this, failureMessage);
    }
}

// Each round reads 1024 samples of the main input and the matching stretch of the other, pushes
// both through their resamplers and writes what both have ready. The loop counts output samples,
// so the result has exactly the converted length of the main input unless it is cancelled or a
// write returns false.
void Encoder::runBlockLoop()
{
    constexpr int inputBlock = 1024;
    // The spatial input sets the length and the timing; the head-locked one does so only when it
    // is alone.
    juce::AudioFormatReader* main = spatial != nullptr ? spatial : headlocked;
    const double mainRate = main->sampleRate;
    const float wanted = getOutputSampleRate();
    // An encoder that returns 0, as BformatEncoder does, gets the rate of the main input.
    const double outputRate = wanted > 0.0f ? static_cast<double>(wanted) : mainRate;
    // Checked here because the block sizes and rate quotients below divide by these rates.
    if (mainRate <= 0.0 || (spatial != nullptr && spatial->sampleRate <= 0.0) ||
        (headlocked != nullptr && headlocked->sampleRate <= 0.0))
        throw std::runtime_error("An input audio file has no sample rate.");

    // With a 48000 Hz output, a 44100 Hz head-locked file gives 1115 and a 48000 Hz spatial file
    // gives 1024; the buffers later use the larger one.
    const int headlockedBlock =
        outputBlockSize(headlocked != nullptr ? headlocked->sampleRate : spatial->sampleRate, outputRate);
    const int spatialBlock =
        spatial != nullptr ? outputBlockSize(spatial->sampleRate, outputRate) : headlockedBlock;
    const juce::int64 mainLength = std::max<juce::int64>(main->lengthInSamples, 0);
    const long long total = convertedLength(mainLength, mainRate, outputRate);

    // The spatial input in the converter's format: its channels up to the format's count, silence for
    // missing ones; extra channels (the head-locked pair of a .qln file, say) are not part of the mix.
    const int formatChannels = getNumChannels(spatialFormat);
    std::unique_ptr<AmbiConverter> converter;
    if (spatial != nullptr)
    {
        if (static_cast<int>(spatial->numChannels) != formatChannels)
            juce::Logger::writeToLog("Spatial input has " + juce::String(spatial->numChannels) +
                                     " channels, its format " + juce::String(formatChannels) +
                                     ": missing channels are silent, extra ones unused");
        // Format 1 goes into the mix directly; the others pass through a converter to Hybrid8
        // first.
        if (spatialFormat != 1)
        {
            CoreError error = CoreError::NoError;
            converter = CreateAmbiConverterUPtr(error, toAmbisonicsFormat(spatialFormat),
                                                AmbisonicsFormat::Hybrid8, false);
            if (error != CoreError::NoError || converter == nullptr)
                throw std::runtime_error(
                    "Cannot convert the spatial audio format to the 8-channel format (error " +
                    std::to_string(static_cast<int>(error)) + ").");
        }
    }

    // The length passed here counts input samples, not output samples. A block in writeBlock() may
    // be longer than spatialBlock, up to outputCapacity.
    if (!prepare(static_cast<float>(outputRate), spatialBlock, mainLength))
    {
        lastResult = RunResult::notPrepared;
        return;
    }

    // The head-locked stream follows the main one by time when its rate differs; each output block is as
    // long as the main stream's, whatever the other stream produced.
    const int outputCapacity = std::max(spatialBlock, headlockedBlock);
    const bool headlockedFollows = spatial != nullptr && headlocked != nullptr;
    // At 44100 Hz beside 48000 Hz, 1024 * 44100 / 48000 = 940.8 gives 941, plus 1 as a margin for
    // rounding.
    const int headlockedInputMax =
        headlockedFollows
            ? static_cast<int>(std::ceil(inputBlock * headlocked->sampleRate / spatial->sampleRate)) + 1
            : inputBlock;
    if (spatial != nullptr)
        spatialResampler =
            std::make_unique<ResamplerBank>(8, spatial->sampleRate, outputRate, inputBlock, outputCapacity);
    if (headlocked != nullptr)
        headlockedResampler = std::make_unique<ResamplerBank>(2, headlocked->sampleRate, outputRate,
                                                              headlockedInputMax, outputCapacity);

    const int readerChannels = spatial != nullptr ? static_cast<int>(spatial->numChannels) : 0;
    juce::AudioBuffer<float> input(readerChannels, inputBlock);
    juce::AudioBuffer<float> converterInput(converter != nullptr ? formatChannels : 0, inputBlock);
    juce::AudioBuffer<float> mix(8, inputBlock);
    juce::AudioBuffer<float> spatialOut(8, outputCapacity);
    juce::AudioBuffer<float> headlockedIn(2, headlockedInputMax);
    juce::AudioBuffer<float> headlockedOut(2, outputCapacity);

    juce::int64 position = 0;
    juce::int64 headlockedPosition = 0;
    long long written = 0;
    // The resamplers hold back samples, so the input can run out before total is reached. Reads
    // past the end deliver silence, which pushes the last real samples out.
    while (written < total && !isCancelRequested())
    {
        input.clear();
        mix.clear();
        spatialOut.clear();
        headlockedIn.clear();
        headlockedOut.clear();
        // This is position / mainLength: 1024 of 4096 samples give 0.25. It can pass 1 while the
        // tail is pushed out, hence the clamp, and audioShare leaves the rest of the scale to
        // later stages.
        const double fraction = mainLength > 0 ? 1.0 - static_cast<double>(mainLength - position) /
                                                           static_cast<double>(mainLength)
                                               : 1.0;
        setProgress(audioShare * std::clamp(fraction, 0.0, 1.0));

        if (spatial != nullptr)
        {
            spatial->read(&input, 0, inputBlock, position, true, true);
            if (converter != nullptr)
            {
                converterInput.clear();
                // Input channels beyond the format's count are dropped, and missing ones stay
                // silent because the buffer was just cleared.
                for (int c = 0; c < std::min(readerChannels, formatChannels); ++c)
                    converterInput.copyFrom(c, 0, input, c, 0, inputBlock);
                AudioBuffer<float> from(converterInput.getArrayOfWritePointers(), formatChannels, inputBlock);
                AudioBuffer<float> to(mix.getArrayOfWritePointers(), 8, inputBlock);
                const CoreError error = converter->process(from, to, inputBlock);
                if (error != CoreError::NoError)
                    throw std::runtime_error("The spatial audio conversion failed (error " +
                                             std::to_string(static_cast<int>(error)) + ").");
            }
            else
            {
                for (int c = 0; c < std::min(readerChannels, 8); ++c)
                    mix.copyFrom(c, 0, input, c, 0, inputBlock);
            }
        }
        int headlockedRead = inputBlock;
        if (headlockedFollows)
        {
            // Worked out from the absolute position, so rounding errors do not add up. With 44100
            // Hz beside 48000 Hz the targets are 940 and 1881, so the first two blocks read 940
            // and 941 samples.
            const auto target =
                static_cast<juce::int64>(std::floor(static_cast<long double>(position + inputBlock) *
                                                    headlocked->sampleRate / spatial->sampleRate));
            headlockedRead =
                static_cast<int>(std::clamp<juce::int64>(target - headlockedPosition, 0, headlockedInputMax));
        }
        if (headlocked != nullptr && headlockedRead > 0)
            headlocked->read(&headlockedIn, 0, headlockedRead, headlockedPosition, true, true);
        position += inputBlock;
        headlockedPosition += headlockedRead;

        // Both mixes go into their converters; a block is as long as what both have ready (the converters of
        // two different rates fill their delay at different times), and at most the output block.
        int available = outputCapacity;
        if (spatial != nullptr)
        {
            // The channel map is applied here: resampler i is fed from mix channel channelMap[i].
            // The clamp keeps a bad entry inside the 8 channels.
            for (int i = 0; i < 8; ++i)
                (*spatialResampler)[i].push(mix.getReadPointer(std::clamp(channelMap[i], 0, 7)), inputBlock);
            // One channel can speak for the rest, as they have the same rates and have been given
            // the same number of samples.
            available = std::min(available, (*spatialResampler)[7].available());
        }
        if (headlocked != nullptr)
        {
            for (int i = 0; i < 2; ++i)
                (*headlockedResampler)[i].push(headlockedIn.getReadPointer(i), headlockedRead);
            available = std::min(available, (*headlockedResampler)[1].available());
        }
        const int produced = std::max(available, 0);
        // Taking the same count from both banks keeps them aligned in time; what one has in excess
        // waits in its buffer for the next round.
        if (spatial != nullptr)
            for (int i = 0; i < 8; ++i)
                (*spatialResampler)[i].pop(spatialOut.getWritePointer(i), produced);
        if (headlocked != nullptr)
            for (int i = 0; i < 2; ++i)
                (*headlockedResampler)[i].pop(headlockedOut.getWritePointer(i), produced);

        // Trims the last block: with 300 samples left and 1024 produced, 300 are written.
        const int n = static_cast<int>(std::min<long long>(total - written, produced));
        written += n;
        float* spatialChannels[8];
        float* headlockedChannels[2];
        for (int i = 0; i < 8; ++i)
            spatialChannels[i] = spatialOut.getWritePointer(i);
        for (int i = 0; i < 2; ++i)
            headlockedChannels[i] = headlockedOut.getWritePointer(i);
        // While the resampling filters fill, n is 0 and the encoder is not called.
        if (n != 0 && !writeBlock(spatialChannels, headlockedChannels, 8, n))
            break;
    }
}

// The command line is logged before the start, so the log shows it even when the tool does not get
// going.
std::unique_ptr<ToolProcess> Encoder::startTool(const juce::StringArray& arguments)
{
    logCommandLine(arguments);
    auto process = std::make_unique<ToolProcess>();
    process->start(arguments);
    return process;
}

// Follows a started tool until it ends, copying its output to the log. Success needs both exit
// code 0 and output that matches the pattern; otherwise the exception carries what as its text and
// makes the job fail.
void Encoder::runChildProcess(std::unique_ptr<ToolProcess> process, const juce::String& what,
                              const std::string& expectedPattern)
{
    // After a cancel this returns without an error, since run() checks the flag itself and reports
    // the cancel.
    if (isCancelRequested() || process == nullptr)
        return;
    constexpr size_t chunkSize = 102400;
    std::string capture;  // the whole output, for the pattern
    std::string unlogged; // read but not logged yet
    // The log gets whole chunks of chunkSize bytes as they arrive and the rest, as one entry, at the end.
    auto log = [&](bool rest)
    {
        size_t start = 0;
        // With 250000 bytes waiting, two chunks of 102400 are logged and 45200 stay for later.
        for (; unlogged.size() - start >= chunkSize; start += chunkSize)
            juce::Logger::writeToLog(
                juce::String::fromUTF8(unlogged.data() + start, static_cast<int>(chunkSize)));
        unlogged.erase(0, start);
        if (rest)
        {
            juce::Logger::writeToLog(
                juce::String::fromUTF8(unlogged.data(), static_cast<int>(unlogged.size())));
            unlogged.clear();
        }
    };
    auto drain = [&]
    {
        std::string got;
        while (process->readAvailable(got, chunkSize) > 0)
        {
            capture += got;
            unlogged += got;
            got.clear();
            log(false);
        }
    };

    for (;;)
    {
        drain();
        if (isCancelRequested())
        {
            log(true);
            juce::Logger::writeToLog("! canceled");
            // The remaining output is logged before the kill. The return is a normal one, so
            // neither the exit code nor the pattern is checked.
            process->kill();
            return;
        }
        // A tool that has ended is done, even when a program it left behind still holds its output open.
        if (!process->isRunning())
            break;
        // Waiting keeps the loop from spinning, and its limit lets a cancel be noticed while the
        // tool is silent.
        process->waitForOutputOrExit(250);
    }
    // Picks up what the tool wrote between the last read and its end; without it the closing lines
    // could be missing from the pattern check.
    drain();
    log(true);
    const int exitCode = process->getExitCode();
    if (exitCode != 0)
        throw std::runtime_error((what + " (exit code " + juce::String(exitCode) + ")").toStdString());
    const RE2 pattern(expectedPattern);
    // The pattern may match anywhere in the output. One that does not compile counts as a
    // mismatch.
    if (!pattern.ok() || !RE2::PartialMatch(capture, pattern))
        throw std::runtime_error(
            (what + " (expected /" + juce::String(expectedPattern) + "/)").toStdString());
}

// Returns an empty string when the program cannot be started. The exit code is not looked at, so
// output of a failing program is returned as well.
std::string getProcessOutput(const std::string& program, const std::string& argument)
{
    ToolProcess process;
    juce::StringArray arguments{juce::String::fromUTF8(program.c_str()),
                                juce::String::fromUTF8(argument.c_str())};
    if (!process.start(arguments))
        return {};
    std::string output;
    for (;;)
    {
        // The output string itself collects the pieces, so the body stays empty.
        while (process.readAvailable(output, 1 << 20) > 0)
        {
        }
        if (!process.isRunning())
            break;
        process.waitForOutputOrExit(250);
    }
    // Reads once more after the exit for output that arrived since the last pass.
    while (process.readAvailable(output, 1 << 20) > 0)
    {
    }
    return output;
}

} // namespace QLN::EncoderApp
