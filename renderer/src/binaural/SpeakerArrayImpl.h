#pragma once

#include "ambisonics/SpeakerConfigurator.h"
#include "panners/Panner.h"
#include "source/DistanceAttenuation.h"

#include "dsp/StatefulFir.h"
#include "renderer/SpeakerArray.h"

#include <array>
#include <memory>
#include <vector>

namespace QLN
{

class SharedDataImpl;

class SpeakerArrayImpl : public SpeakerArray
{
  public:
    static constexpr int kCorrectionTaps = 31;

    /** The listener stays within this distance of the array's centre. */
    static constexpr float kMaxListenerOffset = 0.8f;

    /** Throws BufferSizeException for bufferSize < 1, BadSpeakerConfigurationException for an unknown
        configuration, std::invalid_argument for a panner type other than 0 to 3, and what the panners
        throw (HrtfTableNotGeneratedException, SampleRateException). */
    SpeakerArrayImpl(float sampleRate, int bufferSize, float positionScale, const SharedDataImpl* sharedData,
                     SpeakerConfiguration configuration, PannerType pannerType, bool option1, bool option2);

    void process(const AudioBuffer<float>& speakerFeeds, AudioBuffer<float>& binauralOut,
                 int numSamples) override;
    void setListenerPosition(Vector3& position) override;
    void setAttenuationProperties(float minDistance, float maxDistance, float rolloff) override;
    void setGain(float gain) override;
    int getNumSpeakers() override { return numSpeakers; }

    /** The correction filter's 31 taps (both ears). */
    static const std::array<float, kCorrectionTaps>& correctionTaps() noexcept;

    /** Direction (azimuth, elevation in degrees) and distance of a speaker from the listener. */
    float getSpeakerAzimuth(int i) const noexcept { return speakers[static_cast<std::size_t>(i)].azimuth; }
    float getSpeakerElevation(int i) const noexcept
    {
        return speakers[static_cast<std::size_t>(i)].elevation;
    }
    float getSpeakerDistance(int i) const noexcept { return speakers[static_cast<std::size_t>(i)].distance; }

  private:
    struct Speaker
    {
        std::unique_ptr<Panner> panner;
        std::unique_ptr<DistanceAttenuation> attenuation;
        float azimuth = 0.0f;
        float elevation = 0.0f;
        float distance = 1.0f;
    };

    int bufferSize;
    int numSpeakers;
    float positionScale;
    AudioBuffer<float> scratch; // one speaker's ears
    AudioBuffer<float> feeds;   // the attenuated feeds
    std::unique_ptr<SpeakerConfigurator> configurator;
    std::vector<Speaker> speakers;
    StatefulFir leftCorrection;
    StatefulFir rightCorrection;
};

} // namespace QLN
