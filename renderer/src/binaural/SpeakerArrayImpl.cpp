/*
 * Renders a set of loudspeaker feeds to two ears as if the listener sat among the speakers. Moving
 * the listener recomputes each speaker's direction and distance and hands them to that speaker's
 * panner and attenuation. A block then copies each feed, attenuates it, pans it to a stereo
 * scratch and adds it to the ear sums, which finally pass through one correction filter per ear.
 * The constructor places the listener at the centre, so blocks can be processed before any
 * position is set.
 */
#include "binaural/SpeakerArrayImpl.h"

#include "core/Checks.h"
#include "core/FactoryGuard.h"
#include "dsp/EngineMath.h"
#include "hrtf/SharedDataImpl.h"
#include "panners/PannerFactory.h"

#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace QLN
{

namespace
{

// Symmetric about the centre tap (index 15).
constexpr float kHalfCorrection[16] = {
    -2.0572e-06f, -5.807e-06f, -3.4426e-05f, -0.0001787f, -0.00047205f, -0.00075648f, -0.0010029f, -0.001738f,
    -0.0034532f,  -0.0053443f, -0.0057618f,  -0.0049373f, -0.0061631f,  -0.012174f,   -0.020437f,  0.97562f};

constexpr float kRadiansToDegrees = 180.0f / kPiF;

std::unique_ptr<Panner> makeSpeakerPanner(PannerType type, float sampleRate, int bufferSize,
                                          const SharedDataImpl* sharedData, bool halfRate, bool glide)
{
    // The array renders to the ears only: no ambisonic or unknown panner.
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > static_cast<int>(PannerType::Stereo))
        throw std::invalid_argument("speaker panner type");
    return makePanner(type, sampleRate, bufferSize, sharedData, halfRate, glide, AmbisonicsFormat::None);
}

} // namespace

// Expands the stored half into the full symmetric kernel. The symmetry gives a linear phase
// response with a delay of 15 samples, the same for both ears, so the filter leaves the time
// differences between the ears alone.
const std::array<float, SpeakerArrayImpl::kCorrectionTaps>& SpeakerArrayImpl::correctionTaps() noexcept
{
    static const auto taps = []
    {
        std::array<float, kCorrectionTaps> h{};
        // Taps k and 30 - k share a value: k = 0 fills 0 and 30, k = 14 fills 14 and 16, and k =
        // 15 writes the centre twice with the same number.
        for (int k = 0; k <= 15; ++k)
            h[static_cast<std::size_t>(k)] = h[static_cast<std::size_t>(30 - k)] = kHalfCorrection[k];
        return h;
    }();
    return taps;
}

// bufferSize is the first member declared, so a bad size throws before any buffer is allocated
// from it.
SpeakerArrayImpl::SpeakerArrayImpl(float sampleRate, int size, float scale, const SharedDataImpl* sharedData,
                                   SpeakerConfiguration configuration, PannerType pannerType, bool option1,
                                   bool option2)
    : bufferSize(checkedBufferSize(size, __LINE__, "SpeakerArrayImpl")),
      numSpeakers(speakerConfigurationPointCount(configuration)), positionScale(scale), scratch(size, 2),
      feeds(size, numSpeakers), configurator(std::make_unique<SpeakerConfigurator>(configuration)),
      leftCorrection(kCorrectionTaps), rightCorrection(kCorrectionTaps)
{
    speakers.resize(static_cast<std::size_t>(numSpeakers));
    for (auto& speaker : speakers)
    {
        speaker.panner = makeSpeakerPanner(pannerType, sampleRate, size, sharedData, option1, option2);
        speaker.attenuation = std::make_unique<DistanceAttenuation>(size);
        speaker.attenuation->setMode(0);
        speaker.attenuation->setGain(1.0f);
    }
    // The position is passed by non-const reference, hence the named variable. This call has to
    // come last, because it uses the panner and attenuation of each speaker.
    Vector3 centre{0.0f, 0.0f, 0.0f};
    setListenerPosition(centre);
}

