#pragma once

#include "blocks/CircularBuffer.h"
#include "blocks/Table.h"
#include "panners/Panner.h"
#include "platform/Snapshot.h"
#include "renderer/Spatialiser.h"
#include "source/AudioListenerImpl.h"
#include "source/Directivity.h"
#include "source/DistanceAttenuation.h"
#include "source/DopplerReader.h"
#include "source/EarlyReflections.h"
#include "source/Reflection.h"

#include <array>
#include <atomic>
#include <memory>

namespace QLN
{

class SharedDataImpl;

class SpatialiserImpl : public Spatialiser, public AudioListenerImpl::Listener
{
  public:
    /** Throws BufferSizeException (bufferSize < 1), SampleRateException (rate <= 0),
        BadAmbisonicsFormatException (an ambisonic panner with a format outside 0 to 7, or one path
        ambisonic and the other not) and HrtfTableNotGeneratedException (an HRTF panner without its table). */
    SpatialiserImpl(float sampleRate, int bufferSize, const SharedDataImpl* sharedData,
                    PannerType directPanner, PannerType reflectionPanner, AmbisonicsFormat directFormat,
                    AmbisonicsFormat reflectionFormat);
    ~SpatialiserImpl() override;

    int process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numInputChannels, int numSamples,
                int channel) override;
    int processPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples) override;
    int addPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples) override;
    int processInterleaved(const float* in, float* out, int numInputChannels, int numInterleavedSamples,
                           int channel) override;
    int processMono(const float* in, float* out, int numSamples) override;
    void setAttenuationProperties(float minDistance, float maxDistance, float rolloff,
                                  bool muteBeyondMax) override;
    void setRoomEnabled(bool enabled) override;
    bool isRoomEnabled() const override;
    Vector3 getPosition() const override;
    void setDopplerEnabled(bool enabled) override;
    void setPannerType(PannerType type) override;
    void setReflectionPannerType(PannerType type) override;
    void setFollowListenerPannerType(bool follow) override;
    void setFollowListenerReflectionPannerType(bool follow) override;
    void setAuxFlag(bool flag) override;
    bool getAuxFlag() const override;
    void setAttenuationMode(int mode) override;
    void setPolarPosition(float azimuth, float elevation, float distance) override;
    void setPosition(const Vector3& position) override;
    void setListenerPosition(const Vector3& position) override;
    void setListenerRotation(const QLQuat& rotation) override;
    void setListenerWorldScale(float worldScale) override;
    Aed getRelativePosition() const override;
    void setCustomAttenuationGain(float gain) override;
    void setGain(float gain) override;
    void setDopplerLevel(float level) override;
    float getAttenuationGain() const override;
    int getNumOutputChannels() const override;
    void setMaxNumReflections(int count) override;
    int getMaxNumReflections() const override;
    void setReflectionOrder(int order) override;
    int getReflectionOrder() const override;
    void setSpread(float spread) override;
    void setReflectionLevel(float level) override;
    float getReflectionLevel() const override;
    void setReflectionLevelDecibels(float decibels) override;
    float getReflectionLevelDecibels() const override;
    void setReflectionWeight(float weight) override;
    float getReflectionWeight() const override;
    void setDirectivity(const QLQuat& orientation, float effectLevel, float coverageAngle) override;
    void setDirectivity(float yaw, float pitch, float effectLevel, float coverageAngle) override;
    DirectivityParameters getDirectivity() const override;
    void setDirectivityEnabled(bool enabled) override;

    // Listener notifications (listener position in engine units).
    void onPositionChanged(const Vector3& position) override;
    void onRotationChanged(const QLQuat& rotation) override;
    void onWorldScaleChanged(float worldScale) override;
    void onPannerTypeChanged(int pannerType) override;
    void onReflectionPannerTypeChanged(int pannerType) override;

    // The room model's hand-over; it may run on another thread than process().

    /** Hands a list of image sources to the reflection renderer: the count is clamped to
        [0, min(maxNumReflections, 70)]. Returns 0, or -3 for a null list. */
    int setReflections(const Reflection* list, int count, float roomPresence) noexcept;
    void setCurrentRoomId(int id) noexcept { currentRoomId.store(id, std::memory_order_relaxed); }
    int getCurrentRoomId() const noexcept { return currentRoomId.load(std::memory_order_relaxed); }
    int getFixedRoomId() const noexcept { return fixedRoomId.load(std::memory_order_relaxed); }
    bool isAutoRoom() const noexcept { return autoRoom.load(std::memory_order_relaxed); }
    int getNumReflections() const noexcept { return numReflections.load(std::memory_order_relaxed); }

    // Read-outs for tests and the room model.
    bool isBinauralOutput() const noexcept { return binauralOutput; }
    PannerType getCurrentPannerType() const noexcept { return currentPannerType; }
    PannerType getCurrentReflectionPannerType() const noexcept { return currentReflectionPannerType; }
    /** The panner that is fading in or sounding fully; the other slot fades out or is silent. */
    const Panner* getActivePanner() const noexcept { return activePanner(); }
    /** The two panner slots; either may be null. */
    const Panner* getPannerSlot(int index) const noexcept { return index == 0 ? slot1 : slot2; }

  private:
    Panner* activePanner() const noexcept { return slot1 != nullptr && slot1->isFadingIn() ? slot1 : slot2; }
    /** The pool entry a type uses (types outside 0 to 4 use the standard HRTF panner); null when the type
        could not be built. */
    Panner* pannerFor(PannerType type) const noexcept;
    void handlePannerRequests() noexcept;
    void recomputeRelativePosition() noexcept;
    void publishDirectivity() noexcept;
    void processBlock(const float* first, const float* second, bool mix, float* dst, int n) noexcept;
    /** The samples a panner call renders: numSamples within the buffers and the block; -1 when a channel
        it needs is missing. */
    int pannerBlockLength(const AudioBuffer<float>& in, const AudioBuffer<float>& out,
                          int numSamples) const noexcept;
    int panBlock(const float* src, float* const* dst, int n) noexcept;
    int addPannedBlock(const float* src, float* const* dst, int n) noexcept;
    /** Advances both panners' fades by n samples; the sounding ones (at most two) go to sounding. */
    int advanceFades(Panner* sounding[2], int n) noexcept;
    void interleaveBlock(const float* in, float* out, int numInputChannels, int frames, int channel) noexcept;

    float sampleRate;
    int bufferSize;
    int numOutputChannels = 2;
    std::atomic<int> maxNumReflections{70};
    std::atomic<int> reflectionOrder{1};
    std::atomic<int> numReflections{0};
    std::atomic<int> currentRoomId{0};
    std::atomic<int> fixedRoomId{0};
    std::atomic<float> reflectionLevel{1.0f};
    std::atomic<float> reflectionWeight{1.0f};
    float inverseSpeedOfSound = 1.0f / 340.0f;
    float worldScale = 1.0f;
    float worldScaleInverse = 1.0f;
    std::atomic<bool> roomEnabled{true};
    bool dopplerEnabled = true;
    std::atomic<bool> autoRoom{true};
    bool followListenerPannerType = false;
    bool followListenerReflectionPannerType = false;
    bool auxFlag = false;
    bool binauralOutput = true;
    bool attenuationEnabled = true;
    std::atomic<bool> pannerSwitchPending{false};
    bool directivityEnabled = false;
    Renderer::AttenuationProperties directProperties;
    Renderer::AttenuationProperties roomProperties;
    AmbisonicsFormat directFormat;
    AmbisonicsFormat reflectionFormat;
    PannerType requestedPannerType;
    PannerType currentPannerType;
    PannerType requestedReflectionPannerType;
    PannerType currentReflectionPannerType;
    PannerType listenerPannerType;
    PannerType listenerReflectionPannerType;
    Aed relative{0.0f, 0.0f, 1.0f};
    Vector3 position{0.0f, 0.0f, 1.0f};       // as given to setPosition (world units)
    Vector3 scaledPosition{0.0f, 0.0f, 1.0f}; // engine units
    Snapshot<Vector3> sharedPosition;         // position, for the room model's thread
    Vector3 listenerPosition{0.0f, 0.0f, 0.0f};
    QLQuat listenerRotation;
    const SharedDataImpl* sharedData;

    std::unique_ptr<DistanceAttenuation> attenuation;
    std::unique_ptr<Directivity> directivity;
    std::unique_ptr<Table> table;
    std::unique_ptr<CircularBuffer> delayLine;
    std::unique_ptr<DopplerReader> doppler;
    std::unique_ptr<EarlyReflections> er;

    DirectivityParameters directivityParameters;
    Snapshot<std::array<float, 13>> sharedDirectivity; // directivityParameters, for the room model's thread

    std::unique_ptr<AudioBuffer<float>> monoWork;
    std::unique_ptr<AudioBuffer<float>> pannerOutput1;
    std::unique_ptr<AudioBuffer<float>> pannerOutput2;
    std::unique_ptr<AudioBuffer<float>> stereoInput;
    std::unique_ptr<AudioBuffer<float>> outputBuffer;
    std::unique_ptr<float[]> interleaved;
    std::unique_ptr<AudioBuffer<float>> pannerInput;  // one-channel view re-pointed per block
    std::unique_ptr<AudioBuffer<float>> pannerTarget; // view of the caller's output, re-pointed per block

    // Panners: one per binaural type (those the shared data can serve), or the ambisonic one; the two
    // slots point into the pool. Switching never builds anything on the audio thread.
    std::array<std::unique_ptr<Panner>, 5> pool;
    Panner* slot1 = nullptr;
    Panner* slot2 = nullptr;
};

} // namespace QLN
