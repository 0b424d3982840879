#pragma once

#include "engine/AudioEngine.h"
#include "engine/AudioFormatDecoder.h"
#include "engine/ChannelLayout.h"
#include "engine/SpatDecoderQueue.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct FfmpegApi;
struct AVFormatContext;
struct AVPacket;

/** Plays the Opus track of a Matroska file that the suite's encoder wrote: FFmpeg demultiplexes it, the
    engine's Opus decoder decodes it and a spatial queue decoder of a playback engine of its own plays it.
    The host's render thread calls update at each render event, which reads and decodes packets until the
    queue is full; play, pause, seek, focus and orientation come from the host's main thread.

    A decoded packet that does not fit into the queue at once is kept and pushed at the next update, so
    packets of any Opus length (up to 120 ms) play without a gap. Messages go to the standard error stream. */
class MkvAudioPlayer
{
  public:
    /** Whether the file is one of the suite's spatial Matroska files: its name ends in ".mkv" (in these
        letters) and its container metadata has a key that begins with "Ombra" in any letter case. False
        when the file or the FFmpeg libraries cannot be opened. */
    static bool isSpatialMkv(const std::string& ffmpegFolder, const char* path) noexcept;

    /** Loads the FFmpeg libraries from the folder (the system's when empty); throws std::runtime_error when
        they cannot be loaded. */
    explicit MkvAudioPlayer(const std::string& ffmpegFolder);
    ~MkvAudioPlayer();

    MkvAudioPlayer(const MkvAudioPlayer&) = delete;
    MkvAudioPlayer& operator=(const MkvAudioPlayer&) = delete;

    /** Opens the file's last audio track, which must be Opus with the layout's channel count (layout 29:
        the layout the Opus header implies), and creates the engine (with the default audio device, or
        without one: the caller pulls its blocks) and its queue. False, with a message, on any failure. */
    bool open(const char* path, bool useAudioDevice, ChannelLayout layout);
    void close() noexcept;
    bool isOpened() const noexcept { return isOpen; }

    /** The render event's step: a pending seek, then packets until the queue is full. 1 more to come,
        2 the end of the file was reached (the queue knows), 0 not open or a read failed. */
    int update();

    int play();
    int pause();
    /** Takes effect at the next update. False when not open. */
    bool seek(double milliseconds);
    /** The time of the first packet since the open or the last seek, plus what the queue has played. */
    double getElapsedMs();
    QLN::EngineError startEngine();
    int setFocusEnabled();
    int setFocus(float offFocusLevelDecibels, float focusWidthDegrees);
    void setListenerOrientation(const QLN::QLQuat& orientation);
    void setListenerOrientation(const QLN::Vector3& forward, const QLN::Vector3& up);
    void setListenerOrientation(float yawDegrees, float pitchDegrees, float rollDegrees);
    QLN::EngineError suspendEngine();
    /** Stereo from an engine without a device: numSamples interleaved samples (two per frame). */
    QLN::EngineError getAudioMix(float* interleaved, int numSamples);

    ChannelLayout getLayout() const noexcept { return layout; }
    QLN::SpatDecoderQueue* getQueue() const noexcept { return queue; }

  private:
    int decodeOnePacket();
    /** Pushes what is left of the last decoded packet; true when nothing is left. */
    bool pushPending();

    std::unique_ptr<FfmpegApi> api;
    AVFormatContext* formatContext = nullptr;
    bool isOpen = false;
    int audioStreamIndex = -1;
    double msPerTick = 0.0;
    std::atomic<double> startOffsetMs{0.0};
    std::atomic<bool> needsStartOffset{true};
    std::atomic<float> seekSeconds{-1.0f};
    std::atomic<bool> seekPending{false};
    QLN::AudioEngine* engine = nullptr;
    QLN::SpatDecoderQueue* queue = nullptr;
    QLN::AudioFormatDecoder* decoder = nullptr;
    ChannelLayout layout = 0;
    std::unique_ptr<float[]> decodeBuffer;
    int decodeBufferSamples = 0;
    int decodeBufferFrames = 0;
    int channels = 0;
    // The part of the last decoded packet the queue has not taken yet (render thread only).
    int pendingOffset = 0;
    int pendingSamples = 0;
    bool endOfFile = false;
    AVPacket* packet = nullptr;
};
