/*
 * Encodes 8-channel blocks to an intermediate Opus file and then has ffmpeg join it with the input
 * video in a Matroska output, beside a small JSON text file. The constructor settles the output
 * path and overwriting, prepare creates the Opus writer, writeBlock feeds it, and finish ends the
 * stream, writes the side file and runs ffmpeg. That last step copies both streams without
 * encoding them again.
 */
#include "GlaiveEncoder.h"

#include "EncoderLog.h"
#include "OpusMatroskaEncoder.h"
#include "OverwriteConfirmation.h"

namespace QLN::EncoderApp
{

GlaiveEncoder::GlaiveEncoder(InitParams paramsIn) : Encoder(std::move(paramsIn))
{
    // A full path: the output is ffmpeg's last argument, and a relative "-name" would be read as an option.
    outputPath = toFullPath(outputPath);
    const bool ready = confirmOverwrite(juce::File(outputPath), true);
    // Without the confirmation the old side file must stay as well.
    if (ready)
        deleteExisting(sideFile());
    setStatusMessage(juce::File(outputPath).getFileName());
    setAudioShareOfProgress(0.9);
    setReady(ready);
}

juce::File GlaiveEncoder::sideFile() const
{
    // Replaces the extension: "clip.mkv" gets "clip.txt" in the same folder.
    return juce::File(outputPath).withFileExtension("txt");
}

juce::String GlaiveEncoder::buildSideFile(const juce::String& title, VideoLayout layout)
{
    juce::String text = "{\n";
    text << "  \"title\": \"" << juce::JSON::escapeString(title) << "\",\n";
    text << "  \"is360\": true,\n";
    text << "  \"audio_encoding\": \"QLN_6_2\"";
    // Layout 1 writes no format key. The comma is put ahead of the key, so the JSON stays valid
    // either way.
    if (layout == 2 || layout == 3)
        text << ",\n  \"format\": \"" << (layout == 2 ? "3DTB" : "3DLR") << "\"";
    text << "\n}\n";
    return text;
}

bool GlaiveEncoder::prepare(float outputSampleRate, int blockSize, juce::int64)
{
    juce::Logger::writeToLog(kFileFormatNotice);
    intermediate = getJobFolder().getChildFile("-opus_file.opus");
    writer = createOpusWriter(intermediate, outputSampleRate, 8);
    block.setSize(8, std::max(blockSize, 1));
    if (writer == nullptr)
        setFailureMessage("Unable to create the Opus writer");
    return writer != nullptr;
}

bool GlaiveEncoder::writeBlock(float** spatialIn, float** headlockedIn, int, int numSamples)
{
    // Grows for a block longer than announced; old samples need not survive, as all eight channels
    // are overwritten.
    if (numSamples > block.getNumSamples())
        block.setSize(8, numSamples, false, false, true);
    // Channels 0 to 5 are spatial, 6 and 7 the headlocked pair, so headlockedIn must supply two
    // channels.
    for (int c = 0; c < 6; ++c)
        block.copyFrom(c, 0, spatialIn[c], numSamples);
    block.copyFrom(6, 0, headlockedIn[0], numSamples);
    block.copyFrom(7, 0, headlockedIn[1], numSamples);
    return writer->writeFromAudioSampleBuffer(block, 0, numSamples);
}

void GlaiveEncoder::finish()
{
    beginStage(stageEncoding, 0.9);
    const bool ended = writer->write(nullptr, 0);
    // The writer has to be gone before ffmpeg reads the intermediate file.
    writer.reset();
    if (!ended)
        throw std::runtime_error("Failed to encode the Opus stream");

    {
        juce::FileOutputStream side(sideFile(), 16384);
        if (side.failedToOpen())
            throw std::runtime_error("Failed to write the side file " +
                                     sideFile().getFullPathName().toStdString());
        // juce::FileOutputStream opens an existing file at its end, so old text has to be cut off
        // first.
        side.setPosition(0);
        side.truncate();
        side << buildSideFile(juce::File(outputPath).getFileNameWithoutExtension(), params.videoLayout);
        side.flush();
    }

    setStatusMessage("Compressing audio...");
    beginStage(stageMuxing, 0.95);
    // The capital V picks the first video stream that is not an attached picture, and -shortest
    // ends the output with the shorter input.
    const juce::StringArray arguments{params.ffmpegPath,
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
                                      "-f",
                                      "matroska",
                                      outputPath};
    runChildProcess(startTool(arguments), "encoding failed", "muxing overhead");
}

} // namespace QLN::EncoderApp
