#pragma once

#include "ChannelResampler.h"
#include "EncoderTypes.h"
#include "ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace QLN::EncoderApp
{

/** One encode: the background job that reads the spatial and head-locked inputs block by block, brings the
    spatial mix into the suite's 8-channel format, reorders and resamples both mixes to the rate the output
    format wants, and hands each block to the derived class, which writes its files and runs the outside
    tools. The derived classes say what happens before the first block (prepare), with each block
    (writeBlock), after the last (finish) and at clean-up (cleanUp).

    The job runs on the thread that calls runNow (the command line's main thread; the window's progress
    window calls it on its own thread). Cancel is a request flag that the block loop looks at once per block
    and the tool runner while a tool runs. Intermediate files go to a private folder of the job (made with
    mkdtemp under $TMPDIR on first use) that the job's destruction removes. */
class Encoder
{
  public:
    struct InitParams
    {
        juce::AudioFormatReader* spatial = nullptr;    // not owned; null when there is none
        juce::AudioFormatReader* headlocked = nullptr; // not owned; null when there is none
        juce::String outputPath;
        SpatialAudioFormat spatialFormat = 1;
        int channelMap[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        juce::String videoPath;
        VideoLayout videoLayout = 1;
        juce::String ffmpegPath;
        juce::String mp4boxPath;
        juce::String pythonPath;
        juce::String spatialMediaPath;     // empty: "<program folder>/Data/spatial-media-2.0/spatialmedia"
        juce::String playbackMetadataPath; // empty: none
        bool focusEnabled = false;
        double focusSizeDeg = 90.0;
        double offFocusLevelDb = 0.0;
    };

    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void encoderFinished(Encoder* encoder) = 0;
        virtual void encoderFailed(Encoder* encoder, const juce::String& message);
    };

    /** How a run ended. */
    enum class RunResult
    {
        finished,   // encoderFinished was called
        failed,     // encoderFailed was called with getFailureMessage()
        cancelled,  // nobody was told
        notReady,   // the job did not run: its set-up did not make it ready
        notPrepared // prepare declined; getFailureMessage() says why
    };

    explicit Encoder(InitParams params);
    virtual ~Encoder();

    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    virtual bool isHeadlockCapable() = 0;

    /** Runs the job on the calling thread when it is ready. */
    RunResult runNow();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Asks the running job to stop; safe from any thread (lock-free store). */
    void requestCancel() { cancelRequested.store(true); }
    /** An outside flag that cancels the job as well when it becomes true (the command line's interrupt);
        it must outlive the job. */
    void setCancelFlag(const std::atomic<bool>* flag) { externalCancel = flag; }
    bool isCancelRequested() const;

    /** Progress of the whole job (0..1) and the name of the stage it is in. */
    using ProgressCallback = std::function<void(double progress, const juce::String& stage)>;
    void setProgressCallback(ProgressCallback callback) { progressCallback = std::move(callback); }
    double getProgress() const { return progress.load(); }
    juce::String getStatusMessage() const;
    void setStatusMessage(const juce::String& text);

    /** The message of the last failure (or of a declined prepare). */
    juce::String getFailureMessage() const { return failureMessage; }

    const juce::String& getOutputPath() const { return outputPath; }

    /** Runs one outside tool to its end on the job's thread; its output goes to the log in chunks of at most
        102,400 bytes. A cancel request kills the tool at once and returns normally (logged "! canceled").
        Throws std::runtime_error what + " (exit code N)" for a non-zero exit, and what + " (expected
        /pattern/)" when the whole output holds no match of the RE2 pattern. */
    void runChildProcess(std::unique_ptr<ToolProcess> process, const juce::String& what,
                         const std::string& expectedPattern);

    /** Starts a tool after logging its "$ " line; the stage for runChildProcess. */
    static std::unique_ptr<ToolProcess> startTool(const juce::StringArray& arguments);

    /** The stage names the command line shows. */
    static const char* const stageConvertingAudio; // "converting audio"
    static const char* const stageEncoding;        // "encoding"
    static const char* const stageMuxing;          // "muxing"

  protected:
    virtual bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) = 0;
    virtual void cleanUp() = 0;
    virtual bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) = 0;
    virtual void finish() {}
    virtual float getOutputSampleRate() = 0;
    /** True for the formats whose output is an ISO base media (MP4) file: only these get the playback
        metadata box appended. */
    virtual bool writesIsoMediaFile() { return false; }

    /** Derived constructors call this as their last step when the job can run. */
    void setReady(bool ready) { readyFlag = ready; }
    /** A derived prepare that declines says why here before returning false. */
    void setFailureMessage(const juce::String& message) { failureMessage = message; }

    /** Enters a stage; the job's progress jumps to atProgress (0..1) when it is larger. */
    void beginStage(const juce::String& stage, double atProgress);
    /** The share of the job's progress that the block loop covers (1 for formats without tool stages). */
    void setAudioShareOfProgress(double share) { audioShare = share; }

    /** The job's private folder for intermediate files (created on first use); throws std::runtime_error
        when it cannot be made. */
    juce::File getJobFolder();

    /** The job's copy of its record, with the default injector folder filled in. */
    InitParams params;
    juce::String outputPath;
    juce::String playbackMetadataPath;
    juce::AudioFormatReader* spatial;
    juce::AudioFormatReader* headlocked;
    SpatialAudioFormat spatialFormat;
    int channelMap[8];

  private:
    void run();
    void runBlockLoop();
    void setProgress(double value);
    void removePartialOutput();

    bool readyFlag = false;
    std::atomic<bool> cancelRequested{false};
    const std::atomic<bool>* externalCancel = nullptr;
    juce::Array<Listener*> listeners;
    std::unique_ptr<ResamplerBank> spatialResampler;
    std::unique_ptr<ResamplerBank> headlockedResampler;
    std::atomic<double> progress{0.0};
    double audioShare = 1.0;
    ProgressCallback progressCallback;
    mutable std::mutex statusLock;
    juce::String statusMessage;
    juce::String stage;
    juce::String failureMessage;
    juce::File jobFolder;
    RunResult lastResult = RunResult::notReady;
    // The output file as it was when the run started, to tell a file this run wrote from an older one.
    bool outputExisted = false;
    juce::Time outputModified;
    juce::int64 outputSize = 0;
};

/** The injector folder a job uses when its record names none: the running program's folder, then "Data",
    "spatial-media-2.0" and "spatialmedia". */
juce::String defaultSpatialMediaPath();

/** The version probe: the whole output (standard output and standard error) of program run with one
    argument; empty when it cannot be started. Nothing is logged. */
std::string getProcessOutput(const std::string& program, const std::string& argument);

} // namespace QLN::EncoderApp
