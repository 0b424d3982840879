/*
 * Encodes the mix to Opus block by block, then has ffmpeg join it to the video without compressing
 * either again. The channel count given to the constructor decides the path: 11 creates an
 * ambisonic converter that writeBlock runs, other counts copy eight channels straight through.
 * prepare must succeed before writeBlock, and finish must end the Opus stream before ffmpeg opens
 * it.
 */
#include "OpusMatroskaEncoder.h"

#include "EncoderLog.h"
#include "EncoderMetadata.h"
#include "OpusOggAudioFormat.h"

namespace QLN::EncoderApp
{

// getChildFile returns an absolute path unchanged, so both kinds of path can be passed.
juce::String toFullPath(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName();
}

std::unique_ptr<juce::AudioFormatWriter> createOpusWriter(const juce::File& file, double rate, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->failedToOpen())
        return nullptr;
    // The stream opens at the end of an existing file; going to the start and truncating discards
    // the old content.
    stream->setPosition(0);
    stream->truncate();
    OpusOggAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 32, {}, 0));
    // The writer now owns the stream, so the local pointer must let go or the stream would be
    // deleted twice.
    if (writer != nullptr)
        stream.release();
    return writer;
}

OpusMatroskaEncoder::OpusMatroskaEncoder(InitParams paramsIn, bool full, int channels, std::string layout,
                                         juce::String status)
    : Encoder(std::move(paramsIn)), fullProjection(full), numChannels(channels),
      layoutValue(std::move(layout)), muxingStatus(std::move(status))
{
    // The extension is replaced, not added: "take.mp4" becomes "take.mkv".
    outputPath = juce::File(toFullPath(outputPath)).withFileExtension("mkv").getFullPathName();
    if (numChannels == 11)
    {
        CoreError error = CoreError::NoError;
        toAmbix = CreateAmbiConverterUPtr(error, AmbisonicsFormat::Hybrid8,
                                          AmbisonicsFormat::AmbixSecondOrder, false);
    }
    setStatusMessage("Compressing audio...");
    setAudioShareOfProgress(0.9);
    // A job of 11 channels is ready only if its converter could be created; other counts need
    // none.
    setReady(numChannels != 11 || toAmbix != nullptr);
}

bool OpusMatroskaEncoder::prepare(float outputSampleRate, int blockSize, juce::int64)
{
    juce::Logger::writeToLog(kFileFormatNotice);
    // The name starts with a dash, so tools must be given the full path, as finish does, or they
    // would read it as an option.
    intermediate = getJobFolder().getChildFile("-opus_file.opus");
    writer = createOpusWriter(intermediate, outputSampleRate, numChannels);
    block.setSize(numChannels, std::max(blockSize, 1));
    if (writer == nullptr)
        setFailureMessage("Unable to create the Opus writer");
    return writer != nullptr;
}

bool OpusMatroskaEncoder::writeBlock(float** spatialIn, float** headlockedIn, int numSpatialChannels,
                                     int numSamples)
{
    // Grows the buffer if a block is longer than prepare was told. Old samples are not kept, as
    // the block is refilled below.
    if (numSamples > block.getNumSamples())
        block.setSize(numChannels, numSamples, false, false, true);
    block.clear();
    int next = 0;
    if (toAmbix != nullptr)
    {
        AudioBuffer<float> from(spatialIn, numSpatialChannels, numSamples);
        // Wraps the first nine channels of block, so the converter's output lands there without
        // another copy.
        AudioBuffer<float> to(block.getArrayOfWritePointers(), 9, numSamples);
        if (toAmbix->process(from, to, numSamples) != CoreError::NoError)
            return false;
        next = 9;
    }
    else
    {
        for (int c = 0; c < 8; ++c)
            block.copyFrom(c, 0, spatialIn[c], numSamples);
        next = 8;
    }
    // The pair follows the mix: channels 9 and 10 after ambiX, 8 and 9 otherwise.
    block.copyFrom(next, 0, headlockedIn[0], numSamples);
    block.copyFrom(next + 1, 0, headlockedIn[1], numSamples);
    return writer->writeFromAudioSampleBuffer(block, 0, numSamples);
}

void OpusMatroskaEncoder::finish()
{
    beginStage(stageEncoding, 0.9);
    // A write of zero samples ends the Opus stream. It must come before the reset, because
    // deleting the writer does not end the stream.
    const bool ended = writer->write(nullptr, 0);
    writer.reset(); // the intermediate is complete on disk
    if (!ended)
        throw std::runtime_error("Failed to encode the Opus stream");
    setStatusMessage("Compressing audio...");

    EncoderMetadata metadata;
    metadata.setInputs(spatialFormat, channelMap, spatial, headlocked);
    metadata.ffmpegPath = params.ffmpegPath.toStdString();
    metadata.mp4boxPath = params.mp4boxPath.toStdString();
    metadata.pythonPath = params.pythonPath.toStdString();
    metadata.focusEnabled = params.focusEnabled;
    metadata.focusWidthDegrees = params.focusSizeDeg;
    metadata.offFocusLevelDb = params.offFocusLevelDb;
    metadata.playbackMetadata = playbackMetadataPath.isNotEmpty();
    const juce::String encoderMetadata = metadata.toText();

    // With an empty status, as the ambiX encoder passes, the previous message stays on display.
    if (muxingStatus.isNotEmpty())
        setStatusMessage(muxingStatus);
    beginStage(stageMuxing, 0.95);
    // Input 0 is the video and input 1 the Opus file. Both codecs are "copy", so this step only
    // repackages and tags.
    const juce::StringArray arguments{
        params.ffmpegPath,
        "-v",
        "info",
        "-nostats",
        "-y",
        "-i",
        params.videoPath,
        "-i",
        intermediate.getFullPathName(),
        "-map",
        "0:V:0",
        "-map",
        "1",
        "-shortest",
        "-c:v",
        "copy",
        "-c:a",
        "copy",
        "-metadata:g",
        "ombra=" + encoderMetadata,
        "-metadata:s:v",
        "spherical-video=" + juce::String(buildSphericalVideoXml(params.videoLayout, fullProjection)),
        "-metadata:s:a",
        "ombra=" + juce::String(channelLayoutTag(layoutValue)),
        "-f",
        "matroska",
        outputPath};
    runChildProcess(startTool(arguments), "encoding failed", "muxing overhead");
}

} // namespace QLN::EncoderApp
