#pragma once

#include "core/Checks.h"
#include "panners/PannerFade.h"

#include "dsp/AudioBuffer.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Turns one mono signal and a direction (azimuth and elevation in degrees, listener frame: azimuth
    positive to the right, elevation positive up) into the output channels of one panner type.

    Every panner carries a block-wise fade (100 ms at its rate) that its owner drives: start the fade,
    advance it by each block's length, run the panner while it is active and multiply the block by the
    fade gain (one value per block).

    process() and setDirection() neither allocate nor throw. A non-finite azimuth, elevation or spread is
    ignored: the panner keeps the value it had. */
class Panner
{
  public:
    virtual ~Panner() = default;

    Panner(const Panner&) = delete;
    Panner& operator=(const Panner&) = delete;

    /** Pans numSamples samples of channel inChannel of in into the first getNumOutputChannels() channels of
        out (overwriting them). Returns 0; -2 (CoreError::NullChannel) when the input channel does not exist
        or a channel pointer it would read or write is null; 13 (CoreError::NotEnoughChannels) when out has
        fewer channels than the panner writes. On an error nothing is written. numSamples is limited to the
        length of both buffers; an empty block writes nothing. */
    int process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                int inChannel) noexcept;

    /** process(), then the written channels times the block's fade gain (see applyFadeGain()). */
    int processFaded(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                     int inChannel) noexcept;

    /** processFaded() added into the first getNumOutputChannels() channels of out instead of overwriting
        them, without a scratch buffer, for panners whose addsInPlace() is true; the others return -2 and
        write nothing. The same checks and return values as process(), and -2 when an output channel is the
        input; each sample is the one processFaded()
        would write, added with one rounding. */
    int processFadedAdding(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                           int inChannel) noexcept;

    /** True when processFadedAdding() can add this panner's output in place. */
    virtual bool addsInPlace() const noexcept { return false; }

    /** The direction used from the next block on; each panner smooths the change as its class says. */
    virtual void setDirection(float azimuth, float elevation) noexcept = 0;

    /** Source spread; only the ambisonic panner uses it. */
    virtual void setSpread(float spread) noexcept = 0;

    /** The block size the panner was built for (half the given size for half-rate panners). */
    int getBlockSize() const noexcept { return blockSize; }

    int getNumOutputChannels() const noexcept { return numOutputChannels; }

    /** Fade length in samples: 100 ms at the panner's rate, at least 1. */
    int getFadeLength() const noexcept { return fadeLength; }

    /** Starts fading in from silence (true) or out from full gain (false). */
    void startFade(bool fadingIn) noexcept { fade.start(fadingIn); }

    /** Moves the fade numSamples samples up (true) or down and updates its gain and active flag. */
    void advanceFade(bool up, int numSamples) noexcept { fade.advance(up, numSamples); }

    /** Multiplies the first numChannels channels of buffer over numSamples samples by the block's fade
        gain. */
    void applyFadeGain(AudioBuffer<float>& buffer, int numChannels, int numSamples) const noexcept
    {
        fade.applyGain(buffer, numChannels, numSamples);
    }

    bool isFadingIn() const noexcept { return fade.isFadingIn(); }

    /** True while the fade gain is above 0. */
    bool isActive() const noexcept { return fade.isActive(); }

  protected:
    /** fadeRate: the rate the fade length is measured at. */
    Panner(float fadeRate, int blockSize, int numOutputChannels) noexcept;

    /** Renders n (at least 1) samples of input into out[0] .. out[getNumOutputChannels() - 1], whose
        pointers process() has checked; input may be one of those channels. */
    virtual void render(const float* input, float* const* out, int n) noexcept = 0;

    /** Adds what render() would write, times fadeGain when it is not 1, into out (panners whose
        addsInPlace() is true); input is none of the output channels. */
    virtual void renderAdding(const float* /*input*/, float* const* /*out*/, int /*n*/,
                              float /*fadeGain*/) noexcept
    {
    }

    /** Copies n input samples to both ears; the input may be one of them (it is written last). */
    static void copyToEars(const float* input, float* left, float* right, int n) noexcept;

    /** Samples of a length given in seconds at a rate, truncated, limited to [1, INT_MAX]. */
    static int samplesFor(double seconds, double rate) noexcept;

    int numOutputChannels;

  private:
    /** Checks the buffers of a process() call. On 0, input is the input channel and numSamples the number
        of samples to render (possibly 0), limited to both buffers; numSamples comes in as the requested
        count. Otherwise the error code to return. */
    int checkBuffers(const AudioBuffer<float>& in, const AudioBuffer<float>& out, int inChannel,
                     const float*& input, int& numSamples) const noexcept;

    /** process() returning the number of samples it rendered in rendered. */
    int processCounted(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples, int inChannel,
                       int& rendered) noexcept;

    int blockSize;
    int fadeLength;
    PannerFade fade;
};

/** A binaural panner that starts each block from a copy of the input in both ears and filters the ears in
    place. */
class EarCopyPanner : public Panner
{
  protected:
    using Panner::Panner;

    /** Filters n samples of both ears in place. */
    virtual void renderEars(float* left, float* right, int n) noexcept = 0;

  private:
    void render(const float* input, float* const* out, int n) noexcept final
    {
        copyToEars(input, out[0], out[1], n);
        renderEars(out[0], out[1], n);
    }
};

} // namespace QLN
