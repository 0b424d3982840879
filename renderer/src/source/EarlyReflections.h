#pragma once

#include "ambisonics/SphericalHarmonicEncoder.h"
#include "dsp/AudioBuffer.h"
#include "dsp/StatefulFir.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "renderer/Enumerations.h"
#include "renderer/Spatialiser.h"
#include "source/DistanceAttenuation.h"
#include "source/Reflection.h"
#include "source/ReflectionDirections.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

class CircularBuffer;
class SharedDataImpl;
class Table;

/** Early-reflection renderer of one spatialiser. Each reflection of the room model's list is a separately
    delayed, attenuated, low-passed, directivity-filtered and panned copy of the source signal, read from
    the spatialiser's delay line. It can run at half the sample rate and upsample its output.

    With the ambisonic panner the reflections are encoded straight into the output: the gains of every
    reflection's direction are computed when the list is handed over, and each block adds every
    reflection times its gains (ramped across the block from the last ones) into the output channels.
    Reflections are rendered in groups, so that their lowpass filters run side by side. A reflection whose
    gain is zero for a whole block is skipped, its filters and delay left as they are, as all of them are
    when the renderer as a whole is silent.

    Threads: process() belongs to the audio thread of the spatialiser. setReflections() may run on another
    thread at the same time (the room model's update): it prepares a complete parameter set for the slots
    and publishes it; process() takes the newest published set over at the start of its next block. The
    filters, delays and panners of the slots are touched by process() only. setListenerPosition() and
    setListenerRotation() may also run concurrently with setReflections(). The other setters belong to the
    audio thread, between blocks. */
class EarlyReflections
{
  public:
    static constexpr int kMaxReflections = 70;

    /** sampleRate is taken from the delay line; delayLine and table are not owned and must outlive the
        renderer. With panner type 4 the output has the channels of format; any other format throws
        BadAmbisonicsFormatException. Panner types outside 0 to 4 build the standard HRTF panner, as the
        spatialiser does for its direct path. */
    EarlyReflections(float sampleRate, int bufferSize, const SharedDataImpl* sharedData,
                     CircularBuffer* delayLine, Table* table, bool halfRate, PannerType pannerType,
                     AmbisonicsFormat format);
    ~EarlyReflections();

    EarlyReflections(const EarlyReflections&) = delete;
    EarlyReflections& operator=(const EarlyReflections&) = delete;

    /** Writes this block's reflections into the first numSamples samples of out, overwriting them (the
        block is cleared in every channel of out; at most getNumChannels() of them receive reflections) and
        returns true. fadeIn is the room switch: the reflections fade in or out over 40 ms (20 ms in
        half-rate mode). Returns false when the block is silent (no reflections, the room faded out, a zero
        presence or gain): out is then not written, but for the first silent block after a rendered one,
        which clears the block, so that a buffer only this renderer writes holds silence. */
    bool process(AudioBuffer<float>& out, int numSamples, bool fadeIn) noexcept;

    /** Hands over a new list (count is clamped to [0, 70]) for the next block. The slot gain is the
        reflection's gain times reflectionLevel, its lowpass amount the brightness times
        reflectionWeight; the directions are taken in the listener's frame when binauralOutput is set and
        around the origin otherwise. Returns 0, or -3 for a null list, which silences the reflections.
        Never allocates or blocks. */
    int setReflections(const Reflection* list, int count, float reflectionLevel, float reflectionWeight,
                       float roomPresence, bool binauralOutput,
                       const DirectivityParameters& directivity) noexcept;

    void setGain(float value) noexcept { gain = value; }
    void setAttenuationProperties(const Renderer::AttenuationProperties& properties) noexcept;
    void setListenerPosition(const Vector3& position) noexcept;
    void setListenerRotation(const QLQuat& rotation) noexcept;
    void setDirectivityEnabled(bool enabled) noexcept { directivityEnabled = enabled; }

    /** The panners are fixed at construction: does nothing and returns -1. */
    int setPannerType(PannerType type) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getRampLength() const noexcept { return rampLength; }
    float getProcessingRate() const noexcept { return processingRate; }

    /** The most output channels (third-order ambisonics). */
    static constexpr int kMaxChannels = 16;

