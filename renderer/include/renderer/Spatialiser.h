#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

class SharedData;

/** How a source radiates: its orientation, how strongly the level and the highs drop outside its cone
    (effect level 0 to 1), a filter scale (1) and the full cone angle in degrees, with the two vectors the
    cone is measured between. */
struct DirectivityParameters
{
    QLQuat orientation;
    float effectLevel = 1.0f;
    float filterScale = 1.0f;
    float coverageAngle = 150.01f;
    Vector3 sourceToListener{0.0f, 0.0f, 0.0f}; ///< listener position minus source position
    Vector3 forward{0.0f, 0.0f, 1.0f};          ///< the orientation applied to (0, 0, 1)
};

/** Renders one mono sound source at a position in the world for one listener: propagation delay with
    doppler, distance attenuation, a directivity cone and a panner into binaural, stereo or ambisonic
    channels, plus the early reflections of the room the source is in.

    Register the spatialiser with an AudioListener (and, for rooms, with a Physics object) after creating
    it; both must outlive that registration. Setters and process calls belong to one thread, or happen
    between blocks. Angles are in degrees; int results are CoreError values (0 on success). */
class Spatialiser
{
  public:
    virtual ~Spatialiser() = default;

    /** Picks the source signal of one block (numSamples <= the buffer size; longer blocks are cut to it)
        from the input, delays, attenuates and filters it, and writes it to channel 0 of out. channel selects
       the input channel when in has two: 1 the second, 100 the mix (L + R) x 0.707946; an index that in does
       not have falls back to channel 0. Returns -2 for a null channel or a buffer that is too small, else 0.
     */
    virtual int process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numInputChannels,
                        int numSamples, int channel) = 0;

    /** Pans channel 0 of in into getNumOutputChannels() channels of out and adds the early reflections
        of the block that process() took (at most the buffer size). in may be out. Returns -2 for a null
       channel or a buffer that is too small, else 0. */
    virtual int processPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples) = 0;

    /** processPanners() added into out instead of overwriting it: what processPanners() would write is
        added to the first getNumOutputChannels() channels of out. in must not be out. Returns -2 as
        processPanners() does, else 0. */
    virtual int addPanners(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples) = 0;

    /** Both steps on interleaved data (1 or 2 input channels), overwriting out with
        getNumOutputChannels() interleaved channels. Returns -2 for null pointers or a channel count other
        than 1 or 2; blocks longer than the buffer size are cut to it. */
    virtual int processInterleaved(const float* in, float* out, int numInputChannels,
                                   int numInterleavedSamples, int channel) = 0;

    /** Both steps on a mono input, adding numSamples x getNumOutputChannels() interleaved values into out. */
    virtual int processMono(const float* in, float* out, int numSamples) = 0;

    /** Distance law of the direct sound and of the reflections; distances are world units. */
    virtual void setAttenuationProperties(float minDistance, float maxDistance, float rolloff,
                                          bool muteBeyondMax) = 0;
    virtual void setRoomEnabled(bool enabled) = 0;
    virtual bool isRoomEnabled() const = 0;
    /** The position last given to setPosition(). */
    virtual Vector3 getPosition() const = 0;
    virtual void setDopplerEnabled(bool enabled) = 0;
    /** Requested direct panner type; a change to or from the ambisonic panner is ignored. */
    virtual void setPannerType(PannerType type) = 0;
    /** Requested reflection panner type; a change to or from the ambisonic panner is ignored. */
    virtual void setReflectionPannerType(PannerType type) = 0;
    virtual void setFollowListenerPannerType(bool follow) = 0;
    virtual void setFollowListenerReflectionPannerType(bool follow) = 0;
    virtual void setAuxFlag(bool flag) = 0;
    virtual bool getAuxFlag() const = 0;
    /** 0 inverse distance, 1 linear, 2 no distance attenuation, 3 the custom gain. */
    virtual void setAttenuationMode(int mode) = 0;
    /** Places the source around the listener position (the listener's rotation is not applied). */
    virtual void setPolarPosition(float azimuth, float elevation, float distance) = 0;
    virtual void setPosition(const Vector3& position) = 0;
    virtual void setListenerPosition(const Vector3& position) = 0;
    /** The listener's head orientation, used at unit length; a zero or non-finite one is ignored. */
    virtual void setListenerRotation(const QLQuat& rotation) = 0;
    virtual void setListenerWorldScale(float worldScale) = 0;
    /** Azimuth, elevation and distance of the source for the listener. */
    virtual Aed getRelativePosition() const = 0;
    virtual void setCustomAttenuationGain(float gain) = 0;
    virtual void setGain(float gain) = 0;
    /** 0 glides the delay slowly (strong, smooth doppler), 1 fastest. */
    virtual void setDopplerLevel(float level) = 0;
    virtual float getAttenuationGain() const = 0;
    virtual int getNumOutputChannels() const = 0;
    virtual void setMaxNumReflections(int count) = 0;
    virtual int getMaxNumReflections() const = 0;
    virtual void setReflectionOrder(int order) = 0;
    virtual int getReflectionOrder() const = 0;
    virtual void setSpread(float spread) = 0;
    virtual void setReflectionLevel(float level) = 0;
    virtual float getReflectionLevel() const = 0;
    virtual void setReflectionLevelDecibels(float decibels) = 0;
    virtual float getReflectionLevelDecibels() const = 0;
    virtual void setReflectionWeight(float weight) = 0;
    virtual float getReflectionWeight() const = 0;
    /** The orientation is used at unit length; with a zero or non-finite one the call is ignored. */
    virtual void setDirectivity(const QLQuat& orientation, float effectLevel, float coverageAngle) = 0;
    virtual void setDirectivity(float yaw, float pitch, float effectLevel, float coverageAngle) = 0;
    virtual DirectivityParameters getDirectivity() const = 0;
    virtual void setDirectivityEnabled(bool enabled) = 0;
};

} // namespace QLN

/** Builds a spatialiser. bufferSize is the longest block a process call may pass. sharedData must outlive
    it and must hold the HRTF table of an HRTF panner type. Stores 0 in *err on success; otherwise the code
    (-5 sample rate, -6 buffer size, -12 format, 15 HRTF table missing, ...) and returns null. */
OMBRA_C_EXPORT QLN::Spatialiser*
QLN_CreateSpatialiser(QLN::CoreError* err, float sampleRate, int bufferSize, QLN::SharedData* sharedData,
                      QLN::PannerType directPanner, QLN::PannerType reflectionPanner,
                      QLN::AmbisonicsFormat directFormat, QLN::AmbisonicsFormat reflectionFormat);

namespace QLN
{

/** QLN_CreateSpatialiser with an owning pointer: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<Spatialiser>
CreateSpatialiserUPtr(CoreError& err, float sampleRate, int bufferSize, SharedData* sharedData,
                      PannerType directPanner, PannerType reflectionPanner, AmbisonicsFormat directFormat,
                      AmbisonicsFormat reflectionFormat);

} // namespace QLN
