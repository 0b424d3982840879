#pragma once

namespace QLN
{

class CircularBuffer;

/** Reads a CircularBuffer at a delay that glides smoothly towards its target: a one-pole smoother moved
    once per group of four samples, read at whole samples. The gliding delay gives a moving source its
    doppler shift. The first four setDelay() calls jump to their delay without a glide. Once the glide has
    come within a hundredth of a sample of the target, it settles there and blocks are read in one copy. */
class DopplerReader
{
  public:
    /** buffer is not owned and must outlive the reader. Throws SampleRateException when sampleRate <= 0. */
    DopplerReader(CircularBuffer* buffer, float sampleRate);

    /** x = 0 gives the default pole 0.9995, x >= 1 the fastest glide (0.999). */
    void setSmoothing(float x) noexcept;

    /** Target delay of a * b seconds, kept within [0, buffer size - blockSize]; below one sample it is 0. */
    void setDelay(float a, int blockSize, float b) noexcept;

    /** Writes n samples read at the gliding delay. */
    void process(float* out, int n) noexcept;

  private:
    const CircularBuffer* buffer;
    int bufferSize;
    int delay = 0;
    int initCount = 0;
    int readIndex = 0;
    float a = 0.9995f;
    float smoothing = 0.9995f;
    float oneMinusA = 1.0f - 0.9995f;
    // Kept in double: at delays of tens of thousands of samples a float steps in thousandths of a sample,
    // and a one-pole smoother in float stalls whole samples short of its target.
    double smoothedDelay = 0.0;
    bool initialising = true;
    float sampleRate;
};

} // namespace QLN
