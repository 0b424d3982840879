#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

class SharedData;

/** Renders the feeds of a virtual loudspeaker layout to binaural stereo: every speaker of one of the fixed
    point sets is a source at its position, panned by its own panner and attenuated by its distance from
    the listener; the sum gets a fixed 31-tap correction filter per ear. The listener may move up to 0.8
    units from the centre of the array.

    Configure it between blocks on the thread that renders; process() allocates nothing. */
class SpeakerArray
{
  public:
    virtual ~SpeakerArray() = default;

    /** Renders numSamples samples (limited to the buffer size given at construction and to both buffers'
        lengths): feed channel i goes to speaker i. Clears every channel of binauralOut over its whole
        length first, then writes the left ear to channel 0 and the right ear to channel 1. Speakers
        without a feed channel (or with a null one) stay silent; an output with fewer than two channels,
        or a null one, gets nothing. Consecutive calls must carry one continuous stream. */
    virtual void process(const AudioBuffer<float>& speakerFeeds, AudioBuffer<float>& binauralOut,
                         int numSamples) = 0;

    /** Scales the listener position by the array's position scale and limits it to 0.8 units from the
        centre, writing the result back into position, then points every speaker's panner and distance at
        it. The position is in the engine's world frame (x right, y up, z forward). */
    virtual void setListenerPosition(Vector3& position) = 0;

    /** Distance law of every speaker (inverse distance between minDistance and maxDistance with the
        rolloff; never muted beyond the maximum). */
    virtual void setAttenuationProperties(float minDistance, float maxDistance, float rolloff) = 0;

    /** Level multiplier of every speaker (unclamped). */
    virtual void setGain(float gain) = 0;

    virtual int getNumSpeakers() = 0;
};

/** Owning-pointer form of QLN_CreateSpeakerArray: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<SpeakerArray>
CreateSpeakerArrayUPtr(CoreError& err, float sampleRate, int bufferSize, float positionScale,
                       SharedData* sharedData, SpeakerConfiguration configuration, PannerType pannerType,
                       bool halfRate, bool glide);

} // namespace QLN

/** Builds a speaker array over the points of a configuration (0 to 5) with one panner of a type 0 to 3 per
    speaker (halfRate and glide go to the panners as they take them). The shared data is not owned and must
    outlive the array. *err is 0 on success; 14 for an unknown configuration, 15 when an HRTF panner finds
    no table (or no shared data), -6 for bufferSize < 1, -5 for a bad rate, -1 for another panner type,
    -10 when memory runs out (null is returned then). The caller deletes the array. */
OMBRA_C_EXPORT QLN::SpeakerArray*
QLN_CreateSpeakerArray(QLN::CoreError* err, float sampleRate, int bufferSize, float positionScale,
                       QLN::SharedData* sharedData, QLN::SpeakerConfiguration configuration,
                       QLN::PannerType pannerType, bool halfRate, bool glide);
