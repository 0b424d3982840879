#pragma once

#include "dsp/DspOps.h"

#include <atomic>
#include <vector>

namespace QLN
{

/** The engine's stereo reverb for the aux send: per channel eight parallel damped comb filters and
    four allpass filters in series (the right channel's filters are slightly longer, which widens
    it), mixed with the dry signal. Parameters may be set from any thread while the audio thread
    processes; they take effect at the next block. */
class AuxReverb
{
  public:
    /** Filters sized for sampleRate, work arrays for blocks of up to bufferSize frames. */
    AuxReverb(float sampleRate, int bufferSize);

    /** Reverberates up to bufferSize frames of two channels in place. Allocates nothing. A sample that is
        not a finite number reaches the dry part of its block only: the reverberation takes it as silence. */
    void process(float* left, float* right, int numFrames) noexcept;

    /** Each clamped to [0, 1]; a value that is not a number becomes 0. */
    void setMix(float value) noexcept;
    void setRoomSize(float value) noexcept;
    void setDamping(float value) noexcept;
    void setWidth(float value) noexcept;

    float getMix() const noexcept { return mix.load(); }
    /** 0 until first set, although the combs start with a feedback of 0.8. */
    float getRoomSize() const noexcept { return roomSize.load(); }
    /** 0 until first set, although the combs start with damping 0.3. */
    float getDamping() const noexcept { return damping.load(); }
    float getWidth() const noexcept { return width.load(); }

    /** Lengths in samples, left channel first (for tests). */
    int getCombLength(int channel, int index) const noexcept;
    int getAllpassLength(int channel, int index) const noexcept;

    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;

  private:
    struct Comb
    {
        int index = 0;
        float filterStore = 0.0f;
        std::vector<float> buffer;
    };
    struct Allpass
    {
        int index = 0;
        std::vector<float> buffer;
    };
    struct Chain
    {
        Comb combs[numCombs];
        Allpass allpasses[numAllpasses];
    };

    static void run(Chain& chain, const float* in, float* out, int n, float feedback, float damp1,
                    float damp2) noexcept;

    int bufferSize;
    DspOps ops;
    Chain chains[2];
    std::vector<float> scaledLeft, scaledRight, reverbLeft, reverbRight;

    std::atomic<float> mix{0.0f};
    std::atomic<float> roomSize{0.0f};
    std::atomic<float> damping{0.0f};
    std::atomic<float> width{0.7f};
    // What the combs run with: roomSize and damping once set, else their starting values.
    std::atomic<float> combFeedback{0.8f};
    std::atomic<float> combDamp1{0.3f};
    std::atomic<float> combDamp2{0.7f};
};

} // namespace QLN
