/*
 * Turns the mix into an MP4 in two passes over intermediate files in the job folder. The
 * constructor fixes the paths, creates the converter and writes the metadata text; prepare opens
 * the WAV and writeBlock fills it with either the converted mix or the head-locked pair. finish
 * then closes the WAV, has ffmpeg join it with the video, and has the injector write the final
 * file from that MP4. The absence of a spatial input decides the channel count, the layout and the
 * injector's arguments alike, so these must change together.
 */
#include "YouTubeEncoder.h"

#include "EncoderMetadata.h"
#include "OmbraEncoder.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

YouTubeEncoder::YouTubeEncoder(InitParams paramsIn) : Encoder(paramsIn)
{
    const juce::File folder = getJobFolder();
    audioWav = folder.getChildFile("ombra-audio.wav");
    encodedMp4 = folder.getChildFile("ombra.mp4");
    metadataFile = folder.getChildFile("ombra-metadata");

    CoreError error = CoreError::NoError;
    converter =
        CreateAmbiConverterUPtr(error, AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixFirstOrder, false);
    if (error != CoreError::NoError || converter == nullptr)
        throw std::runtime_error("Cannot create the converter to first-order ambiX (error " +
                                 std::to_string(static_cast<int>(error)) + ").");

    // A relative path is resolved against the encoder's current folder here, so that the injector
    // later gets an absolute one.
    outputPath = (juce::File::isAbsolutePath(outputPath)
                      ? juce::File(outputPath)
                      : juce::File::getCurrentWorkingDirectory().getChildFile(outputPath))
                     .getFullPathName();
    setAudioShareOfProgress(0.3);
    setStatusMessage("Compressing audio...");
    setReady(true);

    // The metadata depends on the inputs and tool paths alone, not on the audio, so it can be
    // written before the first block; a failure here throws before any encoding starts.
    EncoderMetadata metadata;
    metadata.setInputs(spatialFormat, channelMap, spatial, headlocked);
    metadata.ffmpegPath = params.ffmpegPath.toStdString();
    metadata.pythonPath = params.pythonPath.toStdString();
    const std::string text = metadata.toText().toStdString();
    if (!metadataFile.replaceWithData(text.data(), text.size()))
        throw std::runtime_error("Cannot write the intermediate file " +
                                 metadataFile.getFullPathName().toStdString());
}

YouTubeEncoder::~YouTubeEncoder() = default;

bool YouTubeEncoder::prepare(float outputSampleRate, int blockSize, juce::int64)
{
    // At least one sample is allocated, even for a block size of 0.
    converted.setSize(4, std::max(blockSize, 1));
    // The WAV names no speaker positions, so that ffmpeg takes the layout "-channel_layout" gives it (a
    // 4-channel WAV with positions would be read as "quad" whatever that option says).
    writer = createIntermediateWavWriter(audioWav, outputSampleRate, isHeadlockedOnly() ? 2 : 4, false);
    if (writer == nullptr)
    {
        setFailureMessage("couldn't create writer for audio");
        return false;
    }
    return true;
}

bool YouTubeEncoder::writeBlock(float** spatialChannels, float** headlockedChannels, int, int numSamples)
{
    // A block may be longer than the one announced to prepare when the two inputs' rates differ.
    converted.setSize(4, numSamples, false, false, true);
    // The 8 and 4 channels are those of the two formats the converter was created with, so the
    // channel count passed in is not consulted.
    AudioBuffer<float> from(spatialChannels, 8, numSamples);
    AudioBuffer<float> to(converted.getArrayOfWritePointers(), 4, numSamples);
    const CoreError error = converter->process(from, to, numSamples);
    const bool written =
        isHeadlockedOnly() ? writer->writeFromFloatArrays(headlockedChannels, 2, numSamples)
                           : writer->writeFromFloatArrays(converted.getArrayOfReadPointers(), 4, numSamples);
    // A failed conversion fails the block even when the samples reached the file.
    return written && error == CoreError::NoError;
}

void YouTubeEncoder::finish()
{
    setStatusMessage("Compressing audio...");
    beginStage(stageEncoding, 0.3);
    writer.reset(); // flushes the WAV file and completes its header

    // Options before an -i apply to that input, so -channel_layout describes the WAV, not the
    // video. 0:V:0 picks the first real video stream and passes over cover pictures, and "-map 1"
    // takes the audio from the WAV, so the video's own sound is dropped. The picture is copied
    // without re-encoding, and -shortest ends the file with the shorter of the two.
    const juce::StringArray encode{params.ffmpegPath,
                                   "-v",
                                   "info",
                                   "-nostats",
                                   "-y",
                                   "-f",
                                   "mp4",
                                   "-i",
                                   params.videoPath,
                                   "-channel_layout",
                                   isHeadlockedOnly() ? "stereo" : "4.0",
                                   "-f",
                                   "wav",
                                   "-i",
                                   audioWav.getFullPathName(),
                                   "-map",
                                   "0:V:0",
                                   "-map",
                                   "1",
                                   "-shortest",
                                   "-c:v",
                                   "copy",
                                   "-c:a",
                                   "aac",
                                   "-b:a",
                                   "512k",
                                   "-f",
                                   "mp4",
                                   encodedMp4.getFullPathName()};
    runChildProcess(startTool(encode), "encoding failed", "muxing overhead");
    // After a cancel the injector must not start, as it is the step that is given outputPath.
    if (isCancelRequested())
        return;

    setStatusMessage("Adding metadata...");
    beginStage("adding metadata", 0.9);
    // The injector reads the intermediate MP4 and writes to outputPath. A job with only a
    // head-locked input passes false and an empty metadata path, because its stereo track is not
    // ambisonic.
    const juce::StringArray inject =
        buildInjectorArguments(params.pythonPath, params.spatialMediaPath, params.videoLayout,
                               encodedMp4.getFullPathName(), outputPath, !isHeadlockedOnly(),
                               isHeadlockedOnly() ? juce::String() : metadataFile.getFullPathName(), 0, true);
    runChildProcess(startTool(inject), "video metadata injection failed", "Saved file settings");
}

} // namespace QLN::EncoderApp
