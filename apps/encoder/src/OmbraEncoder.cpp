/*
 * Turns a job's audio into the final MP4 through a chain of files in the job's folder, each stage
 * reading what the stage before it wrote. The constructor writes the XML documents, prepare opens
 * three WAV writers, and writeBlock splits the incoming channels among them. finish must close
 * those writers before ffmpeg reads the WAV files; MP4Box then attaches the XML by track number,
 * and the Python injector writes the file at outputPath. A bad tool path is thrown as an
 * exception, while a failed writer is reported by a false return.
 */
#include "OmbraEncoder.h"

#include "EncoderLog.h"
#include "EncoderMetadata.h"

#include <stdexcept>
#include <sys/stat.h>

namespace QLN::EncoderApp
{
namespace
{
const char* const stageMetadata = "adding metadata";

// juce::File expects an absolute path, so a relative one is joined to the working folder first:
// with /work as that folder, "out/a.mp4" becomes /work/out/a.mp4.
juce::File absolute(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path)
                                            : juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Replaces the whole file or throws. The constructor calls it before setReady, so a document that
// cannot be written stops the encoder from being built.
void writeText(const juce::File& file, const std::string& text)
{
    // An empty document is an empty file (replaceWithData would delete the file instead).
    if (!(text.empty() ? file.deleteFile() && file.create().wasOk()
                       : file.replaceWithData(text.data(), text.size())))
        throw std::runtime_error("Cannot write the intermediate file " +
                                 file.getFullPathName().toStdString());
}
} // namespace

// stat follows symbolic links, so a link to a regular file counts, while a folder or a device does
// not. A path that stat cannot examine gives false, not an error.
bool isExistingFile(const juce::String& path)
{
    // This declares a zeroed variable of the system's stat type, not a new type. The keyword
    // struct is needed because a function has the same name.
    struct stat info
    {
    };
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

// Unlike isExistingFile, this accepts a folder, since Python can run a package folder as well as a
// single file. finish uses it for the spatial-media path.
bool pathExists(const juce::String& path)
{
    struct stat info
    {
    };
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0;
}

juce::StringPairArray makeIntermediateWavMetadata()
{
    return juce::WavAudioFormat::createBWAVMetadata("", "Ombra Encoder", "Quillon",
                                                    juce::Time::getCurrentTime(), 0, "");
}

std::unique_ptr<juce::AudioFormatWriter> createIntermediateWavWriter(const juce::File& file, double rate,
                                                                     int channels, bool speakerPositions)
{
    // FileOutputStream opens an existing file at its end, so without this the new WAV would be
    // appended to an earlier run's data.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->failedToOpen())
        return nullptr;
    juce::WavAudioFormat wav;
    // Four channels become a quadraphonic layout and two become stereo here, unless the caller
    // asks for discrete channels.
    const juce::AudioChannelSet layout = speakerPositions
                                             ? juce::AudioChannelSet::canonicalChannelSet(channels)
                                             : juce::AudioChannelSet::discreteChannels(channels);
    // createWriterFor gets a raw pointer. Until a writer exists, the stream still belongs to the
    // local unique_ptr, which closes the file on the null path.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, layout, 24, makeIntermediateWavMetadata(), 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

juce::StringArray buildInjectorArguments(const juce::String& python, const juce::String& package,
                                         VideoLayout layout, const juce::String& input,
                                         const juce::String& output, bool spatialAudio,
                                         const juce::String& metadataPath, int trackLayoutKind,
                                         bool fullProjection)
{
    // Layout values other than 2 and 3 fall through to "none", so an unexpected value is treated
    // as monoscopic video.
    const juce::String stereo = layout == 2 ? "top-bottom" : layout == 3 ? "left-right" : "none";
    logCommandLine({python, "--version"});
    juce::Logger::writeToLog(
        juce::String::fromUTF8(getProcessOutput(python.toStdString(), "--version").c_str()));

    // The order matters: "-s" and "--equirectangular-projection" must each be followed directly by
    // their value, and input comes before output. The options added below go after these two
    // paths.
    juce::StringArray arguments{python,
                                package,
                                spatialAudio ? "-ai" : "-i",
                                "-s",
                                stereo,
                                "--equirectangular-projection",
                                fullProjection ? "full" : "half",
                                input,
                                output};
    if (metadataPath.isNotEmpty())
        arguments.addArray(juce::StringArray{"--ombra-xml", metadataPath});
    // finish passes kind 1 for a job with spatial input, which adds "4+4+2" for its three audio
    // tracks, and kind 3 for a head-locked-only job, which adds nothing.
    if (trackLayoutKind == 1)
        arguments.addArray(juce::StringArray{"--ombra-track-layout", "4+4+2"});
    else if (trackLayoutKind == 2)
        arguments.addArray(juce::StringArray{"--ombra-track-layout", "ambiX_4"});
    return arguments;
}

// Settles what can be known before audio arrives: file names, XML documents and the output path.
// setReady(true) comes last, so it is reached only when the four documents are on disk.
OmbraEncoder::OmbraEncoder(InitParams paramsIn, bool fullProjectionIn)
    : Encoder(paramsIn), fullProjection(fullProjectionIn)
{
    const juce::File folder = getJobFolder();
    // The names are fixed, so two encoders given the same folder would overwrite each other's
    // intermediates.
    spatialAWav = folder.getChildFile("ombra-spatA.wav");
    spatialBWav = folder.getChildFile("ombra-spatB.wav");
    headlockedWav = folder.getChildFile("ombra-headlocked.wav");
    qln8aXml = folder.getChildFile("ombra-qln8a.xml");
    qln8bXml = folder.getChildFile("ombra-qln8b.xml");
    headlockedXml = folder.getChildFile("ombra-headlocked.xml");
    encodedMp4 = folder.getChildFile("ombra-encoded.mp4");
    muxedMp4 = folder.getChildFile("ombra-muxed.mp4");
    moovXml = folder.getChildFile("ombra-moov.xml");

    // The three layout documents are written even for a head-locked-only job, although finish then
    // attaches just the movie document.
    writeText(qln8aXml, channelLayoutDocument("qln_8a"));
    writeText(qln8bXml, channelLayoutDocument("qln_8b"));
    writeText(headlockedXml, channelLayoutDocument("headlocked"));

    // The fields must be filled before toText is called below. The text is fixed at that point, so
    // later changes to params do not reach the file.
    EncoderMetadata metadata;
    metadata.setInputs(spatialFormat, channelMap, spatial, headlocked);
    metadata.focusEnabled = params.focusEnabled;
    metadata.focusWidthDegrees = params.focusSizeDeg;
    metadata.offFocusLevelDb = params.offFocusLevelDb;
    metadata.playbackMetadata = playbackMetadataPath.isNotEmpty();
    metadata.ffmpegPath = params.ffmpegPath.toStdString();
    metadata.mp4boxPath = params.mp4boxPath.toStdString();
    metadata.pythonPath = params.pythonPath.toStdString();
    writeText(moovXml, metadata.toText().toStdString());

    // Resolving the path now keeps the destination the same if the working folder changes before
    // finish runs.
    outputPath = absolute(outputPath).getFullPathName();
    // The block loop writes WAV files quickly; ffmpeg's AAC encoding takes most of the job's time.
    setAudioShareOfProgress(0.3);
    setStatusMessage("Compressing audio...");
    setReady(true);
}

// Closes the WAV files of a job that ends before finish. After finish the pointers are already
// null and this does nothing.
OmbraEncoder::~OmbraEncoder()
{
    releaseWriters();
}

void OmbraEncoder::releaseWriters()
{
    writerA.reset();
    writerB.reset();
    writerHeadlocked.reset();
}

// Block size and input length are unused because the WAV writers accept blocks of differing
// lengths. On failure the message names the writer that could not be opened.
bool OmbraEncoder::prepare(float outputSampleRate, int, juce::int64)
{
    juce::Logger::writeToLog(kFileFormatNotice);
    const struct
    {
        // A reference, so that assigning entry.writer in the loop fills the class member itself,
        // even though the table is const.
        std::unique_ptr<juce::AudioFormatWriter>& writer;
        const juce::File& file;
        int channels;
        const char* name;
    } writers[] = {{writerA, spatialAWav, 4, "spatial A"},
                   {writerB, spatialBWav, 4, "spatial B"},
                   {writerHeadlocked, headlockedWav, 2, "headlocked"}};
    for (const auto& entry : writers)
    {
        entry.writer = createIntermediateWavWriter(entry.file, outputSampleRate, entry.channels);
        if (entry.writer == nullptr)
        {
            setFailureMessage(juce::String("couldn't create writer for ") + entry.name);
            // Closes the writers opened earlier in the loop: if spatial B fails, spatial A is
            // already open. The files themselves stay on disk.
            releaseWriters();
            return false;
        }
    }
    return true;
}

// Needs eight spatial pointers and two head-locked ones whatever the job's input, since the
// channel count is not consulted. The first failed write skips the remaining ones for this block
// and returns false.
bool OmbraEncoder::writeBlock(float** spatialChannels, float** headlockedChannels, int, int numSamples)
{
    return writerA->writeFromFloatArrays(spatialChannels, 4, numSamples) &&
           writerB->writeFromFloatArrays(spatialChannels + 4, 4, numSamples) &&
           writerHeadlocked->writeFromFloatArrays(headlockedChannels, 2, numSamples);
}

// Runs the three tools in sequence and throws on an invalid tool path. A cancel seen after the
// first or second tool returns early, before the injector has been started on outputPath.
void OmbraEncoder::finish()
{
    releaseWriters(); // flushes the WAV files and completes their headers

    setStatusMessage("Compressing audio...");
    // The stages start at 0.3, 0.8 and 0.9 of the job. The first matches the share the constructor
    // gave to the block loop, so progress continues where the audio left off.
    beginStage(stageEncoding, 0.3);
    const juce::String& ffmpeg = params.ffmpegPath;
    if (!isExistingFile(ffmpeg))
        throw std::runtime_error(("ffmpeg path is invalid: " + ffmpeg).toStdString());
    // "-y" keeps ffmpeg from stopping to ask about an existing file. "-v info" is the level at
    // which ffmpeg prints its closing summary, which holds the "muxing overhead" text passed to
    // runChildProcess below.
    juce::StringArray encode{ffmpeg, "-v", "info", "-nostats", "-y", "-f", "mp4", "-i", params.videoPath};
    // The capital V selects the first real video stream and passes over cover art. The order of
    // the maps sets the track order: video is track 1, then spatial A, spatial B and head-locked
    // are 2, 3 and 4, the numbers the MP4Box stage relies on.
    if (isHeadlockedOnly())
        encode.addArray(juce::StringArray{"-f", "wav", "-i", headlockedWav.getFullPathName(), "-map", "0:V:0",
                                          "-map", "1"});
    else
        encode.addArray(juce::StringArray{"-f",   "wav",   "-i",   spatialAWav.getFullPathName(),
                                          "-f",   "wav",   "-i",   spatialBWav.getFullPathName(),
                                          "-f",   "wav",   "-i",   headlockedWav.getFullPathName(),
                                          "-map", "0:V:0", "-map", "1",
                                          "-map", "2",     "-map", "3"});
    // The video is copied without re-encoding and only the audio is compressed. "-shortest" ends
    // the file with the shortest of the mapped streams.
    encode.addArray(juce::StringArray{"-shortest", "-c:v", "copy", "-c:a", "aac", "-q:a", "2", "-f", "mp4",
                                      encodedMp4.getFullPathName()});
    runChildProcess(startTool(encode), "encoding failed", "muxing overhead");
    // After a cancel the later tools are not started at all.
    if (isCancelRequested())
        return;

    setStatusMessage("Muxing...");
    beginStage(stageMuxing, 0.8);
    const juce::String& mp4box = params.mp4boxPath;
    if (!isExistingFile(mp4box))
        throw std::runtime_error("mp4box path is invalid");
    logCommandLine({mp4box, "-version"});
    juce::Logger::writeToLog(
        juce::String::fromUTF8(getProcessOutput(mp4box.toStdString(), "-version").c_str()));
    juce::StringArray mux{mp4box, "-noprog"};
    // For example, addMeta("2", qln8aXml) appends "-set-meta", "corv:tk=2", "-set-xml" and the
    // document's path followed by ":tk=2". The box must be created before its XML is set, so the
    // two pairs stay in this order.
    auto addMeta = [&](const char* track, const juce::File& document)
    {
        mux.addArray(juce::StringArray{"-set-meta", juce::String("corv:tk=") + track, "-set-xml",
                                       document.getFullPathName() + ":tk=" + track});
    };
    // Track number 0 addresses the movie rather than a track.
    addMeta("0", moovXml);
    // In a head-locked-only job the sole audio track is number 2, so these numbers would attach
    // the wrong document or name tracks that do not exist.
    if (!isHeadlockedOnly())
    {
        addMeta("2", qln8aXml);
        addMeta("3", qln8bXml);
        addMeta("4", headlockedXml);
    }
    // "-out" makes MP4Box write a new file instead of changing encodedMp4 in place.
    mux.addArray(juce::StringArray{"-out", muxedMp4.getFullPathName(), encodedMp4.getFullPathName()});
    runChildProcess(startTool(mux), "muxing failed", "Saving to.*secs Interleaving");
    if (isCancelRequested())
        return;

    setStatusMessage("Adding metadata...");
    beginStage(stageMetadata, 0.9);
    if (!isExistingFile(params.pythonPath))
        throw std::runtime_error("python path is invalid");
    if (!pathExists(params.spatialMediaPath))
        throw std::runtime_error("spatialmedia path is invalid");
    const juce::StringArray inject = buildInjectorArguments(
        params.pythonPath, params.spatialMediaPath, params.videoLayout, muxedMp4.getFullPathName(),
        outputPath, false, moovXml.getFullPathName(), isHeadlockedOnly() ? 3 : 1, fullProjection);
    runChildProcess(startTool(inject), "video metadata injection failed", "Saved file settings");
}

} // namespace QLN::EncoderApp
