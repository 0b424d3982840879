// spatialiser_inputs_check AUDIO_FOLDER PLACEMENTS
// Checks what headless Ardour recorded of the spatialiser's input types (inputs.lua): the track "Rec" holds
// the Dummy backend's eight noise ports (channels 0-7) and, from channel 8, 16 channels per tested track in
// the order of PLACEMENTS, whose lines are
//   multi NAME N AZ1 EL1 ... AZN ELN   a track of N channels, fed noise ports 1..N, sources placed at AZk ELk
//   ambi NAME ORDER FUMA AZ EL         a plane wave of noise port 1 from AZ EL, of that order (FuMa or ambiX)
// Every source is found in the output by correlation with the noise that feeds it (the ports are mutually
// uncorrelated), which gives its gain on each ambisonic channel. Multichannel types: each source's direction
// by its intensity vector (X = ACN 3, Y = ACN 1, Z = ACN 2 against W; azimuth positive to the right) within 2
// degrees. Ambisonic types: the plane wave's direction within 1 degree, W at unit gain, each order up to the
// input's with the energy of W (SN3D) and the orders above silent, every channel within 0.01 of the
// closed-form harmonic. Exit status 0 when every check held.

#include "ArdourRecording.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kFirst = 24000; // past the spatialisers' fades and ramps
constexpr long kMaxLag = 2048;

using ArdourCheck::check;

double dot(const std::vector<float>& a, const std::vector<float>& b, long lag, std::size_t from,
           std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += (double)a[i + (std::size_t)lag] * b[i];
    return sum;
}

/** The lag (0..kMaxLag) at which `output` best follows `input`, from a window of the take. */
long lagOf(const std::vector<float>& output, const std::vector<float>& input)
{
    long best = 0;
    double bestValue = -1.0;
    for (long lag = 0; lag <= kMaxLag; ++lag)
    {
        const double value = std::fabs(dot(output, input, lag, kFirst, kFirst + 8192));
        if (value > bestValue)
        {
            bestValue = value;
            best = lag;
        }
    }
    return best;
}

/** The gains of the 16 channels from `first` on for the signal `input`. */
std::vector<double> gainsOf(const ArdourCheck::Recording& rec, std::size_t first,
                            const std::vector<float>& input)
{
    const long lag = lagOf(rec.channels[first], input);
    const std::size_t to = rec.frames() - (std::size_t)kMaxLag;
    const double energy = dot(input, input, 0, kFirst, to);
    std::vector<double> gains(16);
    for (std::size_t c = 0; c < 16; ++c)
        gains[c] = dot(rec.channels[first + c], input, lag, kFirst, to) / energy;
    return gains;
}

struct Direction
{
    double azimuth, elevation;
};

Direction intensity(const std::vector<double>& g)
{
    const double w = g[0] < 0.0 ? -1.0 : 1.0;
    const double x = w * g[3], y = w * g[1], z = w * g[2];
    return {-std::atan2(y, x) * 180.0 / kPi, std::atan2(z, std::hypot(x, y)) * 180.0 / kPi};
}

double angleBetween(Direction a, Direction b)
{
    auto unit = [](Direction d)
    {
        const double az = d.azimuth * kPi / 180.0, el = d.elevation * kPi / 180.0;
        return std::vector<double>{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    };
    const auto u = unit(a), v = unit(b);
    const double c = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

/** Real spherical harmonics to third order, ACN, SN3D, no Condon-Shortley phase, for azimuth positive to the
    right (the harmonics' azimuth is its negative). */
std::vector<double> harmonics(Direction d)
{
    const double phi = -d.azimuth * kPi / 180.0, theta = d.elevation * kPi / 180.0;
    const double x = std::cos(phi) * std::cos(theta), y = std::sin(phi) * std::cos(theta),
                 z = std::sin(theta);
    const double s3 = std::sqrt(3.0), s15 = std::sqrt(15.0), s58 = std::sqrt(5.0 / 8.0),
                 s38 = std::sqrt(3.0 / 8.0);
    return {1.0,
            y,
            z,
            x,
            s3 * x * y,
            s3 * y * z,
            (3.0 * z * z - 1.0) / 2.0,
            s3 * x * z,
            s3 / 2.0 * (x * x - y * y),
            s58 * y * (3.0 * x * x - y * y),
            s15 * x * y * z,
            s38 * y * (5.0 * z * z - 1.0),
            z * (5.0 * z * z - 3.0) / 2.0,
            s38 * x * (5.0 * z * z - 1.0),
            s15 / 2.0 * z * (x * x - y * y),
            s58 * x * (x * x - 3.0 * y * y)};
}

std::string text(Direction d)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "(%.2f, %.2f)", d.azimuth, d.elevation);
    return buffer;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: spatialiser_inputs_check AUDIO_FOLDER PLACEMENTS [TAKE]\n");
        return 2;
    }
    const int take = argc == 4 ? std::atoi(argv[3]) : 1;
    std::ifstream file(argv[2]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(line);
    const ArdourCheck::Recording rec = ArdourCheck::readTake(argv[1], "Rec", take);
    if (lines.empty() || rec.channels.size() != 8 + 16 * lines.size() ||
        rec.frames() < 2 * kFirst + 2 * kMaxLag)
    {
        std::printf("FAILED: %zu rows, a recording of %zu channels and %zu frames\n", lines.size(),
                    rec.channels.size(), rec.frames());
        return 1;
    }

    for (std::size_t row = 0; row < lines.size(); ++row)
    {
        std::istringstream in(lines[row]);
        std::string kind, name;
        in >> kind >> name;
        const std::size_t first = 8 + 16 * row;
        if (kind == "multi")
        {
            int n = 0;
            in >> n;
            for (int k = 0; k < n; ++k)
            {
                Direction want{};
                in >> want.azimuth >> want.elevation;
                const auto g = gainsOf(rec, first, rec.channels[(std::size_t)k]);
                const Direction got = intensity(g);
                check(angleBetween(got, want) < 2.0 && g[0] > 0.1,
                      name + " source " + std::to_string(k + 1) + " at " + text(got) + ", placed at " +
                          text(want) + ", W gain " + std::to_string(g[0]));
            }
        }
        else
        {
            int order = 0, fuma = 0;
            Direction want{};
            in >> order >> fuma >> want.azimuth >> want.elevation;
            const auto g = gainsOf(rec, first, rec.channels[0]);
            const Direction got = intensity(g);
            check(angleBetween(got, want) < 1.0,
                  name + " plane wave at " + text(got) + ", made at " + text(want));
            check(std::fabs(g[0] - 1.0) < 0.01, name + " W gain " + std::to_string(g[0]));
            const auto y = harmonics(want);
            double worst = 0.0;
            std::string energies;
            for (int n = 0; n <= 3; ++n)
            {
                double energy = 0.0;
                for (int c = n * n; c < (n + 1) * (n + 1); ++c)
                {
                    energy += g[(std::size_t)c] * g[(std::size_t)c];
                    worst = std::fmax(worst,
                                      std::fabs(g[(std::size_t)c] - (n <= order ? y[(std::size_t)c] : 0.0)));
                }
                energy /= g[0] * g[0];
                energies += " " + std::to_string(energy);
                check(n <= order ? std::fabs(energy - 1.0) < 0.02 : energy < 1e-6,
                      name + " order " + std::to_string(n) + " energy " + std::to_string(energy) + " of W's");
            }
            check(worst < 0.01,
                  name + " every channel within " + std::to_string(worst) + " of the harmonics");
        }
    }
    return ArdourCheck::failures() == 0 ? 0 : 1;
}