  private:
    struct Slot;

    /** What setReflections() computes for one slot. */
    struct SlotParameters
    {
        float delayMs = 0.0f;
        float azimuth = 0.0f;
        float elevation = 0.0f;
        float distance = 1.0f;
        float gain = 0.0f;
        float lowpassAmount = 1.0f;
        Vector3 departure; // the directivity's source-to-listener direction of this reflection
        // The set's gain column of the slot holds the encoder's gains of azimuth and elevation (the ambisonic
        // panner, where the gains do not come from the unit vector)
        bool encoderGains = false;
    };

    /** Gain rows hold the reflections in whole groups of the direction kernels' lanes. */
    static constexpr int kGainStride = (kMaxReflections + ReflectionDirections::kLanes - 1) /
                                       ReflectionDirections::kLanes * ReflectionDirections::kLanes;

    /** One complete hand-over: the slots below count carry their parameters. */
    struct ParameterSet
    {
        int count = 0;
        float roomPresence = 0.0f;
        DirectivityParameters directivity; // every slot's, but for its departure
        std::array<SlotParameters, kMaxReflections> slots;
        // The ambisonic panner's gains: a row per output channel, a column per slot.
        std::array<std::array<float, kGainStride>, kMaxChannels> panGains{};
    };

    void takeOverParameters() noexcept;
    /** Renders the slots first .. first + count - 1 (at most one group) and adds them into out. */
    void renderGroup(int first, int count, AudioBuffer<float>& out, int outChannels, float g,
                     int block) noexcept;
    /** Adds a reflection encoded with gains ramped from previous to target into out; previous becomes
        target. */
    void addEncoded(const float* signal, float* const* out, int outChannels, float* previous,
                    const float* target, int n) noexcept;

    // The distance law of the slots, handed to a slot when a new list gives it its distance (the only time
    // a slot's law is read), so that setting it costs nothing per slot.
    Renderer::AttenuationProperties attenuationProperties;
    float sampleRate;
    float halfSampleRate;
    float fadeGain = 1.0f;
    float invRampLength;
    float gain = 1.0f;
    float roomPresence = 0.0f;
    float processingRate;
    int numReflections = 0;
    int bufferSize;
    int processingBlock;
    int fadeCounter = 1;
    int rampLength;
    int numChannels;
    bool halfRate;
    bool audible = true;
    bool wroteOutput = false; // the last block rendered reflections into its output
    bool directivityEnabled = false;
    AmbisonicsFormat ambisonicFormat;
    PannerType pannerType;
    bool encodeDirectly;
    AudioBuffer<float> monoBuffer; // one channel per slot of a group
    AudioBuffer<float> pannerBuffer;
    AudioBuffer<float> upsampleBuffer;
    AudioBuffer<float> sampleIndex; // 0, 1, 2, ... for the gain ramps of the ambisonic output
    std::vector<std::unique_ptr<StatefulFir>> upsamplers;
    std::vector<std::unique_ptr<Slot>> slots;
    // The gains of a direction for the ambisonic output; used by setReflections() only.
    SphericalHarmonicEncoder encoder;
    ReflectionDirections directions; // used by setReflections() only
    // The ambiX formats take the gains of the directions' polynomials (ReflectionDirections) for ordinary
    // directions: channelAcn[c] is the ACN of output channel c. The other formats, and directions whose
    // offset is not ordinary, take the encoder's.
    bool gainsFromDirections;
    std::array<int, kMaxChannels> channelAcn{};

    // The listener frame as last notified; read by setReflections() on the room model's thread.
    std::atomic<float> listenerPosition[3];
    std::atomic<float> listenerRotation[4];

    // Hand-over of parameter sets with three sets: the writer fills its own, then swaps it with the shared
    // one and marks it new; the reader swaps its own for the shared one when it is marked new. Neither
    // side ever waits for the other or touches the set the other one holds.
    static constexpr int kNewSet = 4;
    std::unique_ptr<std::array<ParameterSet, 3>> parameterSets; // on the heap: large
    int writerSet = 0;
    int readerSet = 2;
    std::atomic<int> sharedSet{1};
};

} // namespace QLN