void SpeakerArrayImpl::process(const AudioBuffer<float>& speakerFeeds, AudioBuffer<float>& binauralOut,
                               int numSamples)
{
    if (binauralOut.numChannels < 2 || binauralOut.channels == nullptr ||
        binauralOut.channels[0] == nullptr || binauralOut.channels[1] == nullptr)
        return;
    // The whole output is cleared, not just the n samples rendered below: the ears are summed
    // into, and extra channels or a tail beyond n must come out silent.
    for (int c = 0; c < binauralOut.numChannels; ++c)
        if (binauralOut.channels[c] != nullptr && binauralOut.numSamples > 0)
            std::memset(binauralOut.channels[c], 0,
                        sizeof(float) * static_cast<std::size_t>(binauralOut.numSamples));
    // The shortest length wins: a request of 512 with 480 samples of feed and a bufferSize of 256
    // renders 256. A negative count becomes 0.
    const int n =
        std::clamp(std::min({numSamples, binauralOut.numSamples, speakerFeeds.numSamples}), 0, bufferSize);
    if (n == 0)
        return;
    float* left = binauralOut.channels[0];
    float* right = binauralOut.channels[1];
    const int fed = std::min(numSpeakers, speakerFeeds.channels != nullptr ? speakerFeeds.numChannels : 0);
    for (int i = 0; i < fed; ++i)
    {
        const float* feed = speakerFeeds.channels[i];
        if (feed == nullptr)
            continue;
        auto& speaker = speakers[static_cast<std::size_t>(i)];
        // The attenuation works in place, so it gets a copy and the caller's feed stays unchanged.
        std::memcpy(feeds.channels[i], feed, sizeof(float) * static_cast<std::size_t>(n));
        speaker.attenuation->process(feeds.channels[i], n);
        // The panner overwrites both scratch channels, or writes nothing and reports why.
        if (speaker.panner->process(feeds, scratch, n, i) != 0)
            continue;
        binauralOut.ops.add(left, scratch.channels[0], left, static_cast<std::size_t>(n));
        binauralOut.ops.add(right, scratch.channels[1], right, static_cast<std::size_t>(n));
    }
    // The correction runs once per ear on the sum instead of once per speaker. It also runs when
    // no speaker was fed, so that the tail of earlier blocks still comes out.
    const float* h = correctionTaps().data();
    leftCorrection.process(left, left, n, h);
    rightCorrection.process(right, right, n, h);
}

// Works on the caller's variable, which holds the scaled and limited position afterwards; passing
// that result in again would scale it a second time.
void SpeakerArrayImpl::setListenerPosition(Vector3& p)
{
    p.x *= positionScale;
    p.y *= positionScale;
    p.z *= positionScale;
    const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (length > kMaxListenerOffset)
    {
        // Shortening all three axes by one factor keeps the direction: (0, 0, 1.6) has length 1.6,
        // so shrink is 0.5 and the result is (0, 0, 0.8).
        const float shrink = kMaxListenerOffset / length;
        p.x *= shrink;
        p.y *= shrink;
        p.z *= shrink;
    }
    for (int i = 0; i < numSpeakers; ++i)
    {
        const Vector3 s = configurator->getPointPosition(i);
        // The point sets are x right, y front, z up; the listener is in the world frame (x right, y up,
        // z forward).
        const float a = s.x - p.x;
        // For a speaker at (0, 1, 0) and a listener at (0, 0, 0.5), b is 0.5 and a and c are 0:
        // straight ahead at distance 0.5.
        const float b = s.y - p.z;
        const float c = s.z - p.y;
        auto& speaker = speakers[static_cast<std::size_t>(i)];
        // Azimuth is 0 in front and grows to the right: a = 1, b = 0 gives 90 degrees.
        speaker.azimuth = std::atan2(a, b) * kRadiansToDegrees;
        speaker.elevation = std::atan2(c, std::sqrt(b * b + a * a)) * kRadiansToDegrees;
        speaker.distance = std::sqrt(c * c + a * a + b * b);
        speaker.panner->setDirection(speaker.azimuth, speaker.elevation);
        speaker.attenuation->update(speaker.distance);
    }
}

void SpeakerArrayImpl::setAttenuationProperties(float minDistance, float maxDistance, float rolloff)
{
    for (auto& speaker : speakers)
    {
        speaker.attenuation->setProperties(
            Renderer::AttenuationProperties{minDistance, maxDistance, rolloff, false});
        // The new law applies from the next block on, without waiting for the listener to move.
        speaker.attenuation->update(speaker.distance);
    }
}

void SpeakerArrayImpl::setGain(float gain)
{
    for (auto& speaker : speakers)
        speaker.attenuation->setGain(gain);
}

} // namespace QLN

namespace QLN
{

std::unique_ptr<SpeakerArray> CreateSpeakerArrayUPtr(CoreError& err, float sampleRate, int bufferSize,
                                                     float positionScale, SharedData* sharedData,
                                                     SpeakerConfiguration configuration,
                                                     PannerType pannerType, bool halfRate, bool glide)
{
    return detail::wrapOwned(QLN_CreateSpeakerArray(&err, sampleRate, bufferSize, positionScale, sharedData,
                                                    configuration, pannerType, halfRate, glide));
}

} // namespace QLN

QLN::SpeakerArray* QLN_CreateSpeakerArray(QLN::CoreError* err, float sampleRate, int bufferSize,
                                          float positionScale, QLN::SharedData* sharedData,
                                          QLN::SpeakerConfiguration configuration, QLN::PannerType pannerType,
                                          bool halfRate, bool glide)
{
    return QLN::detail::guardedCreate<QLN::SpeakerArray>(
        err,
        [&]
        {
            // Construction happens inside the callback, so whatever the constructor throws is
            // raised within guardedCreate, which also holds err.
            return new QLN::SpeakerArrayImpl(sampleRate, bufferSize, positionScale, QLN::implOf(sharedData),
                                             configuration, pannerType, halfRate, glide);
        });
}
