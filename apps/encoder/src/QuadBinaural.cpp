/*
 * Renders one spatial mix into four stereo WAV files, each for a different head direction. Every
 * render has its own rotated ambisonic decoder, which makes speaker feeds, and its own speaker
 * array, which turns those feeds into two ear signals with HRTF data common to all four. prepare
 * builds these and opens temporary files, writeBlock runs each block through the renders in turn,
 * and finish moves the files to their targets. The buffers feeds and stereo are shared, so the
 * renders cannot run in parallel as they stand.
 */
#include "QuadBinaural.h"

#include "BformatEncoder.h"
#include "OverwriteConfirmation.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

std::array<juce::File, 4> QuadBinaural::targetFiles(const juce::String& path)
{
    // An absolute path is kept and a relative one is taken from the working directory. The suffix
    // follows the whole path, so "mix" in /out gives /out/mix_0.wav.
    const juce::String full = juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName();
    return {juce::File(full + "_0.wav"), juce::File(full + "_90.wav"), juce::File(full + "_180.wav"),
            juce::File(full + "_270.wav")};
}

QuadBinaural::QuadBinaural(InitParams paramsIn) : Encoder(std::move(paramsIn))
{
    const auto targets = targetFiles(outputPath);
    // In the order of targetFiles. The "_270" file uses -90 degrees, which is the same direction.
    const float yaws[4] = {0.0f, 90.0f, 180.0f, -90.0f};
    juce::StringArray names;
    for (size_t i = 0; i < 4; ++i)
    {
        renders[i].target = targets[i];
        renders[i].yawDegrees = yaws[i];
        names.add(targets[i].getFileName());
    }
    // One question, about the "_0" file, is asked for the set. When it is declined, the other
    // three files are left alone too.
    const bool ready = confirmOverwrite(renders[0].target, true);
    if (ready)
        for (size_t i = 1; i < 4; ++i)
            deleteExisting(renders[i].target);
    setStatusMessage(names.joinIntoString(", "));
    setReady(ready);
}

QuadBinaural::~QuadBinaural()
{
    // The base class destructor could not reach this class's cleanUp, so it is called here. After
    // a normal clean-up it finds only empty pointers and does nothing.
    cleanUp();
}

bool QuadBinaural::prepare(float outputSampleRate, int blockSize, juce::int64)
{
    CoreError error = CoreError::NoError;
    // The four speaker arrays are given a plain pointer to this data, so it is held in a member
    // and not in a local variable.
    sharedData = CreateSharedDataUPtr(error, outputSampleRate, SharedData::HrtfType::StandardFullRate);
    if (sharedData == nullptr)
    {
        setFailureMessage("The HRTF data could not be made (error " + juce::String(static_cast<int>(error)) +
                          ")");
        return false;
    }
    const auto metadata = makeEncoderWavMetadata("Quillon");
    bool allWriters = true;
    for (auto& render : renders)
    {
        render.temporary = std::make_unique<juce::TemporaryFile>(render.target);
        render.speakers =
            CreateSpeakerArrayUPtr(error, outputSampleRate, blockSize, 1.0f, sharedData.get(),
                                   SpeakerConfiguration::Points29, PannerType::HrtfStandard, false, false);
        // Leaving the loop keeps later create calls from overwriting the error code, which is
        // reported after the loop.
        if (render.speakers == nullptr)
            break;
        render.decoder = CreateAmbiDecoderUPtr(error, blockSize, AmbisonicsFormat::Hybrid8,
                                               SpeakerConfiguration::Points29);
        if (render.decoder == nullptr)
            break;
        render.writer = createWavWriter(render.temporary->getFile(), outputSampleRate, 2, 24, metadata);
        // One failed writer is remembered to the end of the loop, where it fails the whole job;
        // there is no output with fewer than four files.
        allWriters = allWriters && render.writer != nullptr;
        if (allWriters)
        {
            // The factor is pi / 180, so 90 degrees become about 1.5708 radians and -90 about
            // -1.5708.
            render.decoder->setRotationEuler(0.0f, 0.0f,
                                             static_cast<float>(render.yawDegrees * 0.017453292519943295));
            // One block of silence takes the decoder's fade-in from the first block of sound.
            juce::AudioBuffer<float> silence(8, blockSize);
            juce::AudioBuffer<float> speakerFeeds(render.speakers->getNumSpeakers(), blockSize);
            silence.clear();
            AudioBuffer<float> in(silence.getArrayOfWritePointers(), 8, blockSize);
            AudioBuffer<float> out(speakerFeeds.getArrayOfWritePointers(), speakerFeeds.getNumChannels(),
                                   blockSize);
            render.decoder->process(in, out, 8, blockSize);
        }
    }
    if (error != CoreError::NoError)
    {
        setFailureMessage("The binaural renderer could not be made (error " +
                          juce::String(static_cast<int>(error)) + ")");
        return false;
    }
    if (!allWriters)
    {
        setFailureMessage("Unable to create the WAV writers");
        return false;
    }
    // The first render's speaker count fits all four because they are made with the same speaker
    // configuration.
    feeds.setSize(renders[0].speakers->getNumSpeakers(), std::max(blockSize, 1));
    stereo.setSize(2, std::max(blockSize, 1));
    return true;
}

bool QuadBinaural::writeBlock(float** spatialIn, float**, int numSpatialChannels, int numSamples)
{
    if (numSamples > feeds.getNumSamples())
        return false; // the engine objects were made for the block size prepare was given
    for (auto& render : renders)
    {
        AudioBuffer<float> in(spatialIn, numSpatialChannels, numSamples);
        AudioBuffer<float> out(feeds.getArrayOfWritePointers(), feeds.getNumChannels(), numSamples);
        if (render.decoder->process(in, out, numSpatialChannels, numSamples) != CoreError::NoError)
            return false;
        AudioBuffer<float> ears(stereo.getArrayOfWritePointers(), 2, numSamples);
        render.speakers->process(out, ears, numSamples);
        // The ears are written before the next render starts, since that one overwrites both feeds
        // and stereo.
        if (!render.writer->writeFromAudioSampleBuffer(stereo, 0, numSamples))
            return false;
    }
    return true;
}

void QuadBinaural::finish()
{
    for (auto& render : renders)
    {
        // Destroying the writer completes the WAV header and closes the file, which must happen
        // before the file is moved over the target.
        render.writer.reset();
        if (!render.temporary->overwriteTargetFileWithTemporary())
        {
            juce::Logger::writeToLog("! Failed to overwrite target file: " + render.target.getFileName());
            throw std::runtime_error("Failed to overwrite target file");
        }
    }
}

void QuadBinaural::cleanUp()
{
    for (auto& render : renders)
    {
        // The writer is closed first so that the TemporaryFile can delete a file that is no longer
        // open.
        render.writer.reset();
        render.temporary.reset();
    }
}

} // namespace QLN::EncoderApp
