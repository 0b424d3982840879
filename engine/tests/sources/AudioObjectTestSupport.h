#pragma once

// Helpers for the tests of audio objects and the speakers virtualizer: an offline engine with the
// library's objects, assets written by sox and wavpack, in-memory "pcm" blobs, and measurements taken
// from outside (the direction of a third-order block, the frequency of a tone).

#include "AudioObjectImpl.h"
#include "AudioObjectPcmBlob.h"
#include "SourceTestSupport.h"
#include "engine/AudioAssetManager.h"
#include "engine/IOStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace objecttest
{

/** An offline engine whose objects decode on the audio thread unless asked otherwise. */
inline AudioEngineSettings objectSettings(int objects, int block = 256, float rate = 48000.0f,
                                          int virtualizers = 0)
{
    AudioEngineSettings s = sourcetest::settings(rate, block, 1);
    s.numAudioObjects = objects;
    s.numSpeakersVirtualizers = virtualizers;
    return s;
}

/** A private folder under $TMPDIR (or /tmp), removed with its files. */
class Folder
{
  public:
    Folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ombra-objects-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr)
            folder = buffer.data();
    }
    ~Folder()
    {
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string path(const std::string& name) const { return folder + "/" + name; }

  private:
    std::string folder;
};

/** Runs a command line made of the test's own literals and folder paths; true on status 0. */
inline bool run(const std::string& commandLine)
{
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

/** frames of a sine of the given frequency and amplitude at rate, channels copies interleaved. */
inline std::vector<float> sine(double hz, float amplitude, int frames, float rate, int channels = 1)
{
    std::vector<float> x(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[static_cast<std::size_t>(i * channels + c)] =
                amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * i / rate));
    return x;
}

/** The frequency of a tone from its rising zero crossings (interpolated), over the whole signal. */
inline double toneFrequency(const std::vector<float>& x, float rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

inline double rms(const std::vector<float>& x, std::size_t from = 0)
{
    double e = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return x.size() > from ? std::sqrt(e / static_cast<double>(x.size() - from)) : 0.0;
}

/** The direction (world axes: x right, y up, z forward) of a first-order intensity vector taken from
    the W, Y, Z, X channels (ACN order) of a third-order block. */
inline QLN::Vector3 intensityDirection(const std::vector<std::vector<float>>& acn)
{
    double ix = 0.0, iy = 0.0, iz = 0.0;
    for (std::size_t i = 0; i < acn[0].size(); ++i)
    {
        const double w = acn[0][i];
        iy += w * acn[1][i];
        iz += w * acn[2][i];
        ix += w * acn[3][i];
    }
    // Ambisonic X is forward, Y left, Z up.
    const double n = std::sqrt(ix * ix + iy * iy + iz * iz);
    if (n == 0.0)
        return {};
    return {static_cast<float>(-iy / n), static_cast<float>(iz / n), static_cast<float>(ix / n)};
}

inline double angleDegrees(const QLN::Vector3& a, const QLN::Vector3& b)
{
    const double la = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
    const double lb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
    if (la == 0.0 || lb == 0.0)
        return 180.0;
    const double c = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) / (la * lb);
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / 3.14159265358979323846;
}

} // namespace objecttest
